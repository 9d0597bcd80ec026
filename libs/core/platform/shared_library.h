// Shared libraries opened on first use instead of linked (Linux).
//
// Every library a program is linked with is loaded, relocated and its
// symbols bound at each start, before main runs, whether the command that
// was asked for uses it or not. The core therefore opens the large libraries
// only few commands need (libcurl, libcrypto, libzip, libsecret) when one of
// their functions is first called. Each user keeps a table of function
// pointers whose types are taken from the library's own header
// (decltype(&function)), so the compiler checks every call against the
// library's declarations, and a library or function that is missing shows
// as a null table at the time of use, never as a failed start.
#pragma once

#include <dlfcn.h>

namespace velkor::platform {

// One opened library. It is never closed: the functions taken from it stay
// valid for the rest of the run.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

  // Sets `fn` to the function `name` of the library or of a library it
  // depends on (null when there is none) and returns *this, so that a table
  // is filled in one expression.
  template <class Fn>
  SharedLibrary& bind(Fn*& fn, const char* name) {
    fn = handle_ != nullptr ? reinterpret_cast<Fn*>(::dlsym(handle_, name)) : nullptr;
    if (fn == nullptr) complete_ = false;
    return *this;
  }

  // True when the library was opened and every bind() found its function.
  bool complete() const { return handle_ != nullptr && complete_; }

 private:
  void* handle_;
  bool complete_ = true;
};

// The table `Api` of the library `soname`, filled by `bindAll(library, table)`
// on the first call and kept for the rest of the run (the first call is
// thread-safe); null when the library or one of the functions is missing.
// Each call site passes its own lambda and so has a table of its own.
template <class Api, class BindAll>
const Api* loadOnce(const char* soname, BindAll bindAll) {
  static const Api* const loaded = [&]() -> const Api* {
    static Api api;
    SharedLibrary lib(soname);
    bindAll(lib, api);
    return lib.complete() ? &api : nullptr;
  }();
  return loaded;
}

}  // namespace velkor::platform
