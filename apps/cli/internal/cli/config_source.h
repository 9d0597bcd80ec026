// The command line's view of the configuration reader. initConfig binds every
// global option to the configuration key of the same name through it, and
// the commands read values back through it, so an option, an environment
// variable "VELKOR_<KEY>" or the configuration file can set each one.
//
// The process-wide reader itself belongs to the store; this interface names
// the few calls the command line needs, so that the program frame does not
// depend on how the reader is built.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace velkor::cli {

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

// The store's process-wide configuration reader (file, environment, flags),
// available once the store's reader is part of the core library.
#if __has_include("store/config_reader.h")
#define VELKOR_CLI_HAVE_STORE_READER 1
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
#endif

// The store's reader when it is available, else EnvConfigSource.
std::unique_ptr<ConfigSource> defaultConfigSource();

}  // namespace velkor::cli
