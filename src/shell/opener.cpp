/*
 * Runs xdg-open on one path and blocks the calling thread until that child exits, turning a failed
 * spawn, wait or exit into an error message.
 */
#include "shell/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace pelmora {

Status open_with_default_handler(const std::filesystem::path& path) {
  std::string arg0 = "xdg-open";
  std::string arg1 = path.string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Gives the child an empty standard input, so it can't read from the program's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return AppError::message(fmt::format("failed to run xdg-open: {}", std::strerror(rc)));
  int status = 0;
  // A signal can interrupt the wait; trying again on EINTR still reaps the child.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return AppError::message(fmt::format("failed to wait for xdg-open: {}", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  if (WIFEXITED(status)) return AppError::message(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  return AppError::message("xdg-open was ended by a signal");
}

}  // namespace pelmora
