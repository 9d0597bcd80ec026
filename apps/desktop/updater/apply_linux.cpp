// Linux: the running program replaces its own file and starts again.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

#include "base/fs.h"
#include "logger/logger.h"
#include "platform/own_env.h"
#include "platform/paths.h"
#include "updater/apply.h"
#include "updater/internal.h"
#include "updater/tarball.h"

namespace velkor::updater {

namespace {

namespace stdfs = std::filesystem;

// Folders whose programs belong to the system's package manager (or to a
// sandboxed package format); /usr/local is the administrator's own.
bool inManagedLocation(const stdfs::path& exe) {
  const std::string p = exe.string();
  if (p.starts_with("/usr/local/")) return false;
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/opt/", "/snap/", "/nix/", "/gnu/",
                             "/app/", "/var/lib/flatpak/"}) {
    if (p.starts_with(prefix)) return true;
  }
  for (const char* sandbox : {"FLATPAK_ID", "SNAP"}) {
    if (const char* v = std::getenv(sandbox); v != nullptr && *v != '\0') return true;
  }
  return false;
}

Error packageManagerError(std::string reason) {
  return Error(reason + ": update velkor through your package manager", ErrorKind::Unsupported);
}

// Whether this process may replace `exe`: one regular executable file outside
// the package manager's folders that the user can write, in a folder the user
// can write (the new file is renamed into it).
Result<void> checkReplaceable(const stdfs::path& exe) {
  if (!exe.is_absolute() || inManagedLocation(exe)) {
    return fail(packageManagerError(fmt::format("{} is installed by the system", exe.string())));
  }
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(packageManagerError(fmt::format("{} is not a single program file", exe.string())));
  }
  stdfs::path dir = exe.parent_path();
  if (::access(exe.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    return fail(packageManagerError(fmt::format("{} cannot be replaced by this user", exe.string())));
  }
  return {};
}

// The running program's arguments, its name first.
Result<std::vector<std::string>> ownArguments() {
  auto raw = fs::readFile("/proc/self/cmdline");
  if (!raw) return std::unexpected(std::move(raw.error()));
  std::vector<std::string> args;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

// Starts `program` with `arguments` once this process has ended, so the new
// program never meets the old one (it would hand its arguments to the old
// instance and quit). The child detaches into a session of its own, drops
// every descriptor but the standard three, waits until it has been handed to
// another parent (at most 30 s) and then runs the program. Between fork and
// exec it only uses calls that are safe in the child of a threaded process.
Result<void> startAfterExit(const stdfs::path& program, const std::vector<std::string>& arguments) {
  if (::access(program.c_str(), X_OK) != 0) return fail(systemError("access " + program.string(), errno));
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string path = program.string();
  const pid_t parent = ::getpid();
  // The new version sets its own settings again; built before the fork (the
  // child may not allocate).
  platform::UserEnv env;

  pid_t pid = ::fork();
  if (pid < 0) return fail(systemError("fork", errno));
  if (pid == 0) {
    ::setsid();
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    for (int i = 0; i < 3000 && ::getppid() == parent; ++i) {
      struct timespec ts {0, 10'000'000};
      ::nanosleep(&ts, nullptr);
    }
    ::execve(path.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  return {};
}

// The release's Debian package on the site a browser can fetch it from.
std::string debianPackageLink(const UpdateInfo& info, const PlatformUpdateInfo& deb, const Settings& s) {
  if (s.cdnMode) return std::string(detail::trimSlash(s.releasesURL)) + "/" + deb.Filename;
  return detail::gitlabAssetURL(s, info.Version, deb.Filename);
}

// What to tell the user when `exe` cannot be replaced for `reason`.
ManualUpdate manualUpdate(const UpdateInfo& info, const Settings& s, const Error& reason) {
  ManualUpdate m;
  auto deb = detail::platformBuild(info, DebianPackageKey);
  if (deb && !deb->Filename.empty()) {
    m.link = debianPackageLink(info, *deb, s);
    m.message = fmt::format(
        "Velkor {} is available. This copy cannot replace itself (it belongs to the system's packages or to "
        "another user): download {} and install it with \"sudo apt-get install ./{}\"",
        info.Version, m.link, deb->Filename);
  } else {
    m.message = fmt::format("Velkor {} is available, but {}", info.Version, reason.message());
  }
  return m;
}

}  // namespace

std::optional<ManualUpdate> ManualUpdateFor(const UpdateInfo& info, const Settings& s, const stdfs::path& executable) {
  stdfs::path exe = executable;
  if (exe.empty()) {
    auto self = platform::executablePath();
    if (!self) return manualUpdate(info, s, packageManagerError("the running program cannot be found"));
    exe = std::move(*self);
  }
  auto r = checkReplaceable(exe);
  if (r) return std::nullopt;
  return manualUpdate(info, s, r.error());
}

Result<void> ApplyAppUpdate(const UpdateInfo& info, const ApplyOptions& o) {
  const Settings& s = o.settings;
  auto build = detail::platformBuild(info, PlatformKey);
  if (!build) return std::unexpected(std::move(build.error()));

  stdfs::path exe = o.executable;
  if (exe.empty()) {
    auto self = platform::executablePath();
    if (!self) return failWrap("failed to find the running program: ", std::move(self.error()));
    exe = std::move(*self);
  }
  if (auto r = checkReplaceable(exe); !r) {
    // The reason, then (for a packaged program) where the new package is.
    ManualUpdate m = manualUpdate(info, s, r.error());
    if (m.link.empty()) return r;
    return fail(Error(r.error().message() + " (" + m.link + ")", r.error().kind()));
  }
  if (build->Checksum.empty()) return fail(detail::noChecksumError());

  std::vector<std::string> args;
  if (o.arguments) {
    args = *o.arguments;
  } else if (auto own = ownArguments(); own) {
    args = std::move(*own);
  } else {
    return failWrap("failed to read the program's arguments: ", std::move(own.error()));
  }

  if (o.progress) o.progress("Downloading update...");
  auto body = detail::downloadBuild(info, *build, s, o.ctx);
  if (!body) return std::unexpected(std::move(body.error()));
  // The download is judged in memory: a build that does not match never
  // reaches the disk.
  if (auto e = detail::checkDigest(build->Checksum, detail::digestHex(*body))) return fail(std::move(*e));
  // The release's tarball holds both programs; this one is "velkor".
  if (IsTarball(build->Filename)) {
    auto program = FileFromTarball(*body, "velkor");
    if (!program) return std::unexpected(std::move(program.error()));
    *body = std::move(*program);
  }

  if (o.progress) o.progress("Installing update silently... Velkor will restart automatically.");
  // A temporary file beside the program, flushed and renamed over it: the
  // program file is at every moment either the old build or the new one.
  if (auto r = fs::writeFileAtomic(exe, *body); !r) {
    return failWrap("failed to write update: ", std::move(r.error()), ErrorKind::Io);
  }
  logger::Infof("Updated {} to version {}", exe.string(), info.Version);

  auto launch = o.launch ? o.launch : LaunchFunc(startAfterExit);
  if (auto r = launch(exe, args); !r) {
    return failWrap("velkor was updated but could not be restarted: ", std::move(r.error()));
  }
  if (o.exit) {
    o.exit();
    return {};
  }
  std::_Exit(0);
}

}  // namespace velkor::updater
