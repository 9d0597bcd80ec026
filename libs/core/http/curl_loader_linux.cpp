// libcurl, opened on first use. libcurl and the libraries below it (TLS,
// HTTP/2, IDN, Kerberos, LDAP, SSH, ...) are some thirty shared objects whose
// loading and symbol binding cost every start of the programs more time than
// most commands take, while many commands never make a request. So the core
// does not link libcurl: it defines the few curl functions the HTTP client
// calls, and each one forwards to the real function, which is looked up in
// libcurl.so.4 the first time any of them runs. The declarations come from
// curl.h, so the compiler checks every signature against the library's.
//
// When libcurl cannot be opened, curl_easy_init returns null and
// curl_global_init an error, which the client reports as a failed request.
#include <curl/curl.h>

#include <cstdarg>

#include "platform/shared_library.h"

namespace {

struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_reset) easyReset = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// Null when the library or one of its functions is missing.
const CurlApi* api() {
  return velkor::platform::loadOnce<CurlApi>("libcurl.so.4", [](velkor::platform::SharedLibrary& lib, CurlApi& a) {
    lib.bind(a.globalInit, "curl_global_init")
        .bind(a.easyInit, "curl_easy_init")
        .bind(a.easyCleanup, "curl_easy_cleanup")
        .bind(a.easyReset, "curl_easy_reset")
        .bind(a.easyPerform, "curl_easy_perform")
        .bind(a.easySetopt, "curl_easy_setopt")
        .bind(a.easyGetinfo, "curl_easy_getinfo")
        .bind(a.easyStrerror, "curl_easy_strerror")
        .bind(a.slistAppend, "curl_slist_append")
        .bind(a.slistFreeAll, "curl_slist_free_all");
  });
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const CurlApi* a = api();
  return a != nullptr ? a->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const CurlApi* a = api();
  return a != nullptr ? a->easyInit() : nullptr;
}

// The next three are only ever given a handle that curl_easy_init made, so
// the library is loaded when they run.
void curl_easy_cleanup(CURL* curl) {
  if (const CurlApi* a = api()) a->easyCleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (const CurlApi* a = api()) a->easyReset(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  const CurlApi* a = api();
  return a != nullptr ? a->easyPerform(curl) : CURLE_FAILED_INIT;
}

// The option number tells the type of the one argument that follows, as in
// libcurl itself: long, object pointer, function pointer, curl_off_t or blob.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const int o = static_cast<int>(option);
  if (o < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easySetopt(curl, option, va_arg(ap, long));
  } else if (o < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a->easySetopt(curl, option, va_arg(ap, void*));
  } else if (o < CURLOPTTYPE_OFF_T) {
    rc = a->easySetopt(curl, option, va_arg(ap, void (*)()));
  } else if (o < CURLOPTTYPE_BLOB) {
    rc = a->easySetopt(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = a->easySetopt(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const CurlApi* a = api();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = a->easyGetinfo(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlApi* a = api();
  return a != nullptr ? a->easyStrerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  const CurlApi* a = api();
  return a != nullptr ? a->slistAppend(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const CurlApi* a = api()) a->slistFreeAll(list);
}

}  // extern "C"
