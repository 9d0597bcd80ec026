// Opening folders and links on Linux with xdg-open, the desktop's default
// handler for a folder (the file manager) or a link (the web browser).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/open.h"
#include "platform/own_env.h"

namespace velkor::platform {

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Starts xdg-open on the target, directly and never through a shell: the
// target is one argument. Its output goes nowhere; it is reaped in the
// background because some desktops keep it running until the application it
// started exits.
Result<void> xdgOpen(const std::string& target, std::string_view what) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string prog = "xdg-open";
  std::string arg = target;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  UserEnv env;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(systemError("open " + std::string(what) + ": failed to start xdg-open", rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

Result<void> openFolder(const std::filesystem::path& folder) {
  const std::string shown = folder.string();
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(folder, ec);
  if (ec) return fail(systemError("open " + shown, ec));
  auto st = std::filesystem::status(abs, ec);
  if (ec) return fail(systemError("open " + shown, ec));
  if (!std::filesystem::is_directory(st)) return fail("open " + shown + ": not a folder", ErrorKind::InvalidArgument);
  // An absolute path never starts with "-", so xdg-open cannot take it for an option.
  return xdgOpen(abs.lexically_normal().string(), shown);
}

Result<void> openSignInPage(const std::string& url) {
  pid_t pid;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  UserEnv env;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), env.data());
  if (rc != 0) return fail(systemError("start xdg-open", rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("wait for xdg-open", errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(fmt::format("xdg-open exited with status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

Result<void> openURL(std::string_view url) {
  if (!startsWithNoCase(url, "https://") && !startsWithNoCase(url, "http://")) {
    return fail("open link: only http and https links can be opened", ErrorKind::InvalidArgument);
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '"') {
      return fail("open link: the link holds blanks, quotes or control characters", ErrorKind::InvalidArgument);
    }
  }
  return xdgOpen(std::string(url), "link");
}

}  // namespace velkor::platform
