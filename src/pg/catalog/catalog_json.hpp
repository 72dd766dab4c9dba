#pragma once
// Catalog questions: one SQL text whose whole answer the server builds as one JSON value in the first
// column of the first row. The answer is decoded into the caller's record type.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "error/result.hpp"
#include "json/read.hpp"
#include "json/strict_parse.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

// A reader of one answer type; throws json::ReadError with the reader's message.
template <class T>
using CatalogReader = T (*)(const json::Json&);

// Sends the text with the simple query protocol and gives the first column of the first data row as
// text; absent when no row came or the value is NULL. Server failures are converted.
Task<Result<std::optional<std::string>>> query_catalog_text(PgClient& client, std::string sql);

// Decodes one JSON text (only white space may follow it); a mismatch is "unexpected catalog answer: {}".
template <class T>
Result<T> decode_catalog_answer(std::string_view text, CatalogReader<T> reader) {
  try {
    const auto parsed = json::parse_text_strict(text);
    return reader(parsed);
  } catch (const json::ReadError& e) {
    return AppError::invalid_input(fmt::format("unexpected catalog answer: {}", e.what()));
  }
}

template <class T>
Task<Result<std::optional<T>>> query_catalog_json(PgClient& client, std::string sql, CatalogReader<T> reader) {
  auto text = co_await query_catalog_text(client, std::move(sql));
  if (!text.ok()) co_return text.take_error();
  if (!text.value()) co_return std::optional<T>{};
  auto decoded = decode_catalog_answer<T>(*text.value(), reader);
  if (!decoded.ok()) co_return decoded.take_error();
  co_return std::optional<T>(std::move(decoded).value());
}

namespace catalog_read {
// Small readers shared by the catalog records.
bool read_bool(const json::Json& v);
std::string read_text(const json::Json& v);
std::vector<std::string> read_texts(const json::Json& v);
}  // namespace catalog_read

}  // namespace pelmora
