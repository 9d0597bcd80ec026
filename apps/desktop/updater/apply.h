// Installing a published update. Nothing downloaded is ever started or
// installed unless its SHA-256 digest matches the one the release published.
//
// Windows: the installer is downloaded into the temporary folder as
// "VelkorSetup.exe", verified, started silently ("/S /RUN": it replaces the
// program and starts it again) and the process exits.
//
// Linux: when the running program is one executable file the user may replace,
// the new build is downloaded and verified (a ".tar.gz" build, the release's
// tarball, as published; then its "velkor" program is taken out), written over the running file
// atomically (a temporary file beside it renamed over it, keeping its
// permission bits), started with the same arguments once this process has
// gone, and the process exits. A program installed by a package manager or in
// a folder the user cannot write is left alone with an error that says to
// update through the package manager.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "updater/settings.h"
#include "updater/update_info.h"

namespace velkor::updater {

inline constexpr const char* EventUpdateProgress = "app-update-progress";

// The key of this program's builds in a manifest's platforms.
#if defined(_WIN32)
inline constexpr const char* PlatformKey = "windows-amd64";
#elif defined(__aarch64__)
inline constexpr const char* PlatformKey = "linux-arm64";
#else
inline constexpr const char* PlatformKey = "linux-amd64";
#endif

// Starts the new program (Linux: the replaced file, with the arguments) or the
// installer (Windows: the downloaded file; the arguments are empty).
using LaunchFunc =
    std::function<Result<void>(const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

struct ApplyOptions {
  Settings settings;
  // Receives the "app-update-progress" texts.
  std::function<void(const std::string& text)> progress;
  // Linux: the program file to replace; empty: the running program.
  std::filesystem::path executable;
  // Linux: the argument list of the restart, the program name first; absent:
  // the running program's own.
  std::optional<std::vector<std::string>> arguments;
  // Empty: Linux starts the program once this process has exited; Windows
  // starts the installer through the command interpreter, hidden.
  LaunchFunc launch;
  // Empty: the process ends at once with status 0, without exit handlers.
  std::function<void()> exit;
  const Context* ctx = nullptr;
};

// The manifest key of the release's Debian package (Linux).
inline constexpr const char* DebianPackageKey = "linux-amd64-deb";

// How the user gets a release this program cannot install itself.
struct ManualUpdate {
  std::string message;  // for the user: that the version is out, and what to do
  std::string link;     // the release's Debian package; empty when it names none
};

// Nothing when ApplyAppUpdate can install `info` over `executable` (empty: the
// running program); otherwise (Linux: a program of the Debian package or of
// another package manager, or one the user cannot replace) what to tell the
// user. The link is the release's "linux-amd64-deb" file on the release site
// (CDN route) or on GitLab's release page (B2 route, whose bucket needs a key).
std::optional<ManualUpdate> ManualUpdateFor(const UpdateInfo& info, const Settings& settings,
                                            const std::filesystem::path& executable = {});

// Downloads, verifies and installs `info`'s build for PlatformKey. On success
// the process exits (through `options.exit`) and this returns only when that
// hook returns. Errors: "no update found for platform %s"; "update has no
// checksum: download it from the release page"; a program that cannot replace
// itself; "failed to download update: %w"; "failed to download update, status
// code: %d"; "failed to create temp file: %w"; "failed to write update: %w";
// "checksum mismatch: expected %s, got %s"; failures to start it. Every error
// leaves the installed program as it was, and no bad download behind.
Result<void> ApplyAppUpdate(const UpdateInfo& info, const ApplyOptions& options);

}  // namespace velkor::updater
