// Time helpers: milliseconds since the Unix epoch and RFC 3339 texts with the
// local zone offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor {

using SystemClock = std::chrono::system_clock;

int64_t nowMillis();
int64_t toMillis(SystemClock::time_point t);
SystemClock::time_point fromMillis(int64_t ms);

// "2026-12-18T10:48:34+01:00"; "Z" stands for a zero offset.
std::string formatRFC3339Local(SystemClock::time_point t);
// The same in UTC ("2026-12-18T09:48:34Z").
std::string formatRFC3339UTC(SystemClock::time_point t);
// RFC 3339 in local time with the fractional seconds that are not zero
// ("2026-12-18T10:48:34.123+01:00", "2026-12-18T09:48:34Z").
std::string formatRFC3339Nano(SystemClock::time_point t);
// Reads "2026-01-14T09:30:05Z", "2026-01-14T10:30:05.123+01:00" (any offset,
// up to nanoseconds; more digits are ignored). Error: "invalid RFC 3339 time: "<text>"".
Result<SystemClock::time_point> parseRFC3339(std::string_view text);
// "20261218_104834" in local time, for file names.
std::string formatCompactLocal(SystemClock::time_point t);

}  // namespace velkor
