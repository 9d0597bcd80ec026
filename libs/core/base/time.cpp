#include "base/time.h"

#include <fmt/format.h>

#include <ctime>

namespace velkor {

int64_t nowMillis() { return toMillis(SystemClock::now()); }

int64_t toMillis(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemClock::time_point fromMillis(int64_t ms) {
  return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(std::chrono::milliseconds(ms)));
}

namespace {
std::string formatTm(const std::tm& tm, long offsetSeconds) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (offsetSeconds == 0) return out + "Z";
  char sign = offsetSeconds < 0 ? '-' : '+';
  long a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return out + fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}
}  // namespace

std::string formatRFC3339Local(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return formatTm(tm, tm.tm_gmtoff);
}

std::string formatRFC3339UTC(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return formatTm(tm, 0);
}

std::string formatCompactLocal(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace velkor
