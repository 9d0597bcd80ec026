// Internals of the process-wide configuration reader (see config_reader.h),
// shared by the configuration code of the store.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace velkor::store::detail {

class Reader {
 public:
  static Reader& instance();

  // Installs the reader defaults of the configuration.
  void setStandardDefaults();
  void setDefault(const std::string& key, json::Json value);
  void setSearchDir(const std::filesystem::path& dir);
  void bindFlag(const std::string& key, std::string value, bool changed);

  // Reads the file (the search folder's "config.json" when `file` is empty)
  // into the file layer. A missing file gives an error of kind NotFound and
  // an empty file layer; a damaged one (malformed, nested too deep, too big,
  // not a regular file) an error and an empty file layer.
  Result<void> readFile(const std::filesystem::path& file = {});

  // Every layer merged: defaults, file, environment, flags.
  json::Json merged() const;
  std::filesystem::path configFile() const;

 private:
  Reader();
  mutable std::mutex mu_;
  json::Json defaults_ = json::Json::object();
  json::Json file_ = json::Json::object();
  std::filesystem::path searchDir_;
  std::filesystem::path lastFile_;
  struct Flag {
    std::string value;
    bool changed = false;
  };
  std::map<std::string, Flag> flags_;
};

// Lower-cases every object key, at every depth (values nested deeper than
// json::kMaxDepth, which no parsed tree has, become null).
json::Json foldKeys(const json::Json& j);
// Looks up a dotted key; nullptr when absent.
const json::Json* findPath(const json::Json& root, const std::string& dottedKey);
// Environment variable name for a key: "VELKOR_" + upper case, "." "-" -> "_".
std::string envName(const std::string& dottedKey);

}  // namespace velkor::store::detail
