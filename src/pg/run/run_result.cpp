/*
 * Holds the rows of a run's statements and writes the whole result as JSON. Rows live in two
 * places: the first ones stay in the driver's own result, and later ones are copied into one
 * shared text with a list of offsets and lengths; row numbers run through the kept rows first. The
 * JSON can be made in two ways, as a value tree through to_json or straight into a string through
 * write_json. Both use the same keys, so a changed field has to be changed in both.
 */
#include "pg/run/run_result.hpp"

#include <libpq-fe.h>

#include "json/write_text.hpp"

namespace pelmora {

namespace {
// Also serves the optional StatementError, which becomes an object through its own to_json.
template <class T>
json::Json or_null(const std::optional<T>& v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}
}  // namespace

std::string_view transaction_state_name(TransactionState state) {
  switch (state) {
    case TransactionState::Idle: return "idle";
    case TransactionState::Active: return "active";
    case TransactionState::Failed: return "failed";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enumerators.
    case TransactionState::Unknown: break;
  }
  return "unknown";
}

std::size_t ResultRows::width(std::size_t row) const {
  if (row < kept_rows_) return static_cast<std::size_t>(PQnfields(kept_.get()));
  // A copied row ends where the next one starts, or at the end of values_ for the last. With 2
  // kept rows, starts_ {0, 3} and 6 values, row 3 has i = 1 and a width of 6 - 3 = 3.
  const std::size_t i = row - kept_rows_;
  return (i + 1 < starts_.size() ? starts_[i + 1] : values_.size()) - starts_[i];
}

// The view points into the driver's result or into text_, so it must not be used after a later
// copy() or keep(), which may move or free those bytes. Row and column are not checked against the
// bounds.
std::optional<std::string_view> ResultRows::value(std::size_t row, std::size_t column) const {
  if (row < kept_rows_) {
    const auto* r = kept_.get();
    const int tuple = static_cast<int>(row);
    const int field = static_cast<int>(column);
    if (PQgetisnull(r, tuple, field) != 0) return std::nullopt;
    return std::string_view(PQgetvalue(r, tuple, field), static_cast<std::size_t>(PQgetlength(r, tuple, field)));
  }
  const auto& v = values_[starts_[row - kept_rows_] + column];
  // NULL is marked by a reserved length, which keeps it apart from an empty string of length 0.
  if (v.length == kNull) return std::nullopt;
  return std::string_view(text_).substr(v.offset, v.length);
}

// Gives strings of its own, which stay valid when the rows change or go away.
ResultRow ResultRows::row(std::size_t row) const {
  ResultRow out;
  const std::size_t n = width(row);
  out.reserve(n);
  for (std::size_t c = 0; c < n; ++c) {
    auto v = value(row, c);
    out.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
  }
  return out;
}

// Shares ownership of the driver's result and exposes its first `count` rows, which must not be
// more than it has. A null result keeps none, whatever the count. Rows already copied stay and
// follow the kept ones.
void ResultRows::keep(std::shared_ptr<const pg_result> result, std::size_t count) {
  kept_ = std::move(result);
  kept_rows_ = kept_ ? count : 0;
}

void ResultRows::copy(const pg_result* result, int row) {
  // The row's start is noted before its values are added; afterwards it would point at the next
  // row.
  starts_.push_back(values_.size());
  const int n = PQnfields(result);
  for (int c = 0; c < n; ++c) {
    if (PQgetisnull(result, row, c) != 0) {
      values_.push_back(Value{text_.size(), kNull});
      continue;
    }
    const auto length = static_cast<std::size_t>(PQgetlength(result, row, c));
    // The offset is taken before the bytes are appended: with "ab" in text_, the value "cde" gets
    // offset 2 and length 3. Offsets stay right when text_ grows and moves, where pointers would
    // not.
    values_.push_back(Value{text_.size(), length});
    text_.append(PQgetvalue(result, row, c), length);
  }
}

// Builds the tree form of the rows, with a string of its own for each value that is not NULL;
// write_text makes the same arrays without these.
void serialize_rows_field(json::Json& object, const ResultRows& rows) {
  auto out = json::Json::array();
  out.get_ref<json::Json::array_t&>().reserve(rows.size());
  for (std::size_t row = 0; row < rows.size(); ++row) {
    auto values = json::Json::array();
    const std::size_t n = rows.width(row);
    values.get_ref<json::Json::array_t&>().reserve(n);
    for (std::size_t c = 0; c < n; ++c) {
      const auto v = rows.value(row, c);
      values.push_back(v ? json::Json(std::string(*v)) : json::Json(nullptr));
    }
    out.push_back(std::move(values));
  }
  object["rows"] = std::move(out);
}

// Counts the bytes of the values alone, to size the output text. Only the kept rows of the
// driver's result are counted, and a NULL adds 0.
std::size_t ResultRows::value_bytes() const {
  std::size_t bytes = text_.size();
  if (kept_) {
    const int width = PQnfields(kept_.get());
    for (int row = 0; row < static_cast<int>(kept_rows_); ++row)
      for (int c = 0; c < width; ++c) bytes += static_cast<std::size_t>(PQgetlength(kept_.get(), row, c));
  }
  return bytes;
}

// Counts memory, not output: the driver's result is taken at its full size, even if only some of
// its rows are kept. A result shared by several holders is counted in full by each.
std::size_t ResultRows::held_bytes() const {
  const std::size_t kept = kept_ ? PQresultMemorySize(kept_.get()) : 0;
  return kept + text_.size() + values_.size() * sizeof(Value);
}

void ResultRows::write_text(std::string& out) const {
  out.push_back('[');
  // The rows kept in the driver's result, read straight from it.
  const auto* r = kept_.get();
  // Without a kept result the width is 0 and r is not touched, as keep() leaves no kept rows then.
  const int width = r != nullptr ? PQnfields(r) : 0;
  for (int row = 0; row < static_cast<int>(kept_rows_); ++row) {
    if (row != 0) out.push_back(',');
    out.push_back('[');
    for (int c = 0; c < width; ++c) {
      if (c != 0) out.push_back(',');
      // The driver gives a NULL the length 0: only an empty value needs the second look.
      const auto length = static_cast<std::size_t>(PQgetlength(r, row, c));
      if (length == 0 && PQgetisnull(r, row, c) != 0) json::write_null(out);
      else json::write_string(out, {PQgetvalue(r, row, c), length});
    }
    out.push_back(']');
  }
  // The copied rows.
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    // The first copied row needs a comma only when kept rows were written before it.
    if (kept_rows_ != 0 || i != 0) out.push_back(',');
    out.push_back('[');
    // The same end rule as in width(), so a row without values is written as an empty array.
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : values_.size();
    for (std::size_t v = starts_[i]; v < end; ++v) {
      if (v != starts_[i]) out.push_back(',');
      if (values_[v].length == kNull) json::write_null(out);
      else json::write_string(out, std::string_view(text_).substr(values_[v].offset, values_[v].length));
    }
    out.push_back(']');
  }
  out.push_back(']');
}

void write_rows(std::string& out, const ResultRows& rows) { rows.write_text(out); }

void to_json(json::Json& j, TransactionState state) { j = std::string(transaction_state_name(state)); }

void to_json(json::Json& j, const StatementError& e) {
  j = json::Json::object();
  j["message"] = e.message;
  j["code"] = or_null(e.code);
  j["detail"] = or_null(e.detail);
  j["hint"] = or_null(e.hint);
  j["position"] = or_null(e.position);
  j["severity"] = or_null(e.severity);
}

// Tree form of one statement; its keys must match those of write_statement.
void to_json(json::Json& j, const StatementResult& r) {
  j = json::Json::object();
  j["index"] = r.index;
  j["start"] = r.start;
  j["end"] = r.end;
  j["command"] = r.command;
  j["returnsRows"] = r.returns_rows;
  j["columns"] = r.columns;
  serialize_rows_field(j, r.rows);
  j["rowCount"] = r.row_count;
  j["truncated"] = r.truncated;
  j["elapsedMs"] = r.elapsed_ms;
  j["error"] = or_null(r.error);
}

void to_json(json::Json& j, const Notice& n) {
  j = json::Json::object();
  j["severity"] = n.severity;
  j["message"] = n.message;
  j["detail"] = or_null(n.detail);
  j["hint"] = or_null(n.hint);
}

void to_json(json::Json& j, const RunSqlResult& r) {
  j = json::Json::object();
  j["results"] = r.results;
  j["notices"] = r.notices;
  j["transaction"] = r.transaction;
  j["elapsedMs"] = r.elapsed_ms;
}

namespace {
void write_optional_number(std::string& out, const std::optional<std::uint32_t>& v) {
  if (v) json::write_number(out, *v);
  else json::write_null(out);
}

// Each key() call returns the text its value is written to, so exactly one value has to follow
// each key.
void write_column(std::string& out, const ResultColumn& c) {
  json::ObjectText o(out);
  json::write_string(o.key("name"), c.name);
  json::write_string(o.key("typeName"), c.type_name);
  json::write_number(o.key("typeOid"), c.type_oid);
  o.close();
}

// Room for the answer's text: every value's bytes with its quotes and separator, each row's brackets,
// and the rest of each statement. Values that need escapes make it longer, which the string's own
// growth takes care of.
std::size_t text_size(const RunSqlResult& r) {
  // The 3 per value stands for two quotes and a comma, the 3 per row for two brackets and a comma.
  // One statement of 1000 rows by 4 columns with 20000 value bytes gives 256 + 512 + 20000 + 3000
  // + 12000 = 35768, before its columns are added.
  std::size_t size = 256;
  for (const auto& s : r.results) {
    size += 512 + s.rows.value_bytes() + s.rows.size() * 3;
    // The check for no rows is needed because width(0) would read a row start that does not exist.
    if (!s.rows.empty()) size += s.rows.size() * s.rows.width(0) * 3;  // every row is as wide as the first
    for (const auto& c : s.columns) size += 48 + c.name.size() + c.type_name.size();
  }
  return size;
}

void write_error(std::string& out, const StatementError& e) {
  json::ObjectText o(out);
  json::write_string(o.key("message"), e.message);
  json::write_string_or_null(o.key("code"), e.code);
  json::write_string_or_null(o.key("detail"), e.detail);
  json::write_string_or_null(o.key("hint"), e.hint);
  write_optional_number(o.key("position"), e.position);
  json::write_string_or_null(o.key("severity"), e.severity);
  o.close();
}

// Text form of one statement. The error key is present on success too, with null as its value.
void write_statement(std::string& out, const StatementResult& r) {
  json::ObjectText o(out);
  json::write_number(o.key("index"), r.index);
  json::write_number(o.key("start"), r.start);
  json::write_number(o.key("end"), r.end);
  json::write_string(o.key("command"), r.command);
  json::write_bool(o.key("returnsRows"), r.returns_rows);
  json::write_array(o.key("columns"), r.columns, write_column);
  write_rows(o.key("rows"), r.rows);
  json::write_number(o.key("rowCount"), r.row_count);
  json::write_bool(o.key("truncated"), r.truncated);
  json::write_number(o.key("elapsedMs"), r.elapsed_ms);
  if (r.error) write_error(o.key("error"), *r.error);
  else json::write_null(o.key("error"));
  o.close();
}
}  // namespace

void write_json(std::string& out, const Notice& n) {
  json::ObjectText o(out);
  json::write_string(o.key("severity"), n.severity);
  json::write_string(o.key("message"), n.message);
  json::write_string_or_null(o.key("detail"), n.detail);
  json::write_string_or_null(o.key("hint"), n.hint);
  o.close();
}

void write_json(std::string& out, const RunSqlResult& r) {
  // The result is appended to what `out` already holds, so the present length is part of the
  // reservation. Reserving once spares repeated copying while a large result grows.
  out.reserve(out.size() + text_size(r));
  json::ObjectText o(out);
  json::write_array(o.key("results"), r.results, write_statement);
  json::write_array(o.key("notices"), r.notices, [](std::string& text, const Notice& n) { write_json(text, n); });
  json::write_string(o.key("transaction"), transaction_state_name(r.transaction));
  json::write_number(o.key("elapsedMs"), r.elapsed_ms);
  o.close();
}

// Sums the rows' memory only; column names, notices and error texts are not part of it.
std::size_t held_row_bytes(const RunSqlResult& result) {
  std::size_t bytes = 0;
  for (const auto& s : result.results) bytes += s.rows.held_bytes();
  return bytes;
}

}  // namespace pelmora
