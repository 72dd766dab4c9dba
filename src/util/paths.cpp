/*
 * Works out the per-user folders from the environment, falling back on the home folder. base()
 * picks the parent folder for config_dir() and data_dir(), and log_dir() builds on data_dir().
 * Nothing here creates a folder or checks that it exists.
 */
#include "util/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pelmora {

namespace {
Result<std::filesystem::path> base(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A relative or empty value counts as unset: XDG_CONFIG_HOME=conf still gives .config in the
  // home folder.
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  PELMORA_TRY(auto home, home_dir());
  return home / fallback;
}
}  // namespace

Result<std::filesystem::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && *h != '\0') return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf, so the path has to copy it before buf is destroyed.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return AppError::message("unknown path");
}

Result<std::filesystem::path> config_dir() {
  PELMORA_TRY(auto b, base("XDG_CONFIG_HOME", ".config"));
  return b / kAppIdentifier;
}

Result<std::filesystem::path> data_dir() {
  PELMORA_TRY(auto b, base("XDG_DATA_HOME", ".local/share"));
  return b / kAppIdentifier;
}

Result<std::filesystem::path> log_dir() {
  PELMORA_TRY(auto d, data_dir());
  return d / "logs";
}

}  // namespace pelmora
