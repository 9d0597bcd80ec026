// ICU's character properties on Windows: Windows 10 (1903 and later) ships
// ICU as icu.dll in the system folder, with unversioned export names; it is
// opened on first use, as libicuuc is on Linux (icu_loader_linux.cpp). The
// core defines the few ICU functions it calls and each forwards to icu.dll.
//
// Without icu.dll (older Windows, wine) the answers come from Windows' own
// character tables: LCMapStringEx lower-cases, GetStringTypeW tells letters,
// marks, spaces and full-width forms. Case folding is then lower-casing plus
// the few letters whose folded form differs from their lower case (final
// sigma, the Greek symbol forms, long s); East Asian widths are "wide" for
// ideographs, kana, Hangul syllables, full-width forms and pictographs.
#include <windows.h>

#include <unicode/uchar.h>


namespace {

struct IcuApi {
  decltype(&u_charType) charType = nullptr;
  decltype(&u_getIntPropertyValue) getIntPropertyValue = nullptr;
  decltype(&u_isupper) isUpper = nullptr;
  decltype(&u_isUWhiteSpace) isWhiteSpace = nullptr;
  decltype(&u_tolower) toLower = nullptr;
  decltype(&u_foldCase) foldCase = nullptr;
};

template <class Fn>
bool bind(HMODULE lib, Fn*& fn, const char* name) {
  fn = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  return fn != nullptr;
}

const IcuApi* api() {
  static const IcuApi* const loaded = []() -> const IcuApi* {
    static IcuApi a;
    // Only the system folder's copy: never an icu.dll beside the program or
    // in the current folder.
    HMODULE lib = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return nullptr;
    bool all = bind(lib, a.charType, "u_charType") && bind(lib, a.getIntPropertyValue, "u_getIntPropertyValue") &&
               bind(lib, a.isUpper, "u_isupper") && bind(lib, a.isWhiteSpace, "u_isUWhiteSpace") &&
               bind(lib, a.toLower, "u_tolower") && bind(lib, a.foldCase, "u_foldCase");
    return all ? &a : nullptr;
  }();
  return loaded;
}

// The code point as UTF-16; its length in units (0 for no code point).
int toUtf16(UChar32 c, wchar_t (&out)[2]) {
  if (c < 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  if (c < 0x10000) {
    out[0] = static_cast<wchar_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<wchar_t>(0xd800 + (c >> 10));
  out[1] = static_cast<wchar_t>(0xdc00 + (c & 0x3ff));
  return 2;
}

WORD typeOf(UChar32 c, DWORD which) {
  wchar_t w[2];
  const int n = toUtf16(c, w);
  WORD types[2] = {0, 0};
  if (n == 0 || !GetStringTypeW(which, w, n, types)) return 0;
  return types[0];
}

UChar32 lowerOf(UChar32 c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  wchar_t w[2];
  const int n = toUtf16(c, w);
  if (n == 0) return c;
  wchar_t out[4];
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w, n, out, 4, nullptr, nullptr, 0);
  if (m == 1 && (out[0] < 0xd800 || out[0] > 0xdfff)) return out[0];
  if (m == 2 && out[0] >= 0xd800 && out[0] < 0xdc00) return 0x10000 + ((out[0] - 0xd800) << 10) + (out[1] - 0xdc00);
  return c;
}

UChar32 foldOf(UChar32 c) {
  switch (c) {
    case 0x017f: return 's';     // long s
    case 0x03c2: return 0x03c3;  // final sigma
    case 0x03d0: return 0x03b2;
    case 0x03d1: return 0x03b8;
    case 0x03d5: return 0x03c6;
    case 0x03d6: return 0x03c0;
    case 0x03f0: return 0x03ba;
    case 0x03f1: return 0x03c1;
    case 0x03f5: return 0x03b5;
    case 0x1e9b: return 0x1e61;
    case 0x1fbe: return 0x03b9;
    default: return lowerOf(c);
  }
}

int8_t fallbackCharType(UChar32 c) {
  const WORD t1 = typeOf(c, CT_CTYPE1);
  const WORD t3 = typeOf(c, CT_CTYPE3);
  if ((t1 & C1_DEFINED) == 0) return U_UNASSIGNED;
  if (t1 & C1_CNTRL) return (c == 0xad || (c >= 0x200b && c <= 0x200f) || c == 0xfeff) ? U_FORMAT_CHAR : U_CONTROL_CHAR;
  // Windows marks letters that carry a diacritic (ö) as non-spacing too;
  // a mark is a non-spacing character that is no letter.
  if ((t3 & C3_NONSPACING) && !(t3 & C3_ALPHA) && !(t1 & C1_ALPHA)) return U_NON_SPACING_MARK;
  if (t1 & C1_UPPER) return U_UPPERCASE_LETTER;
  if (t1 & C1_LOWER) return U_LOWERCASE_LETTER;
  if (t1 & C1_ALPHA) return U_OTHER_LETTER;
  if (t1 & C1_DIGIT) return U_DECIMAL_DIGIT_NUMBER;
  if (t1 & C1_SPACE) return U_SPACE_SEPARATOR;
  if (t1 & C1_PUNCT) return U_OTHER_PUNCTUATION;
  return U_OTHER_SYMBOL;
}

int32_t fallbackEastAsianWidth(UChar32 c) {
  if ((c >= 0x1100 && c <= 0x115f) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0x1f300 && c <= 0x1faff) ||
      (c >= 0x20000 && c <= 0x3fffd)) {
    return U_EA_WIDE;
  }
  const WORD t3 = typeOf(c, CT_CTYPE3);
  if (t3 & C3_HALFWIDTH) return U_EA_HALFWIDTH;
  if (t3 & C3_FULLWIDTH) return c >= 0xff01 && c <= 0xff60 ? U_EA_FULLWIDTH : U_EA_WIDE;
  if (t3 & (C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) return U_EA_WIDE;
  return U_EA_NEUTRAL;
}

}  // namespace

extern "C" {

int8_t u_charType(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->charType(c) : fallbackCharType(c);
}

int32_t u_getIntPropertyValue(UChar32 c, UProperty which) {
  const IcuApi* a = api();
  if (a != nullptr) return a->getIntPropertyValue(c, which);
  return which == UCHAR_EAST_ASIAN_WIDTH ? fallbackEastAsianWidth(c) : 0;
}

UBool u_isupper(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->isUpper(c) : (typeOf(c, CT_CTYPE1) & C1_UPPER) != 0;
}

UBool u_isUWhiteSpace(UChar32 c) {
  const IcuApi* a = api();
  if (a != nullptr) return a->isWhiteSpace(c);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  return c >= 0x80 && (typeOf(c, CT_CTYPE1) & C1_SPACE) != 0 && c != 0x200b && c != 0xfeff;
}

UChar32 u_tolower(UChar32 c) {
  const IcuApi* a = api();
  return a != nullptr ? a->toLower(c) : lowerOf(c);
}

UChar32 u_foldCase(UChar32 c, uint32_t options) {
  const IcuApi* a = api();
  return a != nullptr ? a->foldCase(c, options) : foldOf(c);
}

}  // extern "C"
