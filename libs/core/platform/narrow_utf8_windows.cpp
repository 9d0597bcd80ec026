// The narrow encoding of the Windows programs is UTF-8, on every Windows
// version and whatever the user's code page. The core keeps paths and text
// in UTF-8; std::filesystem::path converts narrow strings with the C
// library's mbrtowc/wcrtomb, whose mingw-w64 forms follow the C locale's
// code page (single bytes in the "C" locale), so a path such as
// "C:\Users\Zoë\Documents" would be taken for Latin-1. These definitions
// replace that pair (and the functions of the same library member, so the
// member is never linked) with UTF-8 <-> UTF-16: the wide string is what
// reaches the Win32 "W" functions, never an ANSI function.
//
// A code point past U+FFFF becomes a surrogate pair; mbrtowc returns one
// wchar_t per call, so it gives the high surrogate for the first three bytes
// and keeps the rest in the state for the call that reads the fourth.
// Invalid UTF-8 (overlong forms, surrogates, truncated sequences) is an
// error (EILSEQ), as is a lone surrogate in wcrtomb.
#include <cerrno>
#include <cstdint>
#include <cwchar>

namespace {

// mbstate_t of mingw-w64 is an int: 0, or 0x80000000 | pending low-surrogate
// bits (the low 4 bits of the third byte) when a four-byte sequence is half
// read.
constexpr uint32_t kPending = 0x80000000u;

uint32_t& stateOf(mbstate_t* ps) {
  static mbstate_t internal{};
  return *reinterpret_cast<uint32_t*>(ps != nullptr ? ps : &internal);
}

size_t decode(wchar_t* pwc, const char* s, size_t n, mbstate_t* ps) {
  uint32_t& st = stateOf(ps);
  if (s == nullptr) {
    st = 0;
    return 0;
  }
  if (n == 0) return static_cast<size_t>(-2);
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  if (st & kPending) {
    if ((u[0] & 0xc0) != 0x80) {
      st = 0;
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    const wchar_t low = static_cast<wchar_t>(0xdc00 | ((st & 0xf) << 6) | (u[0] & 0x3f));
    st = 0;
    if (pwc != nullptr) *pwc = low;
    return 1;
  }
  const unsigned char c = u[0];
  if (c < 0x80) {
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(c);
    return c == 0 ? 0 : 1;
  }
  size_t len;
  uint32_t cp;
  uint32_t min;
  if ((c & 0xe0) == 0xc0) {
    len = 2, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    errno = EILSEQ;
    return static_cast<size_t>(-1);
  }
  const size_t need = len == 4 ? 3 : len;
  for (size_t i = 1; i < need; ++i) {
    if (i >= n) return static_cast<size_t>(-2);
    if ((u[i] & 0xc0) != 0x80) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    cp = (cp << 6) | (u[i] & 0x3f);
  }
  if (len == 4) {
    // cp holds the top 15 bits of the 21: the code point is cp << 6 | last.
    const uint32_t high = cp << 6;
    if (high < min || high > 0x10ffff) {
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    const uint32_t v = (high - 0x10000) >> 10;  // the low 4 bits of cp go into the low surrogate
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(0xd800 | v);
    st = kPending | (cp & 0xf);
    return 3;
  }
  if (cp < min || (cp >= 0xd800 && cp <= 0xdfff)) {
    errno = EILSEQ;
    return static_cast<size_t>(-1);
  }
  if (pwc != nullptr) *pwc = static_cast<wchar_t>(cp);
  return len;
}

}  // namespace

extern "C" {

size_t mbrtowc(wchar_t* pwc, const char* s, size_t n, mbstate_t* ps) { return decode(pwc, s, n, ps); }

size_t mbrlen(const char* s, size_t n, mbstate_t* ps) { return decode(nullptr, s, n, ps); }

size_t mbsrtowcs(wchar_t* dst, const char** src, size_t len, mbstate_t* ps) {
  const char* s = *src;
  size_t written = 0;
  for (;;) {
    if (dst != nullptr && written >= len) break;
    wchar_t wc = 0;
    const size_t r = decode(&wc, s, 4, ps);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
      if (dst != nullptr) *src = s;
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    if (r == 0) {
      if (dst != nullptr) {
        dst[written] = L'\0';
        *src = nullptr;
      }
      return written;
    }
    if (dst != nullptr) dst[written] = wc;
    ++written;
    s += r;
  }
  *src = s;
  return written;
}

// wchar_t -> UTF-8. A high surrogate is kept in the state until its low
// half arrives; what it writes then is the whole four-byte sequence.
size_t wcrtomb(char* s, wchar_t wc, mbstate_t* ps) {
  uint32_t& st = stateOf(ps);
  if (s == nullptr) {
    st = 0;
    return 1;
  }
  const uint32_t c = static_cast<uint16_t>(wc);
  auto* out = reinterpret_cast<unsigned char*>(s);
  if (st & kPending) {
    if (c < 0xdc00 || c > 0xdfff) {
      st = 0;
      errno = EILSEQ;
      return static_cast<size_t>(-1);
    }
    const uint32_t cp = 0x10000 + (((st & 0x3ff)) << 10) + (c - 0xdc00);
    st = 0;
    out[0] = static_cast<unsigned char>(0xf0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    return 4;
  }
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xc0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    return 2;
  }
  if (c >= 0xd800 && c <= 0xdbff) {
    st = kPending | (c - 0xd800);
    return 0;
  }
  if (c >= 0xdc00 && c <= 0xdfff) {
    errno = EILSEQ;
    return static_cast<size_t>(-1);
  }
  out[0] = static_cast<unsigned char>(0xe0 | (c >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
  out[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
  return 3;
}

size_t wcsrtombs(char* dst, const wchar_t** src, size_t len, mbstate_t* ps) {
  const wchar_t* s = *src;
  size_t written = 0;
  char buf[4];
  for (;; ++s) {
    const size_t r = wcrtomb(buf, *s, ps);
    if (r == static_cast<size_t>(-1)) {
      if (dst != nullptr) *src = s;
      return r;
    }
    if (dst != nullptr && written + r > len) break;
    if (dst != nullptr)
      for (size_t i = 0; i < r; ++i) dst[written + i] = buf[i];
    if (*s == L'\0') {
      if (dst != nullptr) *src = nullptr;
      return written;
    }
    written += r;
  }
  *src = s;
  return written;
}

}  // extern "C"
