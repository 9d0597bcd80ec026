/*
 * Converts between clock time points, millisecond counts and date texts. The text formatters turn
 * the time point into a time_t and let the platform layer break it down into a std::tm; the RFC
 * 3339 ones then share one layout helper. The parser does not use the platform layer: it checks
 * fixed character positions, then the optional fraction, then the zone, and computes the UTC
 * instant with chrono's calendar types. No state is kept between calls.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/files.h"

namespace velkor {

int64_t nowMillis() { return toMillis(SystemClock::now()); }

int64_t toMillis(SystemClock::time_point t) {
  // duration_cast cuts toward zero, so 1.5 ms gives 1 and a time 1.5 ms before the epoch gives -1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemClock::time_point fromMillis(int64_t ms) {
  return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(std::chrono::milliseconds(ms)));
}

namespace {
std::string formatTm(const std::tm& tm, long offsetSeconds) {
  // std::tm counts years from 1900 and months from 0: 126 and 11 print as 2026-12.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (offsetSeconds == 0) return out + "Z";
  char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is split off so that division and remainder work on a positive number: -12600 becomes
  // "-", 3 hours and 1800 / 60 = 30 minutes, "-03:30".
  long a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return out + fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}
}  // namespace

std::string formatRFC3339Local(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  long offset = 0;
  platform::localTime(tt, tm, offset);
  return formatTm(tm, offset);
}

std::string formatRFC3339UTC(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  platform::utcTime(tt, tm);
  return formatTm(tm, 0);
}

std::string formatRFC3339Nano(SystemClock::time_point t) {
  // floor goes toward the past even before the epoch, which keeps nanos in 0..999999999: -0.25 s
  // splits into -1 s and 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = SystemClock::to_time_t(SystemClock::time_point(secs));
  std::tm tm{};
  long offset = 0;
  platform::localTime(tt, tm, offset);
  std::string out = formatTm(tm, offset);
  if (nanos == 0) return out;
  // Padding to nine digits keeps the leading zeros: 5000000 ns gives "005000000", trimmed to
  // "005". The zero case has returned already, so the trimming stops at a digit.
  std::string frac = fmt::format("{:09}", nanos);
  while (frac.back() == '0') frac.pop_back();
  // The fraction goes between the seconds and the zone.
  size_t zone = out.find_first_of("Z+-", 19);
  return out.insert(zone, "." + frac);
}

namespace {
// Reads `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

Result<SystemClock::time_point> parseRFC3339(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("invalid RFC 3339 time: \"{}\"", s), ErrorKind::Parse); };
  int y, mo, d, h, mi, se;
  // 19 characters of date and time plus at least one for the zone. The size test comes first, so
  // the indexing after it stays inside the text.
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return bad();
  }
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Second 60 is let through for leap seconds and rolls over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return bad();
  // The clock counts nanoseconds in 64 bits: years 1678 to 2261.
  if (y < 1678 || y > 2261) return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100000000 ns and each further one a tenth of that, so ".123" gives
    // 123000000. After nine digits the scale is 0 and more digits add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int64_t offset = 0;
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return bad();
    // The offset is subtracted below because a "+" zone is ahead of UTC: "10:30:05+01:00" has
    // offset 3600 and becomes 09:30:05 UTC.
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  auto utc = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
             std::chrono::seconds(se) - std::chrono::seconds(offset);
  return SystemClock::time_point(
      std::chrono::duration_cast<SystemClock::duration>(utc.time_since_epoch() + std::chrono::nanoseconds(nanos)));
}

std::string formatCompactLocal(SystemClock::time_point t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  long offset = 0;
  platform::localTime(tt, tm, offset);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace velkor
