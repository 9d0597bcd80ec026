// Form encoding of query strings and a small URL reader for web links.
#include <fmt/format.h>

#include "base/text.h"
#include "share/share_internal.h"

namespace velkor::share::detail {
namespace {

// Plain ASCII ranges keep the answer independent of the locale. Bytes from 0x80 up fail here, so
// queryEscape writes them as %XX.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// -1 marks a character that is no hex digit; unescape tests both digits for it before it computes
// with them.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `substr` stops at the end of `s`, so an escape cut short is quoted as far as it goes: "ab%4"
// reports "%4".
Error escapeError(std::string_view s, size_t at) {
  return Error(fmt::format("invalid URL escape \"{}\"", s.substr(at, 3)), ErrorKind::Parse);
}

// Decodes %XX escapes; `plusIsBlank` also turns "+" into a blank (query
// components do, paths and fragments do not).
Result<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length test must stand first: it keeps the reads of `s[i + 1]` and `s[i + 2]` in range
      // when "%" is one of the last two bytes.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return fail(escapeError(s, i));
      // "%2F" gives 2 * 16 + 15 = 47, a "/". The decoded byte is not scanned again, so one call
      // undoes one layer of escaping: "%2541" becomes "%41", not "A".
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Works on bytes, so a UTF-8 character gives one escape per byte (C3 A9 becomes "%C3%A9"). A blank
// becomes "+" and a real "+" becomes "%2B", which lets queryUnescape tell the two apart.
std::string queryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

Result<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }

std::string encodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map: keys in byte order
    for (const auto& value : list) {
      // Even an empty key with an empty value adds "=", so a non-empty `out` means that a pair
      // precedes this one.
      if (!out.empty()) out.push_back('&');
      out += queryEscape(key);
      out.push_back('=');
      out += queryEscape(value);
    }
  }
  return out;
}

// Values of a repeated key are kept in input order, and a key without "=" gets an empty value:
// "a=1&&a=2&b" gives a = {"1", "2"} and b = {""}. One bad pair fails the whole query.
Result<FormValues> parseForm(std::string_view query) {
  FormValues values;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Tested before unescaping, so a semicolon written as "%3B" still passes as data.
    if (pair.find(';') != std::string_view::npos) {
      return fail("invalid semicolon separator in query", ErrorKind::Parse);
    }
    // Only the first "=" separates, so Base64 padding stays in the value: "data=QQ==" gives
    // "QQ==".
    auto eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) return fail(key.error());
    std::string value;
    if (eq != std::string_view::npos) {
      auto v = queryUnescape(pair.substr(eq + 1));
      if (!v) return fail(v.error());
      value = std::move(*v);
    }
    values[*key].push_back(std::move(value));
  }
  return values;
}

// Cuts the parts off in a fixed order: fragment, scheme, query, authority, and what is left is the
// path. Host, path and fragment come back decoded; `rawQuery` stays escaped because parseForm has
// to split it before decoding.
Result<URL> parseURL(std::string_view raw) {
  auto invalid = [&](std::string_view why) {
    return fail(fmt::format("parse \"{}\": {}", text::quoted(raw), why), ErrorKind::Parse);
  };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) return invalid("invalid control character in URL");
  }
  URL u;
  std::string_view rest = raw;
  // The fragment goes first so that a ":", "?" or "/" inside it cannot be taken for a separator of
  // the URL proper.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = unescape(rest.substr(hash + 1), false);
    if (!frag) return invalid(frag.error().message());
    u.fragment = std::move(*frag);
    rest = rest.substr(0, hash);
  }
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return invalid("missing protocol scheme");
  // A colon that first appears after a "/" or "?" also ends up here, as those characters are not
  // allowed in a scheme.
  for (size_t i = 0; i < colon; ++i) {
    char c = rest[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return invalid("first path segment in URL cannot contain colon");
  }
  u.scheme = std::string(rest.substr(0, colon));
  for (char& c : u.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  rest = rest.substr(colon + 1);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User information ends at the last "@" and is dropped, not reported.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A port, when given, is digits only.
    std::string_view hostPart = authority;
    if (!authority.starts_with('[')) {
      if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
        std::string_view port = authority.substr(pc + 1);
        // An empty port passes the loop, so "host:" yields "host".
        for (char c : port) {
          if (c < '0' || c > '9') return invalid(fmt::format("invalid port \"{}\" after host", authority.substr(pc)));
        }
        hostPart = authority.substr(0, pc);
      }
    }
    auto host = unescape(hostPart, false);
    if (!host) return invalid(host.error().message());
    u.host = std::move(*host);
  }
  auto path = unescape(rest, false);
  if (!path) return invalid(path.error().message());
  u.path = std::move(*path);
  return u;
}

}  // namespace velkor::share::detail
