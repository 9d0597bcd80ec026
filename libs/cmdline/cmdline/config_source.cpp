/*
 * Gives the command line two interchangeable ways to look up a key: one resolves it from its own
 * map and the process environment, the other forwards to the store's reader and keeps only a
 * record of which keys were set explicitly. Options reach either through bindOptions after
 * parsing, so a lookup made earlier misses them.
 */
#include "cmdline/config_source.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>

#include "store/config_reader.h"
#include "store/store.h"

namespace velkor::cmdline {

std::string envName(const std::string& key) {
  std::string name = "VELKOR_";
  for (char c : key) {
    if (c == '.' || c == '-') {
      name += '_';
    } else {
      // The cast matters: std::toupper is undefined for negative values, which a plain char can
      // hold.
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return name;
}

std::optional<bool> parseFlagValue(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "1" || t == "t" || t == "true") return true;
  if (t == "0" || t == "f" || t == "false") return false;
  return std::nullopt;
}

Result<void> EnvConfigSource::init() { return {}; }

void EnvConfigSource::bindFlag(const std::string& key, const std::string& value, bool changed) {
  flags_[key] = Flag{value, changed};
}

// An environment variable that exists but is empty still counts as a value and hides the option's
// default.
std::optional<std::string> EnvConfigSource::getString(const std::string& key) const {
  auto it = flags_.find(key);
  if (it != flags_.end() && it->second.changed) return it->second.value;
  if (const char* env = std::getenv(envName(key).c_str())) return std::string(env);
  if (it != flags_.end()) return it->second.value;
  return std::nullopt;
}

// The layer is chosen before the text is parsed, so "yes" in the environment gives no value even
// when the option's default is "true".
std::optional<bool> EnvConfigSource::getBool(const std::string& key) const {
  auto v = getString(key);
  if (!v) return std::nullopt;
  return parseFlagValue(*v);
}

bool EnvConfigSource::isSet(const std::string& key) const {
  auto it = flags_.find(key);
  if (it != flags_.end() && it->second.changed) return true;
  return std::getenv(envName(key).c_str()) != nullptr;
}

Result<void> StoreConfigSource::init() { return store::InitConfigReader(); }

void StoreConfigSource::bindFlag(const std::string& key, const std::string& value, bool changed) {
  // Whether another layer than the option's default has the key: bind a
  // marker as the weakest value and see whether it comes back.
  static const std::string marker = "\x01velkor: not set\x01";
  // The probe must come before the final bind below, which puts the real value in the marker's
  // place.
  bool set = changed;
  if (!set) {
    store::BindFlag(key, marker, false);
    auto seen = store::ConfigString(key);
    set = seen.has_value() && *seen != marker;
  }
  explicit_[key] = set;
  store::BindFlag(key, value, changed);
}

std::optional<std::string> StoreConfigSource::getString(const std::string& key) const {
  return store::ConfigString(key);
}

std::optional<bool> StoreConfigSource::getBool(const std::string& key) const { return store::ConfigBool(key); }

bool StoreConfigSource::isSet(const std::string& key) const {
  auto it = explicit_.find(key);
  return it != explicit_.end() && it->second;
}

std::unique_ptr<ConfigSource> defaultConfigSource() { return std::make_unique<StoreConfigSource>(); }

void bindOptions(ConfigSource& config, const CLI::App& app, const std::vector<BoundOption>& options) {
  for (const BoundOption& o : options) {
    // An option name that the app does not declare gives null and is bound as not given.
    const CLI::Option* opt = app.get_option_no_throw(o.option);
    config.bindFlag(o.key, o.value, opt != nullptr && opt->count() > 0);
  }
}

}  // namespace velkor::cmdline
