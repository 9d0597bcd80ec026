// The program's start: the "desktop" command with its flags, the run step
// that sets up configuration and logging and runs the shell over an App,
// and the last-resort error reporting.
#pragma once

#include <string>
#include <vector>

namespace velkor::desktop {

// The single-instance identifier of the program.
inline constexpr const char* kInstanceID = "app.velkor.Velkor.desktop";

// Runs the program with its arguments (without the program's path); returns
// the exit status.
int run(const std::vector<std::string>& args);
int run(int argc, char** argv);

}  // namespace velkor::desktop
