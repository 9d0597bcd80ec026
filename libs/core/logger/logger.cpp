#include "logger/logger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/time.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/paths.h"

namespace velkor::logger {

namespace {

using spdlog::level::level_enum;

level_enum toSpd(Level l) {
  switch (l) {
    case Level::Panic:
    case Level::Fatal: return level_enum::critical;
    case Level::Error: return level_enum::err;
    case Level::Warn: return level_enum::warn;
    case Level::Info: return level_enum::info;
    case Level::Debug: return level_enum::debug;
    case Level::Trace: return level_enum::trace;
  }
  return level_enum::info;
}

// The logging library has one level for panic and fatal entries; the entry
// being written carries the exact one on its own thread (writes are
// synchronous, so the formatter runs on the logging thread).
thread_local Level t_severe = Level::Fatal;

Level fromSpd(level_enum l) {
  switch (l) {
    case level_enum::critical: return t_severe;
    case level_enum::err: return Level::Error;
    case level_enum::warn: return Level::Warn;
    case level_enum::info: return Level::Info;
    case level_enum::debug: return Level::Debug;
    case level_enum::trace: return Level::Trace;
    default: return Level::Info;
  }
}

bool bareValue(std::string_view v) {
  for (unsigned char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '/' || c == '_' || c == '+' || c == '^' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Double-quoted with backslash escapes; valid UTF-8 is kept as it is.
std::string quote(std::string_view v) {
  std::string out = "\"";
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

// Text or JSON lines, written by every sink of the logger.
class LineFormatter : public spdlog::formatter {
 public:
  explicit LineFormatter(bool json) : json_(json) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string time = formatRFC3339Local(msg.time);
    std::string_view text(msg.payload.data(), msg.payload.size());
    std::string line = json_ ? formatJSONLine(fromSpd(msg.level), text, time)
                             : formatTextLine(fromSpd(msg.level), text, time);
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(json_); }

 private:
  bool json_;
};

std::atomic<uint64_t> g_maxLogBytes{kDefaultMaxLogBytes};
std::atomic<int> g_keptLogFiles{kDefaultKeptLogFiles};

// Opens the log file for appending, on a descriptor above the standard ones.
int openLogFile(const std::filesystem::path& p) { return platform::openForAppending(p, 0666); }

uint64_t fileSize(int fd) {
  platform::FileInfo st;
  return platform::descriptorInfo(fd, st) == 0 ? st.size : 0;
}

// Writes formatted lines to a file descriptor. For standard output every
// write error is ignored, so a missing console never makes logging fail. A
// log file (one with a path) is rotated at its size limit.
class FdSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FdSink(int fd, bool owned, std::filesystem::path path = {})
      : fd_(fd), owned_(owned), path_(std::move(path)), maxBytes_(g_maxLogBytes.load()),
        kept_(g_keptLogFiles.load()) {
    if (!path_.empty() && fd_ >= 0) {
      written_ = fileSize(fd_);
      if (written_ >= maxBytes_) rotate();
    }
  }
  ~FdSink() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (fd_ < 0) return;
    if (owned_) {
      if (!path_.empty() && written_ > 0 && written_ + buf.size() > maxBytes_) rotate();
      if (fd_ < 0) return;
      writeAll(buf);
      written_ += buf.size();
      return;
    }
    // A console whose reader is gone must not end the process.
    struct Call {
      FdSink* sink;
      const spdlog::memory_buf_t* buf;
    } call{this, &buf};
    platform::withBrokenPipeHeld([](void* c) { return static_cast<Call*>(c)->sink->writeAll(*static_cast<Call*>(c)->buf); },
                                 &call);
  }
  // False when a write failed (errno tells why); the rest of the line is dropped
  // for this output only.
  bool writeAll(const spdlog::memory_buf_t& buf) {
    const char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = 0;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }
  void flush_() override {}

  // "<file>.<k>" -> "<file>.<k+1>" from the oldest kept down, the file -> ".1",
  // then a new file. Renames that fail are skipped; if the new file cannot be
  // opened, the old descriptor stays in use.
  void rotate() {
    std::error_code ec;
    const std::string base = path_.string();
    if (kept_ < 1) {
      std::filesystem::remove(path_, ec);
    } else {
      std::filesystem::remove(base + "." + std::to_string(kept_), ec);
      for (int k = kept_ - 1; k >= 1; --k) {
        std::filesystem::rename(base + "." + std::to_string(k), base + "." + std::to_string(k + 1), ec);
      }
      std::filesystem::rename(path_, base + ".1", ec);
    }
    int fd = openLogFile(path_);
    if (fd < 0) return;
    ::close(fd_);
    fd_ = fd;
    written_ = fileSize(fd_);
  }

 private:
  int fd_;
  bool owned_;
  std::filesystem::path path_;
  uint64_t maxBytes_;
  int kept_;
  uint64_t written_ = 0;
};

struct State {
  std::mutex mu;
  std::shared_ptr<spdlog::logger> logger;
  bool json = false;
  Level level = Level::Info;
};

State& state() {
  static State* s = [] {
    auto* st = new State();  // never destroyed: logging may happen during exit
    auto sink = std::make_shared<FdSink>(2, false);
    st->logger = std::make_shared<spdlog::logger>("velkor", sink);
    st->logger->set_formatter(std::make_unique<LineFormatter>(false));
    st->logger->set_level(level_enum::info);
    return st;
  }();
  return *s;
}

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::atomic<bool> g_discard{false};

std::shared_ptr<spdlog::logger> current() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.logger;
}

// Creates `dir` and its missing parents with permission bits 0755 (less the
// umask); an existing folder is fine.
void makeDirs(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return;
  ec.clear();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    makeDirs(dir.parent_path(), ec);
    if (ec) return;
  }
  if (const int err = platform::makeFolder(dir, 0755); err != 0) {
    std::error_code ignored;
    if (err != EEXIST || !std::filesystem::is_directory(dir, ignored)) ec = std::error_code(err, std::generic_category());
  }
}

}  // namespace

Level parseLevel(std::string_view name) {
  std::string n;
  for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (n == "panic") return Level::Panic;
  if (n == "fatal") return Level::Fatal;
  if (n == "error") return Level::Error;
  if (n == "warn" || n == "warning") return Level::Warn;
  if (n == "info") return Level::Info;
  if (n == "debug") return Level::Debug;
  if (n == "trace") return Level::Trace;
  return Level::Info;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warn: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "info";
}

std::string formatJSONLine(Level level, std::string_view message, std::string_view time) {
  json::Json j = json::Json::object();
  j["level"] = levelName(level);
  j["msg"] = message;
  j["time"] = time;
  return json::dump(j) + "\n";
}

std::string formatTextLine(Level level, std::string_view message, std::string_view time) {
  std::string out = "time=" + (bareValue(time) ? std::string(time) : quote(time));
  out += " level=";
  out += levelName(level);
  out += " msg=";
  out += bareValue(message) ? std::string(message) : quote(message);
  out += "\n";
  return out;
}

Result<void> InitLogger(bool enabled, const std::string& logPath, const std::string& logFormat,
                        const std::string& logLevel, Console console) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!enabled) {
    s.logger = std::make_shared<spdlog::logger>("velkor", std::make_shared<spdlog::sinks::null_sink_mt>());
    g_discard = true;
    return {};
  }
  g_discard = false;
  s.level = parseLevel(logLevel);
  g_level = static_cast<int>(s.level);
  s.json = logFormat == "json";
  // The new level and format apply to the current outputs at once, also when
  // opening the file fails below.
  s.logger->set_formatter(std::make_unique<LineFormatter>(s.json));
  s.logger->set_level(toSpd(s.level));  // enabled() tells panic from fatal

  std::vector<spdlog::sink_ptr> sinks;
  // A closed console stream gets no entries: a file opened later may take its number.
  const int consoleFd = console == Console::StandardError ? 2 : 1;
  const bool consoleOpen = platform::descriptorOpen(consoleFd);
  sinks.push_back(std::make_shared<FdSink>(consoleOpen ? consoleFd : -1, false));
  if (!logPath.empty()) {
    std::filesystem::path p(logPath);
    std::error_code ec;
    if (p.has_parent_path()) {
      makeDirs(p.parent_path(), ec);
      if (ec) return failWrap("failed to create log directory: ", systemError("mkdir " + p.parent_path().string(), ec));
    }
    int fd = openLogFile(p);
    if (fd < 0) return failWrap("failed to open log file: ", systemError("open " + p.string(), errno));
    sinks.push_back(std::make_shared<FdSink>(fd, true, p));
  }
  auto logger = std::make_shared<spdlog::logger>("velkor", sinks.begin(), sinks.end());
  logger->set_formatter(std::make_unique<LineFormatter>(s.json));
  logger->set_level(toSpd(s.level));
  s.logger = std::move(logger);
  return {};
}

void SetLogRotation(uint64_t maxBytes, int keptFiles) {
  g_maxLogBytes.store(maxBytes == 0 ? kDefaultMaxLogBytes : maxBytes);
  g_keptLogFiles.store(keptFiles < 0 ? 0 : keptFiles);
}

bool enabled(Level level) {
  if (g_discard) return false;
  Level configured = static_cast<Level>(g_level.load());
  if (configured == Level::Panic) return level == Level::Panic;
  return static_cast<int>(level) <= static_cast<int>(configured);
}

void log(Level level, std::string_view message) {
  if (!enabled(level)) return;
  if (level == Level::Panic || level == Level::Fatal) t_severe = level;
  current()->log(toSpd(level), spdlog::string_view_t(message.data(), message.size()));
}

void ShellLogger::Fatal(std::string_view m) {
  log(Level::Fatal, m);
  std::exit(1);
}

std::string DefaultLogPath() {
  auto dir = platform::userConfigDir();
  if (!dir) return (platform::tempDir() / "velkor.log").string();
  return (*dir / "Velkor" / "velkor.log").string();
}

}  // namespace velkor::logger
