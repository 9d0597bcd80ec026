// Environment variables the program sets for itself only.
//
// Some libraries take their settings from the environment alone (WebKitGTK's
// renderer choice, for one), and they read it in the program and in the
// helper processes they start, which inherit it. Programs started for the
// user (the web browser, the file manager through xdg-open) must not: a
// setting meant for this program's window would change the user's browser.
// So the names set here are remembered and left out of the environment of
// those programs.
//
// setOwnEnv changes the process environment: call it at start, before any
// other thread runs (getenv is not safe against a concurrent setenv).
#pragma once

#include <string>
#include <vector>

namespace velkor::platform {

// Sets `name` to `value` unless the user has set it already (the user's
// value wins and is passed on as before). Returns whether it was set here.
bool setOwnEnv(const char* name, const char* value);

// The environment for a program started for the user: the process
// environment without the variables setOwnEnv set.
class UserEnv {
 public:
  UserEnv();
  // A null-terminated array for posix_spawn / execve; valid while this lives.
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace velkor::platform
