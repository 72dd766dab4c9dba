#include "pg/catalog/catalog_json.hpp"

#include <libpq-fe.h>

#include "json/strict_parse.hpp"
#include "pg/mod/errors.hpp"

namespace pelmora {

namespace {

// Builds the value while the parser reads the text, as nlohmann's own builder does, and stops at the
// first member that its object already holds.
class StrictBuilder {
 public:
  using Json = json::Json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(std::move(v)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    auto inserted = open_.back()->get_ref<Json::object_t&>().emplace(std::move(k), Json());
    if (!inserted.second) return false;  // given twice
    member_ = &inserted.first->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  // Places a value where the text has it: the root, the next element of the open array, or the value of
  // the member whose key came last. Gives the placed value.
  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& items = open_.back()->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json::value_t type) {
    open_.push_back(place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // the arrays and objects being read, innermost last
  Json* member_ = nullptr;
};

}  // namespace

json::Json parse_catalog_text(std::string_view text) {
  StrictBuilder builder;
  if (json::Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
  // A syntax fault or a member given twice: the checked parser words (and throws) the reader's message.
  return json::parse_text_checked(text).value;
}

Task<Result<std::optional<std::string>>> query_catalog_text(PgClient& client, std::string sql) {
  auto results = co_await client.simple_query(std::move(sql));
  if (!results.ok()) co_return results.take_error();
  if (auto failed = first_error(results.value()); !failed.ok()) co_return failed.take_error();
  for (const auto& r : results.value()) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0 || PQnfields(r.get()) == 0) continue;
    if (PQgetisnull(r.get(), 0, 0) != 0) co_return std::optional<std::string>{};
    co_return std::optional<std::string>(std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0)));
  }
  co_return std::optional<std::string>{};
}

namespace catalog_read {
bool read_bool(const json::Json& v) { return json::read_bool(v); }
std::string read_text(const json::Json& v) { return json::read_string(v); }
std::vector<std::string> read_texts(const json::Json& v) { return json::read_string_list(v); }
}  // namespace catalog_read

}  // namespace pelmora
