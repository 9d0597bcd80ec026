/*
 * Keeps a mutex-guarded list of the names setOwnEnv has set, which UserEnv filters out of its copy
 * of the environment.
 */
#include "platform/own_env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#ifdef _WIN32
#define environ _environ
#else
extern char** environ;
#endif

namespace velkor::platform {

namespace {

std::mutex ownMutex;
std::vector<std::string>& ownNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool setOwnEnv(const char* name, const char* value) {
  // A variable that is set but empty counts as the user's too.
  if (std::getenv(name) != nullptr) return false;
#ifdef _WIN32
  if (::_putenv_s(name, value) != 0) return false;
#else
  if (::setenv(name, value, 0) != 0) return false;
#endif
  std::lock_guard lock(ownMutex);
  ownNames().emplace_back(name);
  return true;
}

UserEnv::UserEnv() {
  std::vector<std::string> own;
  {
    std::lock_guard lock(ownMutex);
    own = ownNames();
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool skip = false;
    for (const std::string& n : own) skip = skip || name == n;
    if (!skip) entries_.emplace_back(entry);
  }
  // Pointers are taken only once entries_ is complete: growing the vector moves its strings, and
  // short ones hold their text inside themselves.
  for (std::string& s : entries_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

}  // namespace velkor::platform
