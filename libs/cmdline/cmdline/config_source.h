// The command line's view of the configuration reader, shared by both
// programs. Each program binds its options to the configuration keys of the
// same names through it, and reads the values back through it, so an option,
// an environment variable "VELKOR_<KEY>" or the configuration file can set
// each one.
//
// The process-wide reader itself belongs to the store; this interface names
// the few calls a command line needs, so that a program frame does not
// depend on how the reader is built.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace CLI {
class App;
}

namespace velkor::cmdline {

class ConfigSource {
 public:
  virtual ~ConfigSource() = default;

  // Sets up the reader (file location, environment overrides, defaults).
  virtual Result<void> init() = 0;
  // Binds an option to a key: `value` is the option's text (its default when
  // the user did not give it), `changed` whether the user gave it.
  virtual void bindFlag(const std::string& key, const std::string& value, bool changed) = 0;
  // The layered value of a key; absent when no layer has it (or, for the
  // flag form, when the text is not a flag value).
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  virtual std::optional<bool> getBool(const std::string& key) const = 0;
  // True when the key was given explicitly: by its option, its environment
  // variable or the configuration file (an option's default does not count).
  virtual bool isSet(const std::string& key) const = 0;
};

// Environment variable of a key: "VELKOR_" + the key in upper case with "."
// and "-" replaced by "_" ("log-level" -> "VELKOR_LOG_LEVEL").
std::string envName(const std::string& key);

// Lenient flag values: "1", "t", "true", "0", "f", "false" in any letter case.
std::optional<bool> parseFlagValue(const std::string& text);

// The reader used until the store's configuration reader is wired in: bound
// options given by the user, then environment variables, then the options'
// defaults. The configuration file is not consulted.
class EnvConfigSource : public ConfigSource {
 public:
  Result<void> init() override;
  void bindFlag(const std::string& key, const std::string& value, bool changed) override;
  std::optional<std::string> getString(const std::string& key) const override;
  std::optional<bool> getBool(const std::string& key) const override;
  bool isSet(const std::string& key) const override;

 private:
  struct Flag {
    std::string value;
    bool changed = false;
  };
  std::map<std::string, Flag> flags_;
};

// The store's process-wide configuration reader (file, environment, flags).
class StoreConfigSource : public ConfigSource {
 public:
  Result<void> init() override;  // InitConfigReader
  void bindFlag(const std::string& key, const std::string& value, bool changed) override;
  std::optional<std::string> getString(const std::string& key) const override;
  std::optional<bool> getBool(const std::string& key) const override;
  bool isSet(const std::string& key) const override;

 private:
  // Per bound key: set explicitly (given on the command line, or present in
  // the configuration file, a default or the environment).
  std::map<std::string, bool> explicit_;
};

// The store's reader.
std::unique_ptr<ConfigSource> defaultConfigSource();

// One option of a parsed command line bound to its configuration key.
struct BoundOption {
  std::string key;     // "log-level"
  std::string option;  // the option's name as declared: "--log-level"
  std::string value;   // its text after parsing (its default when not given; "true"/"false" for flags)
};

// Binds each option to its key; an option counts as given when it appeared
// on the parsed command line of `app`.
void bindOptions(ConfigSource& config, const CLI::App& app, const std::vector<BoundOption>& options);

// "true" or "false", the text form of a flag value for bindOptions.
inline std::string flagText(bool v) { return v ? "true" : "false"; }

}  // namespace velkor::cmdline
