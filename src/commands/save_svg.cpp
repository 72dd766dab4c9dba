/*
 * Writes SVG text to a chosen path once the file name and the start of the text have passed their
 * checks. A refusal by these two goes back unlogged, while a failed path check or write is logged.
 */
#include "commands/save_svg.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "logging/command_log.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// Looks at the last path component alone, in either case: "a/B.SVG" passes, "x.svg.txt" fails on
// "txt", and ".svg" fails because its only dot stands at index 0.
bool svg_extension(const std::string& path) {
  const auto name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(ext[0]) == 's' && lower(ext[1]) == 'v' && lower(ext[2]) == 'g';
}

}  // namespace

Status save_svg(SaveSvgArgs args) {
  const auto& path = args.path;
  const auto& contents = args.contents;
  if (!svg_extension(path)) return AppError::invalid_input("the file must end in .svg");
  if (!trim_whitespace(contents).starts_with("<svg")) return AppError::invalid_input("not an SVG document");
  auto written = [&]() -> Status {
    PELMORA_CHECK(check_chosen_path(path, PathUse::Write));
    return write_file(path, contents);
  }();
  return log_if_failed("save_svg", std::move(written));
}

}  // namespace pelmora
