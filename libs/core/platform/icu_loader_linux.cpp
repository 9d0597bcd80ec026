// ICU's character properties, opened on first use. libicuuc is a C++ library
// and brings libstdc++ with it, so linking it would load and bind the C++
// runtime at every start even of a program that links that runtime
// statically (velkor-cli); the core calls only a few of its C functions, for
// case folding and text widths. As for libcurl (http/curl_loader_linux.cpp),
// the core defines those functions and each forwards to the real one in
// libicuuc.so.<major>. uchar.h declares them and renames them to their
// versioned names (u_foldCase -> u_foldCase_72), which are also the names
// looked up.
//
// Without the library the functions answer for ASCII only: case changes and
// white space of ASCII letters, every other character unassigned and of
// neutral width. Nothing is refused; names outside ASCII are then compared
// as they are.
#include <unicode/uchar.h>

#include "platform/shared_library.h"

#define VELKOR_ICU_TEXT(x) #x
#define VELKOR_ICU_NAME(x) VELKOR_ICU_TEXT(x)

namespace {

struct IcuApi {
  decltype(&u_charType) charType = nullptr;
  decltype(&u_getIntPropertyValue) getIntPropertyValue = nullptr;
  decltype(&u_isupper) isUpper = nullptr;
  decltype(&u_isUWhiteSpace) isWhiteSpace = nullptr;
  decltype(&u_tolower) toLower = nullptr;
  decltype(&u_foldCase) foldCase = nullptr;
};

const IcuApi* api() {
  static constexpr const char* soname = "libicuuc.so." VELKOR_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);
  return velkor::platform::loadOnce<IcuApi>(soname, [](velkor::platform::SharedLibrary& lib, IcuApi& a) {
    lib.bind(a.charType, VELKOR_ICU_NAME(u_charType))
        .bind(a.getIntPropertyValue, VELKOR_ICU_NAME(u_getIntPropertyValue))
        .bind(a.isUpper, VELKOR_ICU_NAME(u_isupper))
        .bind(a.isWhiteSpace, VELKOR_ICU_NAME(u_isUWhiteSpace))
        .bind(a.toLower, VELKOR_ICU_NAME(u_tolower))
        .bind(a.foldCase, VELKOR_ICU_NAME(u_foldCase));
  });
}

bool asciiUpper(UChar32 c) { return c >= 'A' && c <= 'Z'; }
UChar32 asciiLower(UChar32 c) { return asciiUpper(c) ? c + ('a' - 'A') : c; }

}  // namespace

extern "C" {

int8_t u_charType(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->charType(c) : static_cast<int8_t>(U_UNASSIGNED);
}

int32_t u_getIntPropertyValue(UChar32 c, UProperty which) {
  const IcuApi* a = api();
  return a != nullptr ? a->getIntPropertyValue(c, which) : 0;
}

UBool u_isupper(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->isUpper(c) : asciiUpper(c);
}

UBool u_isUWhiteSpace(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->isWhiteSpace(c) : (c == ' ' || (c >= '\t' && c <= '\r'));
}

UChar32 u_tolower(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->toLower(c) : asciiLower(c);
}

UChar32 u_foldCase(UChar32 c, uint32_t options) {
  const IcuApi* a = api();
  return a != nullptr ? a->foldCase(c, options) : asciiLower(c);
}

}  // extern "C"
