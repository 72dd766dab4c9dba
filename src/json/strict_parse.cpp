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
        if (stack.size() == 1 && !stack.front().object && stack.front().any) out.element_ends.push_back(last_value_char);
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
      case ':':
        break;
      default:
        if (i == 0 || std::string_view(" \t\r\n,:[{").find(text[i - 1]) != std::string_view::npos) value_begins();
        last_value_char = i;
    }
  }
  return out;
}

}  // namespace pelmora::json
