// Linux registration: a desktop entry for the program plus, where xdg-utils
// are installed, `xdg-mime default` to make it the handler of velkor:// links.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "platform/paths.h"
#include "protocol/desktop_entry.h"
#include "protocol/protocol.h"

extern char** environ;

namespace velkor::protocol {
namespace {

namespace stdfs = std::filesystem;

// The first executable file called `name` in $PATH.
std::optional<stdfs::path> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      stdfs::path candidate = stdfs::path(dir) / name;
      std::error_code ec;
      if (stdfs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs a program with arguments (no shell involved) and waits for it; its
// standard error becomes part of the error when it fails.
Result<void> runProgram(const stdfs::path& program, const std::vector<std::string>& args) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  std::vector<char*> argv;
  std::string argv0 = program.string();
  argv.push_back(argv0.data());
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv0.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(errPipe[0]);
    return fail(systemError("start " + argv0, rc));
  }

  std::string stderrText;
  char buf[512];
  while (true) {
    ssize_t n = ::read(errPipe[0], buf, sizeof buf);
    if (n > 0) {
      if (stderrText.size() < 4096) stderrText.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(errPipe[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("wait for " + argv0, errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!stderrText.empty() && (stderrText.back() == '\n' || stderrText.back() == '\r')) stderrText.pop_back();
  std::string how = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                      : fmt::format("signal {}", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::string msg = fmt::format("{} failed with {}", program.filename().string(), how);
  if (!stderrText.empty()) msg += ": " + stderrText;
  return fail(std::move(msg));
}

// Removes our desktop ID from the scheme's associations in one mimeapps.list.
Result<void> cleanMimeapps(const stdfs::path& file) {
  auto text = fs::readFile(file, fs::kMaxSmallFile);
  if (!text) {
    if (text.error().is(ErrorKind::NotFound)) return {};
    return fail(text.error());
  }
  std::string cleaned = removeSchemeAssociation(*text, DesktopFileName);
  if (cleaned == *text) return {};
  return fs::writeFileAtomic(file, cleaned);
}

}  // namespace

Result<void> Register(std::string_view executablePath) {
  stdfs::path exe(executablePath);
  if (exe.empty()) {
    auto self = platform::executablePath();
    if (!self) return fail(self.error());
    exe = *self;
  }
  // Desktops start handlers from anywhere, so the path must not depend on
  // the current folder.
  std::error_code ec;
  exe = stdfs::absolute(exe, ec);
  if (ec) return fail(systemError("resolve " + std::string(executablePath), ec));
  exe = exe.lexically_normal();

  auto dir = applicationsDir();
  if (!dir) return fail(dir.error());
  stdfs::create_directories(*dir, ec);
  if (ec) return fail(systemError("create " + dir->string(), ec));
  auto written = fs::writeFileAtomic(*dir / DesktopFileName, desktopEntry(exe));
  if (!written) return written;

  if (auto xdgMime = findOnPath("xdg-mime")) {
    return runProgram(*xdgMime, {"default", std::string(DesktopFileName), std::string(SchemeMimeType)});
  }
  return {};
}

Result<void> Unregister() {
  auto dir = applicationsDir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  stdfs::remove(*dir / DesktopFileName, ec);
  if (ec) return fail(systemError("remove " + (*dir / DesktopFileName).string(), ec));

  // The default-handler entry that `xdg-mime default` wrote, in the current
  // place and in the one older xdg-utils used.
  if (auto config = platform::userConfigDir()) {
    if (auto r = cleanMimeapps(*config / "mimeapps.list"); !r) return r;
  }
  return cleanMimeapps(*dir / "mimeapps.list");
}

}  // namespace velkor::protocol
