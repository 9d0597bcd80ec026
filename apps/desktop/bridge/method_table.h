// The bridge between the page and the backend: one table of bound methods
// (name -> handler) and one dispatch function. Both shells call only
// Dispatch / HandleRequest; handlers are grouped by area in files of their
// own, each exposing one Register<Area>Methods(MethodTable&) that the list in
// methods.cpp calls.
//
// A handler gets the App (the owner of every core object) and the call's
// positional arguments, and returns the JSON result (null for methods
// without one) or an error whose text the page shows.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velkor::desktop {

class App;

using json::Json;

// The positional arguments of one call, with checked accessors whose errors
// name the method and the argument (counted from 1):
// "SetAddonEnabled: argument 2 must be a boolean".
class Args {
 public:
  Args(std::string method, const Json& values) : method_(std::move(method)), values_(values) {}

  const std::string& method() const { return method_; }
  size_t size() const { return values_.size(); }
  // Whether argument i (from 0) was given and is not null.
  bool has(size_t i) const { return i < values_.size() && !values_[i].is_null(); }
  // The raw value of argument i (null when not given).
  const Json& at(size_t i) const;

  Result<std::string> string(size_t i) const;
  Result<bool> boolean(size_t i) const;
  Result<int64_t> integer(size_t i) const;
  // A list of texts; null gives an absent list.
  Result<std::optional<std::vector<std::string>>> strings(size_t i) const;
  // A text that may be left out or null (the typed path of the dialogs).
  Result<std::optional<std::string>> optionalString(size_t i) const;
  // Any record with a from_json: "<method>: argument <n> must be <what>: <why>".
  template <class T>
  Result<T> record(size_t i, const char* what) const {
    const Json& v = at(i);
    if (!v.is_object()) return fail(argError(i, what));
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return fail(Error(argError(i, what).message() + ": " + e.what(), ErrorKind::InvalidArgument));
    }
  }

  // "<method>: argument <n> must be <what>"
  Error argError(size_t i, std::string_view what) const;

 private:
  std::string method_;
  const Json& values_;
};

using Handler = std::function<Result<Json>(App& app, const Args& args)>;

class MethodTable {
 public:
  // Adds a method taking between minArgs and maxArgs positional arguments.
  // Adding a name twice is a programming error and aborts at start.
  void add(const std::string& name, size_t minArgs, size_t maxArgs, Handler handler);
  void add(const std::string& name, size_t argCount, Handler handler) {
    add(name, argCount, argCount, std::move(handler));
  }

  bool contains(const std::string& name) const { return methods_.contains(name); }
  std::vector<std::string> names() const;

  // Runs the method: "unknown method: <name>"; a wrong number of arguments
  // gives "<name>: expected <n> argument(s), got <m>"; the handler's result
  // otherwise. A handler that throws answers "<name>: internal error: ...".
  Result<Json> Dispatch(App& app, const std::string& method, const Json& args) const;

 private:
  struct Entry {
    size_t minArgs;
    size_t maxArgs;
    Handler handler;
  };
  std::map<std::string, Entry> methods_;
};

// The table with every bound method of the program (built once).
const MethodTable& Methods();

// Dispatch over the program's table.
Result<Json> Dispatch(App& app, const std::string& method, const Json& args);

// One request of the page, {"id","method","args"}, answered by
// {"id","result"} or {"id","error"}. `malformed` is set (and the reply is
// {"id","error"}) when the request itself is not a valid call.
Json HandleRequest(const MethodTable& table, App& app, const Json& request, bool* malformed = nullptr);

// JSON text for the page: invalid UTF-8 (from file names) is replaced, not thrown.
std::string dumpJSON(const Json& value);

}  // namespace velkor::desktop
