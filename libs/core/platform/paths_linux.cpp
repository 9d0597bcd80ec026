/*
 * Paths come from environment variables, with fallbacks for the configuration and temporary
 * folders, and the program's own path comes from procfs. Unset and empty variables count alike as
 * missing.
 */
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace velkor::platform {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::filesystem::path> userConfigDir() {
  if (auto x = env("XDG_CONFIG_HOME")) {
    std::filesystem::path p(*x);
    // A relative value is ignored and $HOME/.config is tried instead.
    if (p.is_absolute()) return p;
  }
  if (auto h = env("HOME")) return std::filesystem::path(*h) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> homeDir() {
  if (auto h = env("HOME")) return std::filesystem::path(*h);
  return std::nullopt;
}

std::filesystem::path tempDir() {
  if (auto t = env("TMPDIR")) return std::filesystem::path(*t);
  return "/tmp";
}

Result<std::filesystem::path> executablePath() {
  std::error_code ec;
  // The kernel maintains this link, so argv[0] and the current folder play no part.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(systemError("read /proc/self/exe", ec));
  return p;
}

}  // namespace velkor::platform
