// Time helpers: milliseconds since the Unix epoch and RFC 3339 texts with the
// local zone offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velkor {

using SystemClock = std::chrono::system_clock;

int64_t nowMillis();
int64_t toMillis(SystemClock::time_point t);
SystemClock::time_point fromMillis(int64_t ms);

// "2026-12-18T10:48:34+01:00"; "Z" stands for a zero offset.
std::string formatRFC3339Local(SystemClock::time_point t);
// The same in UTC ("2026-12-18T09:48:34Z").
std::string formatRFC3339UTC(SystemClock::time_point t);
// "20261218_104834" in local time, for file names.
std::string formatCompactLocal(SystemClock::time_point t);

}  // namespace velkor
