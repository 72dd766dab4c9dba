#pragma once
// A COPY failure told in the file's own lines.
#include <optional>
#include <string>
#include <vector>

#include "csv_import/csv_options.hpp"
#include "error/app_error.hpp"

namespace pelmora {

// `context` is the server's CONTEXT field of the failure, when it has one. `indices` is given in
// re-encoding mode: the server's line is then found again by replaying the re-encoding of the file;
// without it the server's line is the file's line.
AppError map_copy_error(const AppError& error, const std::optional<std::string>& context, const std::string& path,
                        const CsvOptions& options, const std::optional<std::vector<std::size_t>>& indices);

}  // namespace pelmora
