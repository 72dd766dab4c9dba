#pragma once
// The reading options of a CSV file as the page sends them, and the check of their characters.
#include <string>

#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct CsvOptions {
  std::string delimiter = ",";
  std::string quote = "\"";
  bool header = true;
  std::string null_string;
};

// An object of the four members (each optional) or an array of at most four values in member order.
CsvOptions read_json(const json::Json& v, Tag<CsvOptions>);

// The delimiter and quote bytes: ASCII, neither CR nor LF, different from each other.
struct CsvChars {
  char delimiter = ',';
  char quote = '"';
};

Result<CsvChars> validate_csv_options(const CsvOptions& options);

// The delimiter as the COPY statement spells it: the validated byte, or the member unchanged when the
// options do not validate.
std::string delimiter_text(const CsvOptions& options);

}  // namespace pelmora
