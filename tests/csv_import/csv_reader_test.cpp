// The CSV reader, the option checks and the two ways the import turns a file into COPY data, on
// texts held in memory (no server).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_import/copy_encoding.hpp"
#include "csv_import/csv_file.hpp"
#include "csv_import/csv_options.hpp"
#include "csv_import/csv_preview.hpp"
#include "csv_import/csv_reader.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads `text` through a reader whose source hands out at most `piece` bytes at a time, so that
// every state of the reader meets the end of its buffer.
struct Read {
  Records records;
  // The file line on which each record starts, from 1. Line breaks inside quotes count, so the
  // next record may be several lines on.
  std::vector<std::uint64_t> lines;
};
// piece limits what one read returns, while buffer limits what the reader can hold at once; the
// two cut the text independently.
Read read_in_pieces(const std::string& text, CsvChars chars, std::size_t piece, std::size_t buffer = 8192) {
  std::size_t at = 0;
  CsvReader reader(
      [&](char* dst, std::size_t n) -> Result<std::size_t> {
        // The least of the room offered, the piece and the rest of the text. Once the text is used
        // up this is 0, which the reader takes as the end of input.
        const std::size_t k = std::min({n, piece, text.size() - at});
        std::copy_n(text.data() + at, k, dst);
        at += k;
        return k;
      },
      chars, buffer);
  Read out;
  // One record serves all the reads, so its fields must be stored before the next read replaces
  // them.
  CsvRecord record;
  for (;;) {
    auto got = reader.read(record);
    EXPECT_TRUE(got.ok());
    if (!got.ok() || !got.value()) return out;
    out.records.push_back(record.fields());
    out.lines.push_back(record.line());
  }
}

struct ReaderCase {
  const char* name;
  std::string text;
  CsvChars chars;
  Records records;
  std::vector<std::uint64_t> lines;
};

TEST(CsvReader, ReadsRecordsExactlyWhereverTheInputIsCut) {
  const CsvChars comma{',', '"'};
  const std::vector<ReaderCase> cases = {
      {"plain", "a,b\n1,2\n", comma, {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no final line end", "a,b\n1,2", comma, {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CRLF", "a,b\r\n1,2\r\n", comma, {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CR alone", "a\r1\r2", comma, {{"a"}, {"1"}, {"2"}}, {1, 2, 3}},
      {"blank lines give no record", "\n\r\na\n\n\nb\r\n\r\n", comma, {{"a"}, {"b"}}, {3, 6}},
      {"quoted delimiter and line breaks",
       "\"x,y\",\"l1\nl2\r\nl3\"\nnext\n",
       comma,
       {{"x,y", "l1\nl2\r\nl3"}, {"next"}},
       {1, 4}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", comma, {{"say \"hi\"", "\""}}, {1}},
      {"empty and quoted empty", ",\"\",\n", comma, {{"", "", ""}}, {1}},
      {"a quote inside an unquoted field is data", "ab\"c,d\n", comma, {{"ab\"c", "d"}}, {1}},
      {"text after a closing quote joins the field", "\"ab\"cd,e\n", comma, {{"abcd", "e"}}, {1}},
      {"unterminated quote runs to the end", "\"abc\ndef", comma, {{"abc\ndef"}}, {1}},
      {"ragged records", "a\nb,c,d\n,\n", comma, {{"a"}, {"b", "c", "d"}, {"", ""}}, {1, 2, 3}},
      {"no trimming", " a , b \n", comma, {{" a ", " b "}}, {1}},
      {"semicolon", "a;\"b;c\"\n", CsvChars{';', '"'}, {{"a", "b;c"}}, {1}},
      {"tab", "a\tb\t\n", CsvChars{'\t', '"'}, {{"a", "b", ""}}, {1}},
      {"bar and single quote", "'a|b'|'it''s'\n", CsvChars{'|', '\''}, {{"a|b", "it's"}}, {1}},
      {"bytes that are not UTF-8", "\xff\xfe,\xc3\n", comma, {{"\xff\xfe", "\xc3"}}, {1}},
      {"only line ends", "\r\n\n\r", comma, {}, {}},
      {"empty", "", comma, {}, {}},
  };
  for (const auto& c : cases) {
    // Each text runs in twelve combinations. A piece of 1 splits a CRLF or a doubled quote between
    // two reads, so the reader has to carry its state across a refill.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8192}}) {
      for (const std::size_t buffer : {std::size_t{1}, std::size_t{5}, std::size_t{8192}}) {
        const auto got = read_in_pieces(c.text, c.chars, piece, buffer);
        EXPECT_EQ(got.records, c.records) << c.name << " piece " << piece << " buffer " << buffer;
        EXPECT_EQ(got.lines, c.lines) << c.name << " piece " << piece << " buffer " << buffer;
      }
    }
  }
}

// A failure while reading is wrapped as invalid input, keeping the system's text and number. A
// file that can't be opened gives an io error instead, as the preview test below shows.
TEST(CsvReader, AFailingReadNamesTheReadersError) {
  CsvReader reader([](char*, std::size_t) -> Result<std::size_t> { return AppError::io_from_errno(EIO); },
                   CsvChars{',', '"'});
  CsvRecord record;
  auto got = reader.read(record);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(), "invalid input: The file can't be read: Input/output error (os error 5)");
}

TEST(CsvOptionsCheck, AcceptsOneAsciiCharacterOrTabAndRefusesTheRest) {
  struct Case {
    const char* delimiter;
    const char* quote;
    const char* error;  // nullptr: valid
    char d = 0;
  };
  // The delimiter is checked before the quote character, so with both bad the message names the
  // delimiter. They are compared after resolving, which is why the word tab clashes with a real
  // tab as quote. A backslash followed by n is refused, although a backslash followed by t is
  // accepted.
  const std::vector<Case> cases = {
      {",", "\"", nullptr, ','},
      {"tab", "\"", nullptr, '\t'},
      {"TAB", "\"", nullptr, '\t'},
      {"Tab", "'", nullptr, '\t'},
      {"\\t", "\"", nullptr, '\t'},
      {"\t", "\"", nullptr, '\t'},
      {"", "\"", "The delimiter must be a single ASCII character.", 0},
      {",,", "\"", "The delimiter must be a single ASCII character.", 0},
      {"\\n", "\"", "The delimiter must be a single ASCII character.", 0},
      {"\xc3\xa9", "\"", "The delimiter must be a single ASCII character.", 0},
      {"\n", "\"", "The delimiter must be a single ASCII character.", 0},
      {"\r", "\n", "The delimiter must be a single ASCII character.", 0},
      {",", "\n", "The quote character must be a single ASCII character.", 0},
      {",", "", "The quote character must be a single ASCII character.", 0},
      {"\"", "\"", "The delimiter and the quote character must differ.", 0},
      {"tab", "\t", "The delimiter and the quote character must differ.", 0},
  };
  for (const auto& c : cases) {
    CsvOptions o;
    o.delimiter = c.delimiter;
    o.quote = c.quote;
    auto got = validate_csv_options(o);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.delimiter << " " << got.error().display();
      EXPECT_EQ(got->delimiter, c.d);
      EXPECT_EQ(delimiter_text(o), std::string(1, c.d));
    } else {
      ASSERT_FALSE(got.ok()) << c.delimiter;
      EXPECT_EQ(got.error().display(), std::string("invalid input: ") + c.error);
      // When the options as a whole are refused, delimiter_text gives back the text as written:
      // the word tab stays tab if the quote character is a tab, although alone it would resolve.
      EXPECT_EQ(delimiter_text(o), c.delimiter);
    }
  }
}

TEST(CsvOptionsCheck, ReadsObjectsAndArraysWithDefaultsAndRefusesWrongTypes) {
  const auto parse = [](const char* text) { return read_json(json::Json::parse(text), Tag<CsvOptions>{}); };
  auto o = parse(R"({"delimiter":";","other":1})");
  EXPECT_EQ(o.delimiter, ";");
  EXPECT_EQ(o.quote, "\"");
  EXPECT_TRUE(o.header);
  EXPECT_EQ(o.null_string, "");
  // An array is read by position, in the order delimiter, quote, header, NULL text.
  o = parse(R"(["|", "'", false])");
  EXPECT_EQ(o.delimiter, "|");
  EXPECT_EQ(o.quote, "'");
  EXPECT_FALSE(o.header);
  // An explicit null is a wrong type and not an absent key, and a fifth array element is refused,
  // while an unknown object key is ignored.
  for (const char* bad : {R"({"delimiter":null})", R"({"header":"yes"})", R"({"nullString":5})",
                          R"([",", "\"", true, "", 1])", R"("csv")"}) {
    EXPECT_THROW(parse(bad), json::ReadError) << bad;
  }
}

TEST(CopyEncoding, WritesEveryLoadedFieldQuotedAndTheNullTextAsBackslashN) {
  struct Case {
    std::string file_line;
    std::vector<std::size_t> indices;
    std::string null_text;
    std::string copy_line;
  };
  // A bare \N means NULL in the output, so data that reads \N is written in quotes. Whether a
  // field was quoted in the file makes no difference: with NULL text NA, both NA and "NA" become
  // \N, and the empty field is written as "" so that it loads as an empty string.
  const std::vector<Case> cases = {
      {"a,,\"\",\\N,\"x\"\"y\"", {0, 1, 2, 3, 4}, "", "\"a\",\\N,\\N,\"\\N\",\"x\"\"y\"\n"},
      {"a,,NA,\"NA\"", {0, 1, 2, 3}, "NA", "\"a\",\"\",\\N,\\N\n"},
      {"1,skip,\"two\nlines\"", {0, 2}, "", "\"1\",\"two\nlines\"\n"},
      {"\\.,b", {0}, "", "\"\\.\"\n"},
  };
  for (const auto& c : cases) {
    // The record comes through the reader, as in the import.
    std::string out;
    std::size_t at = 0;
    const std::string src = c.file_line + "\n";
    CsvReader reader(
        [&](char* dst, std::size_t n) -> Result<std::size_t> {
          const std::size_t k = std::min(n, src.size() - at);
          std::copy_n(src.data() + at, k, dst);
          at += k;
          return k;
        },
        CsvChars{',', '"'});
    CsvRecord r;
    ASSERT_TRUE(reader.read(r).value());
    write_copy_csv_line(r, c.indices, c.null_text, out);
    EXPECT_EQ(out, c.copy_line) << c.file_line;
  }
}

// Passes `text` through the scanner in blocks cut after every position and checks that the output
// and the line-feed count never depend on the cut.
void expect_pass_through(const std::string& text, char quote, const std::string& sent, std::uint64_t line_feeds) {
  // The text v, line feed, \. has four bytes and so five cuts, and cut 3 parts the backslash from
  // the dot. The scanner can't decide on such a line until it sees what follows, so finish must
  // send what is still held back.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    PassThroughScanner scanner(quote);
    // One counter runs through both feeds and finish, so each call has to add to it and not
    // restart it.
    std::uint64_t lf = 0;
    std::string out = scanner.feed(text.substr(0, cut), lf);
    out += scanner.feed(text.substr(cut), lf);
    out += scanner.finish(lf);
    EXPECT_EQ(out, sent) << "cut at " << cut << " of " << text;
    EXPECT_EQ(lf, line_feeds) << "cut at " << cut << " of " << text;
  }
}

TEST(CopyEncoding, PassThroughSendsTheFileUnchangedButQuotesAnEndOfDataLine) {
  struct Case {
    std::string text;
    char quote;
    std::string sent;
    std::uint64_t line_feeds;
  };
  // Line feeds inside quotes aren't counted: the second text holds three and gives 2. Lone CRs
  // give 0. If the quote character itself occurs in \. it is doubled inside the added quotes, so
  // with a dot as quote the line becomes a dot, a backslash and three dots.
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", '"', "a,b\n1,2\n", 2},
      {"\"x\ny\",1\n2\n", '"', "\"x\ny\",1\n2\n", 2},
      {"v\n1\n\\.\n2\n", '"', "v\n1\n\"\\.\"\n2\n", 4},
      {"v\r\n\\.\r\n2\r\n", '"', "v\r\n\"\\.\"\r\n2\r\n", 3},
      {"v\r\\.\r2\r", '"', "v\r\"\\.\"\r2\r", 0},
      {"v\n\\.", '"', "v\n\"\\.\"", 1},
      {"\\.\nv\n", '"', "\"\\.\"\nv\n", 2},
      {"v\n'a\n\\.\n'\n", '\'', "v\n'a\n\\.\n'\n", 2},  // inside a quoted field it is data
      {"v\n\\.x\n\\\n\\", '"', "v\n\\.x\n\\\n\\", 3},
      {"v\n\\.\n", '\\', "v\n\\\\\\.\\\n", 2},
      {"v\n\\.\n", '.', "v\n.\\...\n", 2},
  };
  for (const auto& c : cases) expect_pass_through(c.text, c.quote, c.sent, c.line_feeds);
}

TEST(CsvPreview, ReadsHeaderRowsAndCountsFromAFile) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    CsvOptions options;
    std::optional<std::vector<std::string>> headers;
    std::size_t rows;
    std::uint64_t columns;
    bool more;
  };
  std::string fifty_one = "a,b\n";
  for (int i = 0; i < 50; ++i) fifty_one += "1,2\n";
  // Copied before the last line is added: fifty ends after 50 data rows, and fifty_one has a wider
  // row behind them.
  std::string fifty = fifty_one;
  fifty_one += "1,2,3\n";
  CsvOptions no_header;
  no_header.header = false;
  // At most 50 rows are kept, but the 51st is still read: it sets more, and its width counts,
  // hence 3 columns. A byte-order mark is cut from the first header yet stays in the byte total. A
  // file with no record has no headers, even when a header line is expected.
  const std::vector<Case> cases = {
      {"empty", "", {}, std::nullopt, 0, 0, false},
      {"only a byte-order mark", "\xef\xbb\xbf", {}, std::nullopt, 0, 0, false},
      {"only a header", "\xef\xbb\xbfid,name\r\n", {}, std::vector<std::string>{"id", "name"}, 0, 2, false},
      {"no header", "id,name\n1,x\n", no_header, std::nullopt, 2, 2, false},
      {"exactly fifty rows", fifty, {}, std::vector<std::string>{"a", "b"}, 50, 2, false},
      {"the 51st row is the widest", fifty_one, {}, std::vector<std::string>{"a", "b"}, 50, 3, true},
  };
  for (const auto& c : cases) {
    const auto path = dir / "f.csv";
    testing::write_file_text(path, c.text);
    auto p = csv_preview_reader(path.string(), c.options);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().display();
    EXPECT_EQ(p->headers, c.headers) << c.name;
    EXPECT_EQ(p->rows.size(), c.rows) << c.name;
    EXPECT_EQ(p->columns, c.columns) << c.name;
    EXPECT_EQ(p->more, c.more) << c.name;
    EXPECT_EQ(p->total_bytes, c.text.size()) << c.name;
  }
}

TEST(CsvPreview, NullTextInvalidBytesAndFailures) {
  testing::TempDir dir;
  const auto path = dir / "f.csv";
  // Twenty bytes in all. \xc3 opens a two-byte sequence that \x28, an opening parenthesis, doesn't
  // continue, so only the first byte becomes U+FFFD.
  testing::write_file_text(path, "h\xff,x\n,\"\",NA,\"NA\",\xc3\x28\n");
  CsvOptions o;
  auto p = csv_preview_reader(path.string(), o);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->headers->at(0), "h\xef\xbf\xbd");
  // With an empty NULL text, the empty and the quoted empty field are both NULL; with NA, both
  // spellings of NA are, and the empty ones turn into empty strings. This agrees with the
  // re-encoding import, not with pass-through.
  const Row with_default = {std::nullopt, std::nullopt, "NA", "NA", "\xef\xbf\xbd("};
  EXPECT_EQ(p->rows.at(0), with_default);
  o.null_string = "NA";
  p = csv_preview_reader(path.string(), o);
  const Row with_na = {"", "", std::nullopt, std::nullopt, "\xef\xbf\xbd("};
  EXPECT_EQ(p->rows.at(0), with_na);
  // columns is 5, taken from the wider data row, although the header has just two names.
  json::Json j = p.value();
  EXPECT_EQ(j.dump(),
            R"({"headers":["h�","x"],"rows":[["","",null,null,"�("]],"columns":5,"totalBytes":20,"more":false})");

  auto folder = csv_preview_reader(dir.path().string(), CsvOptions{});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind(), AppErrorKind::Io);
  auto missing = csv_preview_reader((dir / "nope.csv").string(), CsvOptions{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
  CsvOptions bad;
  // The double quote is already the default quote character, so setting the delimiter alone causes
  // the clash.
  bad.delimiter = "\"";
  auto refused = csv_preview_reader(path.string(), bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "invalid input: The delimiter and the quote character must differ.");
}

}  // namespace
}  // namespace pelmora
