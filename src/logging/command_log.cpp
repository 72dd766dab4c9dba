/*
 * Writes the timing and failure lines of commands and masks credentials in error texts.
 * `log_op_timing` passes failures on to `log_op_failure`; that function and `log_failure_line`
 * both get their wording from `error_log_text`. There the text is chosen, masked and cut, in that
 * order. Masking takes two passes, first the user-info of URLs, then password parameters.
 */
#include "logging/command_log.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "logging/log_line.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {
constexpr std::size_t kErrorTextLimit = 1000;

log::Level level_of(const AppError& e) {
  return e.severity() == Severity::Error ? log::Level::Error : log::Level::Warn;
}

// The range from tab to carriage return is bytes 9 to 13, so it includes newline, vertical tab and
// form feed.
bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `i` must be below `s.size()`. The last test catches whitespace that the byte comparison does not
// know.
bool ends_token(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  return is_space_byte(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
         whitespace_length_at(s, i) > 0;
}

// Copies the text through and replaces only what stands between "://" and the chosen "@". Each
// round moves `pos` past one "://", so the loop ends.
std::string redact_urls(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (true) {
    const auto sep = in.find("://", pos);
    if (sep == std::string_view::npos) {
      out.append(in.substr(pos));
      return out;
    }
    out.append(in.substr(pos, sep + 3 - pos));
    const std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < in.size() && !ends_token(in, end)) ++end;
    auto token = in.substr(start, end - start);
    // The user-info may hold a "?" when a "/" follows it (libpq ends the user-info only at "@" or "/"), so
    // the search for its "@" reaches the later of the first "?" and the first "/".
    const auto question = token.find('?');
    const auto slash = token.find('/');
    if (question != std::string_view::npos && slash != std::string_view::npos)
      token = token.substr(0, std::max(question, slash));
    // The last "@" is taken, so a password that contains one is masked whole: "u:a@b@h" becomes
    // "***@h".
    const auto at = token.rfind('@');
    if (at != std::string_view::npos) {
      out.append("***@");
      pos = start + at + 1;
    } else {
      // Nothing to mask: scanning resumes right after "://", and the token is copied by the next
      // round.
      pos = start;
    }
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key as libpq compares it in a URL query: percent-decoded.
std::string decode_key(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the "%" is kept as it is. "p%61ssword"
    // gives 6 * 16 + 1 = 97, an "a", and so matches "password".
    if (key[i] == '%' && i + 2 < key.size() && hex_digit(key[i + 1]) >= 0 && hex_digit(key[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(key[i + 1]) * 16 + hex_digit(key[i + 2]));
      i += 2;
    } else {
      out += key[i];
    }
  }
  return out;
}

bool ends_key(char c) {
  return is_space_byte(static_cast<unsigned char>(c)) || c == '=' || c == '&' || c == '"' || c == '\'' || c == '?';
}

// Masks the value after "password=" / "sslpassword=" (quoted or bare) in key=value texts and URL queries.
std::string redact_password_params(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    // A key starts only at the beginning of the text or after whitespace, a quote, "&" or "?".
    // Other bytes are copied one by one.
    const bool word_start = i == 0 || is_space_byte(static_cast<unsigned char>(in[i - 1])) || in[i - 1] == '\'' ||
                            in[i - 1] == '"' || in[i - 1] == '&' || in[i - 1] == '?';
    if (!word_start || ends_key(in[i])) {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < in.size() && !ends_key(in[j])) ++j;
    // The decoded key serves the comparison only; the output keeps the original spelling.
    const auto key = decode_key(in.substr(i, j - i));
    if (key != "password" && key != "sslpassword") {
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    while (j < in.size() && is_space_byte(static_cast<unsigned char>(in[j]))) ++j;
    // Without "=" the word is prose, as in "password authentication failed", and is copied
    // unmasked.
    if (j >= in.size() || in[j] != '=') {
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    ++j;
    while (j < in.size() && is_space_byte(static_cast<unsigned char>(in[j]))) ++j;
    out.append(in.substr(i, j - i));
    // In a quoted value a backslash skips the next byte, so an escaped quote does not end it. That
    // step can overshoot the end, hence the `min`; an unclosed quote masks everything that
    // follows.
    if (j < in.size() && in[j] == '\'') {
      ++j;
      while (j < in.size() && in[j] != '\'') j += in[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, in.size());
    } else {
      // Stopping at "&" keeps the next parameter readable: "password=x&sslmode=require" becomes
      // "password=***&sslmode=require".
      while (j < in.size() && !is_space_byte(static_cast<unsigned char>(in[j])) && in[j] != '&' && in[j] != '"') {
        j += in[j] == '\\' ? 2 : 1;
      }
      j = std::min(j, in.size());
    }
    out.append("***");
    i = j;
  }
  return out;
}
}  // namespace

// The names in a target come from the page: each is cut to the few hundred characters a log line shows.
std::string OpTarget::display() const {
  if (database.empty()) return operation;
  if (!object) return fmt::format("{} on {}", operation, log::clip_for_log(database));
  return fmt::format("{} on {}.{}", operation, log::clip_for_log(database), log::clip_for_log(*object));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
  using namespace std::chrono;
  // A negative duration would wrap to a huge number in the unsigned result. Fractions of a
  // millisecond are dropped: 1.9996 s gives 1000 + 999 = 1999.
  if (elapsed.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(elapsed);
  const auto nanos = duration_cast<nanoseconds>(elapsed - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

void log_op_failure(const OpTarget& target, std::string_view session, std::chrono::steady_clock::duration elapsed,
                    const AppError& error) {
  const auto level = level_of(error);
  // The filter is asked first, so no text is built for a line that would be dropped.
  if (!log::enabled(level, log::target::logging)) return;
  log::write(level, log::target::logging,
             fmt::format("{} [{}] failed after {} ms: {}", target.display(), log::clip_for_log(session),
                         elapsed_ms(elapsed), error_log_text(error, true)));
}

void log_op_timing(const OpTarget& target, std::string_view session, std::chrono::steady_clock::duration elapsed,
                   const AppError* failure) {
  if (failure != nullptr) return log_op_failure(target, session, elapsed, *failure);
  if (elapsed.count() < 0) elapsed = {};
  // Whole seconds are compared, so the warning starts at 5 s: 4.999 s truncates to 4 and stays a
  // debug line.
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 4) {
    log::warn(log::target::logging, "{} [{}] was slow: {} ms", target.display(), session, elapsed_ms(elapsed));
  } else {
    log::debug(log::target::logging, "{} [{}] took {} ms", target.display(), session, elapsed_ms(elapsed));
  }
}

void log_failure_line(std::string_view label, const AppError& error) {
  const auto level = level_of(error);
  if (!log::enabled(level, log::target::logging)) return;
  log::write(level, log::target::logging, fmt::format("{} failed: {}", label, error_log_text(error, false)));
}

// Masking comes before the cut, since cutting first could remove the "@" by which the user-info is
// recognised.
std::string error_log_text(const AppError& error, bool hide_details) {
  std::string text;
  if (hide_details && error.kind() == AppErrorKind::Database) {
    const auto& db = *error.db();
    // SQLSTATE classes 08 (connection), 28 (authorization) and 3D (unknown database) keep their
    // message, as do errors without a code. For others only the code is logged, and `keep` being
    // false guarantees that there is one to dereference.
    const bool keep =
        !db.code || (db.code->size() >= 2 && (db.code->compare(0, 2, "08") == 0 || db.code->compare(0, 2, "28") == 0 ||
                                              db.code->compare(0, 2, "3D") == 0));
    text = keep ? db.message : fmt::format("server error {} (details not logged)", *db.code);
  } else if (hide_details && error.kind() == AppErrorKind::InvalidInput) {
    text = "invalid input (details not logged)";
  } else {
    text = error.display();
  }
  // An error may quote what the page sent (a name, a value): long ones are cut.
  return log::clip_for_log(redact_url_credentials(text), kErrorTextLimit);
}

std::string redact_url_credentials(std::string_view text) { return redact_password_params(redact_urls(text)); }

}  // namespace pelmora
