/*
 * Gives tests their files, folders and environment: it finds the fixtures, makes temporary
 * folders, redirects the home folders and runs shell commands. TempHome builds on TempDir: the
 * folder exists first, then the variables are pointed into it, and its destructor restores them
 * before the folder is removed. The environment belongs to the whole process, so objects of
 * TempHome must be destroyed in the reverse order of their creation.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fs.h"
#include "platform/files.h"

namespace velkor::testing {

std::optional<std::filesystem::path> fixturesDir() {
  // A non-empty variable decides alone: if it names no folder the result is empty, with no fall
  // back to the path compiled in.
  if (const char* env = std::getenv("VELKOR_FIXTURES_DIR"); env != nullptr && *env != '\0') {
    if (std::filesystem::is_directory(env)) return std::filesystem::path(env);
    return std::nullopt;
  }
  std::filesystem::path p(VELKOR_FIXTURES_DIR);
  if (std::filesystem::is_directory(p)) return std::filesystem::weakly_canonical(p);
  return std::nullopt;
}

std::optional<std::filesystem::path> fixturePath(const std::string& rel) {
  auto dir = fixturesDir();
  if (!dir) return std::nullopt;
  auto p = *dir / rel;
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

TempDir::TempDir() {
  // TMPDIR, else /tmp (the system's temporary folder on Windows).
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
  if (ec) parent = "/tmp";
  auto r = fs::makeTempDir(parent, "velkor-test-");
  if (!r) {
    // The constructor only records the failure, so the test goes on with an empty path_, which the
    // destructor takes as nothing to remove.
    ADD_FAILURE() << r.error().message();
    return;
  }
  path_ = *r;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) {
    // This local hides the member on purpose: the walk below uses the long form, while removeAll
    // is given the member itself.
    const std::filesystem::path path_ = platform::longPath(this->path_);  // deep trees too
    // Make read-only test folders removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // The iterator enters a folder only when it is incremented, so adding the owner's rights
      // here lets it read a folder that had none.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    platform::removeAll(this->path_, ec);
  }
}

TempHome::TempHome() {
  auto set = [this](const char* name, const std::filesystem::path& value) {
    // The old value is copied into saved_ before setenv runs, since setenv may invalidate the
    // pointer from getenv.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    std::filesystem::create_directories(value);
    ::setenv(name, value.c_str(), 1);
  };
  set("HOME", dir_.path());
  set("XDG_CONFIG_HOME", dir_.path() / ".config");
  set("XDG_DATA_HOME", dir_.path() / ".local/share");
  set("XDG_CACHE_HOME", dir_.path() / ".cache");
  set("TMPDIR", dir_.path() / "tmp");
  // The same places under the names Windows gives them.
  set("APPDATA", dir_.path() / ".config");
  set("LOCALAPPDATA", dir_.path() / ".local/share");
  set("USERPROFILE", dir_.path());
  set("TMP", dir_.path() / "tmp");
  set("TEMP", dir_.path() / "tmp");
}

TempHome::~TempHome() {
  // Undone backwards, so a name that was set twice would end with its oldest value. Names that had
  // no value before are unset, not set to an empty text.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent path, and there is then no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int runCommand(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  // system gives -1 when no child could be started; otherwise the exit code has to be taken out of
  // the wait status: on Linux "exit 3" comes back as 768, which is 3 << 8.
  if (rc == -1) return -1;
  return WEXITSTATUS(rc);
}

}  // namespace velkor::testing
