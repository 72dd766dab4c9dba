#include "json/strict_parse.hpp"

#include <set>

#include <fmt/format.h>

namespace pelmora::json {

std::string position_suffix(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  const std::size_t stop = std::min(offset + 1, text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

CheckedText parse_text_checked(std::string_view text) {
  CheckedText out{parse_text(text), {}};

  // The text is known to be well-formed here, so a light scan suffices.
  struct Frame {
    bool object;
    bool expect_key;
    bool any = false;  // a value has begun inside it
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  auto value_begins = [&] {
    if (!stack.empty()) stack.back().any = true;
  };
  std::size_t last_value_char = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        const std::size_t start = i;
        const bool is_key = !stack.empty() && stack.back().object && stack.back().expect_key;
        if (!is_key) value_begins();
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        last_value_char = i;
        if (is_key) {
          stack.back().expect_key = false;
          auto key = Json::parse(text.substr(start, i + 1 - start)).get<std::string>();
          if (!stack.back().keys.insert(key).second)
            throw ReadError(fmt::format("duplicate field `{}`{}", key, position_suffix(text, i)));
        }
        break;
      }
      case '{':
      case '[':
        value_begins();
        stack.push_back(Frame{c == '{', c == '{', {}});
        break;
      case '}':
      case ']':
        if (stack.size() == 1 && !stack.front().object && stack.front().any)
          out.element_ends.push_back(last_value_char);
        stack.pop_back();
        last_value_char = i;
        break;
      case ',':
        if (stack.size() == 1 && !stack.front().object) out.element_ends.push_back(last_value_char);
        if (!stack.empty() && stack.back().object) stack.back().expect_key = true;
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case ':': break;
      default:
        if (i == 0 || std::string_view(" \t\r\n,:[{").find(text[i - 1]) != std::string_view::npos) value_begins();
        last_value_char = i;
    }
  }
  return out;
}

namespace {

// Builds the value while the parser reads the text, as nlohmann's own builder does, and stops at the
// first member that its object already holds. (The JSON value's implicit moves cannot throw; the
// exception check does not see through the library's assertions.)
class StrictBuilder {  // NOLINT(bugprone-exception-escape)
 public:
  StrictBuilder() = default;  // NOLINT(bugprone-exception-escape)
  // Keeps the last of two equal members and lists them in `noted`, instead of stopping.
  explicit StrictBuilder(std::vector<DuplicateMember>* noted) : noted_(noted) {}

  using Json = ::pelmora::json::Json;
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
    auto inserted = open_.back()->get_ref<Json::object_t&>().emplace(k, Json());
    if (!inserted.second) {  // given twice
      if (noted_ == nullptr) return false;
      DuplicateMember d;
      for (const auto* key : keys_)
        if (key != nullptr) d.path.push_back(*key);
      d.key = inserted.first->first;
      noted_->push_back(std::move(d));
      inserted.first->second = Json();
    }
    member_ = &inserted.first->second;
    member_key_ = &inserted.first->first;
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
    // The key under which the new container stands; its object gets no member while the container is
    // read, so the key stays where it is.
    keys_.push_back(!open_.empty() && open_.back()->is_object() ? member_key_ : nullptr);
    open_.push_back(place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // the arrays and objects being read, innermost last
  Json* member_ = nullptr;
  const std::string* member_key_ = nullptr;
  std::vector<const std::string*> keys_;  // parallel to open_
  std::vector<DuplicateMember>* noted_ = nullptr;
};

}  // namespace

Json parse_text_strict(std::string_view text) {
  check_nesting(text);
  StrictBuilder builder;
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
  // A syntax fault or a member given twice: the checked parser words (and throws) the reader's message.
  return parse_text_checked(text).value;
}

}  // namespace pelmora::json

namespace pelmora::json {

NotedText parse_text_noting_duplicates(std::string_view text) {
  check_nesting(text);
  NotedText out;
  StrictBuilder builder(&out.duplicates);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) {
    out.value = builder.take();
    return out;
  }
  // A syntax fault: the plain parser words (and throws) the reader's message.
  out.value = parse_text(text);
  return out;
}

}  // namespace pelmora::json
