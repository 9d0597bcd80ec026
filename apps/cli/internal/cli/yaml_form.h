// What the command line's outputs print of a command's result. The JSON
// output prints the records' JSON form; the YAML output prints every field of
// a record, keyed by the field's name in lower case without separators
// ("installedpath", "downloadurl"), absent values as null, with none of the
// JSON form's omissions. yamlForm builds that second form.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "domain/types.h"
#include "store/config.h"

namespace velkor::cli {

// A command's full result in both encodings the formatters use. Each is
// built only when a formatter asks for it: the table and CSV outputs need
// neither, and for a listing of hundreds of addons building a form costs as
// much as reading the addons.
struct PrintData {
  std::function<json::Json()> json;  // JSON form (the records' own keys)
  std::function<json::Json()> yaml;  // YAML form (every field, lower-case field names)
};

json::Json yamlForm(const domain::AddonDependency& v);
json::Json yamlForm(const domain::AddonScreenshot& v);
json::Json yamlForm(const domain::AddonMetadata& v);
json::Json yamlForm(const domain::LoadMetrics& v);
json::Json yamlForm(const domain::Addon& v);
json::Json yamlForm(const domain::Category& v);
json::Json yamlForm(const domain::ProviderInfo& v);
json::Json yamlForm(const store::Context& v);
inline json::Json yamlForm(const std::string& v) { return v; }
inline json::Json yamlForm(const char* v) { return std::string(v); }
inline json::Json yamlForm(const json::Json& v) { return v; }
template <class T>
  requires std::is_arithmetic_v<T>
json::Json yamlForm(T v) {
  return v;
}
template <class T>
json::Json yamlForm(const std::vector<T>& v);
template <class T>
json::Json yamlForm(const std::optional<T>& v);
template <class V>
json::Json yamlForm(const std::map<std::string, V>& v);

// Records without a form of their own: their JSON form with the separators
// taken out of the keys and the keys lower-cased. Fields the JSON form leaves
// out stay out, so give every record the CLI prints its own overload.
json::Json yamlKeysFromJson(const json::Json& j);
template <class T>
  requires(!std::is_arithmetic_v<T>) && requires(const T& v) { json::Json(v); }
json::Json yamlForm(const T& v) {
  return yamlKeysFromJson(json::Json(v));
}

template <class T>
json::Json yamlForm(const std::vector<T>& v) {
  json::Json out = json::Json::array();
  for (const auto& item : v) out.push_back(yamlForm(item));
  return out;
}
template <class T>
json::Json yamlForm(const std::optional<T>& v) {
  if (!v) return nullptr;
  return yamlForm(*v);
}
// Map keys are data (context names, ...) and are kept as they are.
template <class V>
json::Json yamlForm(const std::map<std::string, V>& v) {
  json::Json out = json::Json::object();
  for (const auto& [k, item] : v) out[k] = yamlForm(item);
  return out;
}

// The forms of `v`, which they refer to: print in the statement that makes
// them, while `v` exists.
template <class T>
PrintData printData(const T& v) {
  return PrintData{[&v] { return json::Json(v); }, [&v] { return yamlForm(v); }};
}

}  // namespace velkor::cli
