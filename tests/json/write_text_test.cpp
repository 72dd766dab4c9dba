#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/write_text.hpp"

namespace pelmora::json {
namespace {

std::string written(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

// What the tree writes for the same string: the reference the page has always been sent.
std::string dumped(std::string_view text) { return dump_text(Json(std::string(text))); }

TEST(WriteText, StringsAreEscapedAndRepairedExactlyAsTheTreeWritesThem) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"plain", "SELECT 1"},
      {"quotes and backslashes", R"(say "hi" \ C:\path\ \"done\")"},
      {"named controls", "\b\f\n\r\t"},
      {"other controls", "\x01\x02\x0b\x0e\x1a\x1f"},
      {"NUL inside", "a\0b\0"s},
      {"DEL is not a control", "\x7f"},
      {"slash stays", "a/b</script>"},
      {"two, three and four bytes", "é € 😀 \xF4\x8F\xBF\xBF"},
      {"noncharacters pass", "\xEF\xBF\xBE\xEF\xBF\xBF"},
      {"stray continuation bytes",
       "a\x80"
       "b\xBF\x80\x80"},
      {"lone leads", "\xC2 \xE1 \xF1 x"},
      {"C0 and C1 never start a sequence", "\xC0\xAF\xC1\xBF"},
      {"overlong three bytes", "\xE0\x80\xAF \xE0\x9F\xBF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF \xF0\x8F\xBF\xBF"},
      {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF \xED\xA0\xBD\xED\xB8\x80"},
      {"last valid before surrogates", "\xED\x9F\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xF7\xBF\xBF\xBF"},
      {"FE and FF", "\xFE\xFF\xFE"},
      {"cut at the end, two bytes", "ok\xC3"},
      {"cut at the end, three bytes", "ok\xE2\x82"},
      {"cut at the end, four bytes", "ok\xF0\x9F\x98"},
      {"cut before the next lead", "\xE2\x82\xF0\x9F\x98\x80"},
      {"cut before an escape", "\xF0\x9F\"\xE2\n"},
      {"five- and six-byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80"},
      {"mixed", "caf\xC3\xA9 \xC3 \"q\" \xE2\x82\xAC\x80 \\ \xF0\x9F\x98\x80\xF0 end\t"},
  };
  for (const auto& [label, text] : cases) EXPECT_EQ(written(text), dumped(text)) << label;
}

TEST(WriteText, EveryShortMixOfTrickyBytesMatchesTheTree) {
  // Bytes at the edges of each UTF-8 class; every string of up to three of them, then random longer ones.
  const std::vector<unsigned char> bytes = {0x00, 0x08, 0x1F, '"',  '\\', 'a',  0x7F, 0x80, 0x8F,
                                            0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                            0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> texts = {""};
  for (std::size_t start = 0, length = 0; length < 3; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = start; i < end; ++i)
      for (unsigned char b : bytes) texts.push_back(texts[i] + static_cast<char>(b));
    start = end;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text(4 + random() % 12, '\0');
    for (auto& c : text) c = static_cast<char>(bytes[random() % bytes.size()]);
    texts.push_back(std::move(text));
  }
  int mismatches = 0;
  for (const auto& text : texts) {
    if (written(text) == dumped(text)) continue;
    if (++mismatches <= 5) ADD_FAILURE() << "differs for bytes " << ::testing::PrintToString(text);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(WriteText, EachTrickyByteAtEveryPlaceOfALongerTextMatchesTheTree) {
  // Plain text is passed over eight bytes at a time: each byte that needs more than a copy, and each plain
  // byte next to one in value, is put at every place of texts longer than a few such blocks, alone, twice
  // in a row and followed by a valid sequence; the filler holds the plain bytes next to the ones that matter.
  const std::vector<std::string> tricky = {
      std::string(1, '\0'), "\x1F",         "\"", "\\", "\x7F", "\x80", "\xC3", "\xFF", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",   "\xED\xA0\x80", "\n"};
  const std::string filler = " !#[]~0123456789abcdefghijklmnopqrstuvwxyz";
  int mismatches = 0;
  for (std::size_t length = 1; length <= 40; ++length)
    for (const auto& bytes : tricky)
      for (std::size_t at = 0; at < length; ++at)
        for (const std::string& inserted : {bytes, bytes + bytes, bytes + "\xC3\xA9"}) {
          const std::string text = filler.substr(0, at) + inserted + filler.substr(at, length - at);
          if (written(text) == dumped(text)) continue;
          if (++mismatches <= 5) ADD_FAILURE() << "differs for bytes " << ::testing::PrintToString(text);
        }
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    std::string text(random() % 200, 'x');
    for (auto& c : text) c = filler[random() % filler.size()];
    for (std::size_t k = random() % 4; k > 0 && !text.empty(); --k)
      text.insert(random() % text.size(), tricky[random() % tricky.size()]);
    if (written(text) == dumped(text)) continue;
    if (++mismatches <= 5) ADD_FAILURE() << "differs for bytes " << ::testing::PrintToString(text);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(WriteText, ObjectsArraysAndNumbersMatchTheTree) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::string out;
  ObjectText o(out);
  write_number(o.key("zero"), 0);
  write_number(o.key("max"), max);
  write_bool(o.key("yes"), true);
  write_bool(o.key("no"), false);
  write_string_or_null(o.key("none"), std::nullopt);
  write_string_or_null(o.key("some"), std::string("x\ny"));
  const std::vector<std::vector<std::optional<std::string>>> rows = {{}, {std::nullopt, "1", "\xC3"}};
  write_array(o.key("rows"), rows,
              [](std::string& text, const auto& row) { write_array(text, row, write_string_or_null); });
  write_tree(o.key("tree"), Json{{"a", Json::array()}, {"b", Json::object()}});
  ObjectText empty(o.key("empty \"key\""));
  empty.close();
  o.close();

  Json tree = Json::object();
  tree["zero"] = 0;
  tree["max"] = max;
  tree["yes"] = true;
  tree["no"] = false;
  tree["none"] = nullptr;
  tree["some"] = "x\ny";
  tree["rows"] = Json::array({Json::array(), Json::array({nullptr, "1", "\xC3"})});
  tree["tree"] = Json{{"a", Json::array()}, {"b", Json::object()}};
  tree["empty \"key\""] = Json::object();
  EXPECT_EQ(out, dump_text(tree));
}

}  // namespace
}  // namespace pelmora::json
