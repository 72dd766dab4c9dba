#pragma once
// The request side of the tool server's HTTP/1.1: a push parser that takes the bytes of a connection
// as they arrive and yields one request (head, then body) or the reason it cannot. It never reads past
// the end of the request, so bytes of a following request stay with the caller.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::http {

inline constexpr std::size_t kHeadBudget = 32768;     // request line, header lines, empty lines before them
inline constexpr std::size_t kFramingBudget = 32768;  // chunk-size lines, chunk ends, trailer lines
inline constexpr std::uint64_t kBodyLimit = 1048576;  // Content-Length, or the sum of the chunk sizes

struct HttpRequest {
  std::string method;
  std::string path;                                          // the target up to the first "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::string body;

  // The value of the first header of that name (ASCII case-insensitive), if any.
  const std::string* header(std::string_view name) const;
};

// Why a request could not be read. Closed: the stream ended before the first byte of a request.
struct HeadError {
  enum class Kind { Closed, TooLarge, BadRequest, Io };
  Kind kind = Kind::BadRequest;
  std::string text;  // BadRequest only
  friend bool operator==(const HeadError&, const HeadError&) = default;
};

class RequestParser {
 public:
  enum class State {
    Head,      // reading the request line and headers
    HeadDone,  // the head is complete; call start_body() to go on with the body
    Body,      // reading the body
    Done,      // the whole request is read
    Failed,    // see error()
  };

  RequestParser() { reset(); }
  // Ready for the next request on the same connection.
  void reset();

  // Takes bytes from the front of `data` and answers how many it used. Stops at HeadDone, Done and
  // Failed; bytes after those stay unread.
  std::size_t feed(std::string_view data);
  // The stream ended: a request that is not complete fails.
  void end_of_stream();
  // Leaves HeadDone: decides how the body is framed (a refused framing fails here, before any body
  // byte is read) and goes on to Body or Done.
  void start_body();

  State state() const { return state_; }
  // Whether the parser has taken any byte of the current request (empty lines before it included).
  bool started() const { return head_used_ > 0; }
  const HeadError& error() const { return error_; }
  HttpRequest& request() { return request_; }

 private:
  enum class BodyMode { ContentLength, ChunkSize, ChunkData, ChunkEnd, Trailer };
  enum class LineResult { NeedMore, Line, TooLarge };

  // Collects bytes of one line up to the budget; consumed bytes count against it.
  LineResult take_line(std::string_view data, std::size_t& used, std::size_t& budget);
  void fail(HeadError::Kind kind, std::string text = {});
  void bad(std::string text) { fail(HeadError::Kind::BadRequest, std::move(text)); }
  // The collected line without its line end, or a failure when it is not UTF-8.
  std::optional<std::string> finished_line();
  void head_line(std::string line);
  void body_line(std::string line);
  std::size_t feed_head(std::string_view data);
  std::size_t feed_body(std::string_view data);

  State state_ = State::Head;
  HeadError error_;
  HttpRequest request_;
  std::string line_;
  std::size_t head_budget_ = kHeadBudget;
  std::size_t head_used_ = 0;
  bool have_request_line_ = false;
  BodyMode mode_ = BodyMode::ContentLength;
  std::size_t framing_budget_ = kFramingBudget;
  std::uint64_t remaining_ = 0;  // bytes still due for Content-Length or the current chunk
};

// Header helpers shared with the response side.
bool ascii_iequals(std::string_view a, std::string_view b);
// An unsigned number with an optional leading "+", in base 10 or 16, that fits 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base);

}  // namespace pelmora::http
