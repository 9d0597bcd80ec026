// The logger as the desktop shell's Windows sources see it, for the tests
// of this folder (the core's logger is not part of this build): every line
// is kept, so tests can check what was logged.
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace velkor::logger {

namespace {
std::mutex mu;
std::vector<std::string> lines;
}  // namespace

bool enabled(Level) { return true; }

void log(Level level, std::string_view message) {
  std::lock_guard lock(mu);
  lines.push_back(std::string(levelName(level)) + " " + std::string(message));
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "info";
}

// For the tests: the lines logged so far.
std::vector<std::string> loggedLines() {
  std::lock_guard lock(mu);
  return lines;
}

}  // namespace velkor::logger
