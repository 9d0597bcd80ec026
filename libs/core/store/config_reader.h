// The process-wide configuration reader. It layers, from weakest to
// strongest: the value of a bound command-line flag the user did not give,
// reader defaults, the JSON file, environment variables "VELKOR_<KEY>" and a
// bound flag the user gave. Keys are the configuration file's keys, matched
// without regard to letter case; nested keys are joined with ".".
//
// The environment is consulted for every key the reader knows (present in the
// file, given a default or bound to a flag): VELKOR_ followed by the key in
// upper case with ".", "-" replaced by "_" (VELKOR_THEME,
// VELKOR_S3_CONFIG_BUCKET, VELKOR_LOG_PATH). Texts from the environment and
// from flags are converted leniently to the numbers and flags the
// configuration expects ("true", "1").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velkor::store {

// Binds a command-line flag to a configuration key. `value` is the flag's
// text (its default when the user did not give it); `changed` tells whether
// the user gave it on this command line. Call after parsing the command line
// and before reading values; binding a key again replaces the binding.
void BindFlag(const std::string& key, const std::string& value, bool changed);
inline void BindFlag(const std::string& key, const char* value, bool changed) {
  BindFlag(key, std::string(value), changed);
}
inline void BindFlag(const std::string& key, bool value, bool changed) {
  BindFlag(key, std::string(value ? "true" : "false"), changed);
}

// Values of one key after layering, from the file last read by
// InitConfigReader or GetConfig. Absent when no layer has the key (or, for
// the typed forms, when it cannot be converted).
std::optional<std::string> ConfigString(const std::string& key);
std::optional<bool> ConfigBool(const std::string& key);
std::optional<int64_t> ConfigInt(const std::string& key);

// Where a damaged configuration file was moved before it was first saved
// over ("config.json.corrupt-<YYYYMMDD_HHMMSS>"). Returns the path once per
// move; later calls return nothing until another file is moved aside.
std::optional<std::filesystem::path> TakeCorruptConfigNotice();

}  // namespace velkor::store
