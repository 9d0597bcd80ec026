// The process-wide logger. Lines go to standard output (or standard error, as the
// caller chooses; errors ignored) and,
// when a log file is named, to that file as well, in one of two formats:
//   JSON: {"level":"info","msg":"Hello","time":"2026-12-18T10:48:34+01:00"}
//   text: time="2026-12-18T10:48:34+01:00" level=info msg=Hello
// Before InitLogger runs, text lines at info level go to standard error.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::logger {

enum class Level { Panic, Fatal, Error, Warn, Info, Debug, Trace };

// Accepts "panic", "fatal", "error", "warn"/"warning", "info", "debug",
// "trace" in any letter case; anything else is Info.
Level parseLevel(std::string_view name);
// The name written into log lines ("warning" for Warn).
std::string_view levelName(Level level);

// The console stream that takes the lines (besides a log file).
enum class Console { StandardOutput, StandardError };

// Configures the logger once at start-up. Errors: "failed to create log
// directory: %w", "failed to open log file: %w"; on error the level and
// format are in force but the outputs stay as they were.
Result<void> InitLogger(bool enabled, const std::string& logPath, const std::string& logFormat,
                        const std::string& logLevel, Console console = Console::StandardOutput);

// The log file is rotated: before a line would take it past `maxBytes`, it
// becomes "<file>.1" (".1" becomes ".2", and so on; the oldest of
// `keptFiles` old files is dropped) and a new file is begun. A file that is
// already too large when the logger opens it is rotated first. Takes effect
// at the next InitLogger. Defaults: 5 MiB, three old files.
inline constexpr uint64_t kDefaultMaxLogBytes = 5ULL << 20;
inline constexpr int kDefaultKeptLogFiles = 3;
void SetLogRotation(uint64_t maxBytes, int keptFiles);

bool enabled(Level level);
void log(Level level, std::string_view message);

inline void Debug(std::string_view m) { log(Level::Debug, m); }
inline void Info(std::string_view m) { log(Level::Info, m); }
inline void Warn(std::string_view m) { log(Level::Warn, m); }
inline void Error(std::string_view m) { log(Level::Error, m); }

template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug)) log(Level::Debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) log(Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) log(Level::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error)) log(Level::Error, fmt::format(f, std::forward<Args>(args)...));
}

// The adapter through which the desktop shell writes into the same logger.
class ShellLogger {
 public:
  void Print(std::string_view m) { log(Level::Info, m); }
  void Trace(std::string_view m) { log(Level::Trace, m); }
  void Debug(std::string_view m) { log(Level::Debug, m); }
  void Info(std::string_view m) { log(Level::Info, m); }
  void Warning(std::string_view m) { log(Level::Warn, m); }
  void Error(std::string_view m) { log(Level::Error, m); }
  // Logs at fatal level, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view m);
};

// The default log file of the desktop program: <config dir>/Velkor/velkor.log,
// or <temp dir>/velkor.log when the configuration folder is unknown.
std::string DefaultLogPath();

// Formats one entry; exposed for tests.
std::string formatJSONLine(Level level, std::string_view message, std::string_view time);
std::string formatTextLine(Level level, std::string_view message, std::string_view time);

}  // namespace velkor::logger
