#include "manager/id_parser.h"
#include "base/unicode.h"

#include <re2/re2.h>

#include <optional>

namespace velkor::manager {
namespace {

using unicode::trimSpace;

// White space at both ends, then every trailing "/".
std::string_view trimSpaceAndTrailingSlashes(std::string_view s) {
  s = trimSpace(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form-encoded component: "%XX" escapes and "+" as a blank.
// A malformed escape makes the whole decoding fail.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string ParseAddonID(std::string_view input) {
  // The patterns are fixed, so they are compiled once and shared by all threads
  // (RE2 objects are safe for concurrent matching).
  static const RE2 infoPattern(R"(info(\d+))");
  static const RE2 fileIDPattern(R"(fileid=(\d+))");
  static const RE2 qualifiedPattern(R"(^[a-zA-Z0-9_-]+:[a-zA-Z0-9_.-]+$)");
  static const RE2 digitsPattern(R"(^\d+$)");

  std::string text(trimSpaceAndTrailingSlashes(input));

  // Links pasted from chat programs or web pages may be escaped once or twice.
  for (int pass = 0; pass < 2; ++pass) {
    auto decoded = queryUnescape(text);
    if (!decoded || *decoded == text) break;
    text = std::string(trimSpaceAndTrailingSlashes(*decoded));
  }

  // The ID of a velkor://install/<id> link is what follows "install/".
  // Lower-casing ASCII letters keeps byte positions, so the offset applies to
  // the original text.
  if (auto pos = asciiLower(text).find("install/"); pos != std::string::npos) {
    text = std::string(trimSpaceAndTrailingSlashes(std::string_view(text).substr(pos + 8)));
  }

  std::string digits;
  // ESOUI addon pages: ".../downloads/info1234-Some-Name.html".
  if (RE2::PartialMatch(text, infoPattern, &digits)) return digits;
  // ESOUI download and detail pages: "...?fileid=1234".
  if (RE2::PartialMatch(text, fileIDPattern, &digits)) return digits;
  if (RE2::FullMatch(text, qualifiedPattern)) return text;
  if (asciiLower(text).starts_with("velkor-")) return "velkor:" + text;
  if (RE2::FullMatch(text, digitsPattern)) return text;
  return "";
}

std::string ParseDirectInstallID(std::string_view input) {
  std::string_view s = trimSpace(input);
  if (s.empty()) return "";
  static const RE2 digits("^[0-9]+$");
  static const RE2 registryID("^velkor:[a-zA-Z0-9_.-]+$");
  if (RE2::FullMatch(s, digits) || RE2::FullMatch(s, registryID)) return std::string(s);
  std::string text(s);
  std::string lowered = unicode::toLower(text);
  size_t start = 0;
  if (lowered.starts_with("https://")) {
    start = 8;
  } else if (lowered.starts_with("http://")) {
    start = 7;
  } else if (lowered.find("://") != std::string::npos) {
    return "";  // another scheme
  }
  size_t hostEnd = text.find_first_of("/?#", start);
  std::string host = lowered.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);  // a port
  if (host.find('@') != std::string::npos) return "";  // credentials: "esoui.com@elsewhere"
  if (host != "esoui.com" && !host.ends_with(".esoui.com")) return "";
  if (hostEnd == std::string::npos) return "";
  std::string rest = text.substr(hostEnd);
  std::string path = rest.substr(0, rest.find_first_of("?#"));
  std::string query = rest.find('?') == std::string::npos ? "" : rest.substr(rest.find('?') + 1);
  static const RE2 info("info([0-9]+)");
  static const RE2 fileid("(?:^|&)fileid=([0-9]+)");
  std::string id;
  if (RE2::PartialMatch(path, info, &id)) return id;
  if (RE2::PartialMatch(query, fileid, &id)) return id;
  return "";
}

}  // namespace velkor::manager
