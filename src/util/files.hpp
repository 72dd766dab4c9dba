#pragma once
// File helpers with Io errors: whole reads, UTF-8 checks, and whole-file replacement by rename.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace pelmora {

bool is_valid_utf8(std::string_view bytes);

// What a command does with a path the page chose.
enum class PathUse {
  Read,     // reads an existing regular file
  Inspect,  // reads the status of an existing regular file or folder
  Write,    // creates a file, or replaces a regular file
};

// Checks a path the page sent before anything opens it, without opening it (so never waiting on a pipe):
// no NUL character ("The path can't contain the NUL character."), absolute ("{} is not an absolute
// path: choose the file again."), for reading an existing regular file, for writing a missing or
// regular file ("{} is not a regular file") that is not one of the program's own state files in its
// configuration, data or log folder; for inspecting an existing regular file or folder ("{} is one of Pelmora's own
// files: choose another name."). A file that is missing for reading, a folder, or a path that cannot be looked at gives
// the system's error.
Status check_chosen_path(std::string_view path, PathUse use);

// Reads a whole regular file the page chose, refusing it when it holds more than `max_bytes`
// ("{} is larger than {} MB: this is not a file to read whole.").
Result<std::string> read_chosen_file(std::string_view path, std::uint64_t max_bytes);

// Reads a whole file; an error carries the system's message and number.
Result<std::string> read_file(const std::filesystem::path& path);
// Opens a file the user chose for reading. A pipe or a device is refused with "{} is not a regular
// file" and a folder with the system's "Is a directory" before anything is read; opening never waits
// on a pipe that has no writer. The
// caller owns (and closes) the descriptor.
Result<int> open_regular_file(const std::filesystem::path& path);
// Reads a whole file as UTF-8 text; bytes that are not UTF-8 give an Io error.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Whether the file's status can be read at all.
bool status_readable(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it whole (for files the user chose, written in place).
Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// Writes `bytes` to `temp` (created with `mode`, truncated), flushes it to disk and renames it over
// `path`, so readers see the old or the new file and never a part of one.
Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp, std::string_view bytes,
                    unsigned mode = 0666);

Status create_dir_all(const std::filesystem::path& path);

// Replaces bytes that are not UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The program's private folder for files that other libraries read (root bundles): in the runtime
// folder, else the temporary folder; mode 0700, owned by this user.
Result<std::filesystem::path> private_work_dir();
// A path in our private folder that never exists: given to the driver for every file it would
// otherwise look up in the user's home (root certificate, revocation list, client certificate, key,
// password file).
const std::string& absent_file_path();

}  // namespace pelmora
