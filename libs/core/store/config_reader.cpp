#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/fs.h"
#include "base/unicode.h"
#include "store/config_reader.h"
#include "store/reader.h"

namespace velkor::store {

namespace detail {

using json::Json;

namespace {

// Returns at least one part, even for an empty key, which is what lets setPath call parts.back().
// For "s3_config.bucket" the dot is at 9, giving "s3_config", and the search resumes at 10 for
// "bucket".
std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Creates missing levels on the way down. A value in the way that is not an object is replaced by
// one: setting "a.b" in {"a": 5} gives {"a": {"b": ...}} and the 5 is gone.
void setPath(Json& root, const std::string& dottedKey, Json value) {
  Json* cur = &root;
  auto parts = splitKey(dottedKey);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!cur->is_object()) *cur = Json::object();
    cur = &(*cur)[parts[i]];
  }
  if (!cur->is_object()) *cur = Json::object();
  (*cur)[parts.back()] = std::move(value);
}

// Dotted names of every value that is not a non-empty object.
void leafKeys(const Json& j, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& [k, v] : j.items()) {
    std::string key = prefix.empty() ? k : prefix + "." + k;
    if (v.is_object() && !v.empty()) {
      leafKeys(v, key, out);
    } else if (!v.is_object()) {
      // Arrays and nulls count as leaves. An empty object contributes no name, so it offers
      // nothing for an environment variable to override.
      out.insert(key);
    }
  }
}

// Values in src win. Only two objects are merged key by key; arrays are replaced whole, and a null
// replaces too, so "theme": null in the file hides the default theme.
void mergeInto(Json& dst, const Json& src) {
  for (const auto& [k, v] : src.items()) {
    if (v.is_object() && dst.contains(k) && dst[k].is_object()) {
      mergeInto(dst[k], v);
    } else {
      dst[k] = v;
    }
  }
}

}  // namespace

namespace {
Json foldKeysAt(const Json& j, int depth) {
  // Trees come from json::parse, which refuses anything deeper than
  // kMaxDepth; the guard keeps the recursion bounded for any other tree too.
  if (depth >= json::kMaxDepth) return Json();
  if (j.is_object()) {
    Json out = Json::object();
    // Names that differ only in case collapse into one, and the later value wins. Folding also
    // reaches map keys such as context names, so "Live" is "live" in this tree.
    for (const auto& [k, v] : j.items()) out[unicode::toLower(k)] = foldKeysAt(v, depth + 1);
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(foldKeysAt(v, depth + 1));
    return out;
  }
  return j;
}
}  // namespace

Json foldKeys(const Json& j) { return foldKeysAt(j, 0); }

// The pointer refers into root and is good only while root lives unchanged. Returns nullptr when a
// part is missing or when a value on the way is not an object.
const Json* findPath(const Json& root, const std::string& dottedKey) {
  const Json* cur = &root;
  for (const auto& part : splitKey(unicode::toLower(dottedKey))) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// Not reversible: "log.path", "log-path" and "log_path" all give VELKOR_LOG_PATH. That is why
// merged goes from known keys to variable names and not the other way. Only ASCII letters are
// raised, whatever the locale.
std::string envName(const std::string& dottedKey) {
  std::string out = "VELKOR_";
  for (char c : dottedKey) {
    if (c == '.' || c == '-') {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  return out;
}

Reader& Reader::instance() {
  static Reader r;
  return r;
}

// The defaults are in place from the start so that a store used without
// InitConfigReader (tests, tools) reads the same values.
Reader::Reader() { setStandardDefaults(); }

void Reader::setStandardDefaults() {
  setDefault("active_backend", "esoui");
  setDefault("version", "1.0");
  setDefault("theme", "system");
  setDefault("queue_concurrent_downloads", 3);
  setDefault("queue_concurrent_update_checks", 3);
  setDefault("queue_concurrent_auto_links", 3);
  setDefault("queue_update_check_delay_ms", 1000);
}

void Reader::setDefault(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  setPath(defaults_, unicode::toLower(key), std::move(value));
}

// Takes effect at the next readFile without a path; until then configFile keeps naming the file
// last tried, if there was one.
void Reader::setSearchDir(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  searchDir_ = dir;
}

void Reader::bindFlag(const std::string& key, std::string value, bool changed) {
  std::lock_guard lock(mu_);
  flags_[unicode::toLower(key)] = Flag{std::move(value), changed};
}

// A failed read still installs an empty file layer, so values from an earlier file do not linger
// beside the error. The path is recorded before reading, so configFile names it even then. The
// lock is released during reading and parsing to keep lookups from waiting on the disk.
Result<void> Reader::readFile(const std::filesystem::path& file) {
  std::filesystem::path path;
  {
    std::lock_guard lock(mu_);
    path = file.empty() ? searchDir_ / "config.json" : file;
    lastFile_ = path;
  }
  Json tree = Json::object();
  Result<void> outcome;
  auto text = fs::readFile(path, fs::kMaxConfigFile);
  if (!text) {
    outcome = fail(text.error());
  } else if (auto parsed = json::parse(*text); !parsed) {
    outcome = failWrap("while parsing config: ", parsed.error(), ErrorKind::Parse);
  } else if (!parsed->is_object()) {
    outcome = fail("while parsing config: the file does not hold a JSON object", ErrorKind::Parse);
  } else {
    tree = foldKeys(*parsed);
  }
  std::lock_guard lock(mu_);
  file_ = std::move(tree);
  return outcome;
}

// With "system" as default theme, "dark" in the file and VELKOR_THEME=light, the result is
// "light", unless the user gave a theme flag.
Json Reader::merged() const {
  std::lock_guard lock(mu_);
  // Flag values the user did not give are the weakest layer.
  Json out = Json::object();
  for (const auto& [key, flag] : flags_) {
    if (!flag.changed) setPath(out, key, flag.value);
  }
  mergeInto(out, defaults_);
  mergeInto(out, file_);
  std::set<std::string> keys;
  leafKeys(defaults_, "", keys);
  leafKeys(file_, "", keys);
  for (const auto& [key, flag] : flags_) keys.insert(key);
  for (const auto& key : keys) {
    const char* v = std::getenv(envName(key).c_str());
    // A variable that is set but empty still overrides the layers below; ConfigBool then reads it
    // as false and ConfigInt as 0.
    if (v != nullptr) setPath(out, key, std::string(v));
  }
  for (const auto& [key, flag] : flags_) {
    if (flag.changed) setPath(out, key, flag.value);
  }
  return out;
}

std::filesystem::path Reader::configFile() const {
  std::lock_guard lock(mu_);
  return lastFile_.empty() ? searchDir_ / "config.json" : lastFile_;
}

}  // namespace detail

void BindFlag(const std::string& key, const std::string& value, bool changed) {
  detail::Reader::instance().bindFlag(key, value, changed);
}

std::optional<std::string> ConfigString(const std::string& key) {
  auto all = detail::Reader::instance().merged();
  const json::Json* v = detail::findPath(all, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
  return json::dump(*v);
}

// Numbers are true unless zero. Text must match one of the listed spellings exactly, so "yes"
// gives no value, not false.
std::optional<bool> ConfigBool(const std::string& key) {
  auto all = detail::Reader::instance().merged();
  const json::Json* v = detail::findPath(all, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s.empty() || s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  }
  return std::nullopt;
}

std::optional<int64_t> ConfigInt(const std::string& key) {
  auto all = detail::Reader::instance().merged();
  const json::Json* v = detail::findPath(all, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number()) {
    // A fraction is cut to its whole part; a value no 64-bit integer holds
    // (1e300, NaN, 2^64 - 1) counts as unset, so the setting's default applies.
    if (!json::integerHolds<int64_t>(*v)) return std::nullopt;
    return v->get<int64_t>();
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    if (s.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 0);
    if (errno == 0 && end != nullptr && *end == '\0') return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

}  // namespace velkor::store
