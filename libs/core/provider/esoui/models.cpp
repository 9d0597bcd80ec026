// The file list is large (every addon of the site, about 2 MB), so the API
// bodies are read straight into the records instead of building a JSON tree
// first.
#include "provider/esoui/models.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>

#include "base/json.h"
#include "domain/types.h"

namespace velkor::esoui {

using Json = nlohmann::ordered_json;

namespace {

// Selects the reader that readObject uses for a value. Unknown sends the value to skipValue.
enum class FieldKind { Text, Date, TextList, CompatList, Unknown };

// The target of one JSON key: `kind` tells which single pointer is set, and the others stay null.
// The pointer leads into the record given to fieldOf, so that record must not move until the value
// has been read.
struct Field {
  FieldKind kind = FieldKind::Unknown;
  std::string* text = nullptr;
  int64_t* date = nullptr;
  std::vector<std::string>* list = nullptr;
  std::vector<APICompatibility>* compat = nullptr;
};

Field text(std::string& s) { return Field{FieldKind::Text, &s, nullptr, nullptr, nullptr}; }

// Matches the key exactly, case included, and gives a default Field (Unknown) for anything else.
// The overloads for the three record types let readObject serve them all. A key added here also
// belongs in the matching to_json, or the field is lost when a record is written out and read
// back.
Field fieldOf(APIAddon& a, std::string_view key) {
  // Keys as the API sends them; the first letters sort most keys out quickly.
  if (key == "UID") return text(a.UIID);
  if (key == "UIName") return text(a.UIName);
  if (key == "UIAuthorName") return text(a.UIAuthorName);
  if (key == "UIVersion") return text(a.UIVersion);
  if (key == "UIDescription") return text(a.UIDescription);
  if (key == "UICATID") return text(a.UICategory);
  if (key == "UICompatibility") return Field{FieldKind::CompatList, nullptr, nullptr, nullptr, &a.UICompatibility};
  if (key == "UIDate") return Field{FieldKind::Date, nullptr, &a.UIDate, nullptr, nullptr};
  if (key == "UIDownloadTotal") return text(a.UIDownloadTotal);
  if (key == "UIFileInfoURL") return text(a.UIFileInfoURL);
  if (key == "UIDownload") return text(a.UIDownload);
  if (key == "UIDir") return Field{FieldKind::TextList, nullptr, nullptr, &a.UIDir, nullptr};
  if (key == "UIChangeLog") return text(a.UIChangeLog);
  if (key == "UIMD5") return text(a.UIMD5);
  return {};
}

Field fieldOf(APICategory& c, std::string_view key) {
  if (key == "UICATID") return text(c.ID);
  if (key == "UICATTitle") return text(c.Title);
  if (key == "UICATICON") return text(c.Icon);
  if (key == "UICATFileCount") return text(c.FileCount);
  if (key == "UICATParentIDs") return Field{FieldKind::TextList, nullptr, nullptr, &c.ParentIDs, nullptr};
  return {};
}

Field fieldOf(APICompatibility& c, std::string_view key) {
  if (key == "version") return text(c.Version);
  if (key == "name") return text(c.Name);
  return {};
}

// A small JSON reader for the lists of records the API sends
// (`[ {..}, {..} ]`): it decodes the known fields straight into the records
// and skips everything else, which is several times faster than a general
// parser on the 2 MB file list. Unknown keys are skipped whatever their value;
// a known key with a value of the wrong type is an error, and so is any text
// that is not JSON.
class ListReader {
 public:
  // The reader only points into `body`, which must outlive it. `begin_` is set from `p_`, which
  // works because `p_` is declared, and so initialised, first.
  explicit ListReader(std::string_view body) : p_(body.data()), end_(body.data() + body.size()), begin_(p_) {}

  template <class Rec>
  Result<std::vector<Rec>> readList() {
    std::vector<Rec> out;
    // An estimate to save reallocations, not a limit: a body of 2,000,000 bytes reserves 5001
    // entries, and the vector still grows when there are more.
    out.reserve(static_cast<size_t>(end_ - p_) / 400 + 1);  // entries are a few hundred bytes
    // A UTF-8 byte-order mark before the list is read past, as the general parser does.
    if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
    ws();
    if (p_ == end_) return syntax("unexpected end of input; expected '['");
    if (*p_ != '[') return typeErr("", "array", kindAt());
    ++p_;
    ws();
    // The empty list is handled apart from the loop. Inside the loop a record must follow each
    // comma, so "[{},]" is refused.
    if (p_ < end_ && *p_ == ']') {
      ++p_;
    } else {
      while (true) {
        ws();
        if (p_ == end_) return syntax("unexpected end of input");
        if (*p_ != '{') return typeErr("", "object", kindAt());
        out.emplace_back();
        // The list itself is level 1, so each record in it is level 2. An error in one record
        // fails the whole read, and the records read so far are dropped.
        if (auto r = readObject(out.back(), 2); !r) return std::unexpected(r.error());
        ws();
        if (p_ == end_) return syntax("unexpected end of input; expected ',' or ']'");
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == ']') {
          ++p_;
          break;
        }
        return syntax("expected ',' or ']'");
      }
    }
    ws();
    if (p_ != end_) return syntax("unexpected content after the end of the list");
    return out;
  }

 private:
  using Err = std::unexpected<Error>;

  // The position counts from 0 at the start of the body, a byte-order mark included. For "[{}x"
  // the reader stops at the x and reports byte 3.
  Err syntax(std::string_view what) const {
    return Err(Error(fmt::format("invalid JSON: syntax error at byte {}: {}", p_ - begin_, what), ErrorKind::Parse));
  }
  // An empty key means that the list itself or one of its records has the wrong type, so the
  // message names no field.
  Err typeErr(std::string_view key, std::string_view want, std::string_view got) const {
    if (key.empty()) return Err(Error(fmt::format("invalid JSON: type must be {}, but is {}", want, got), ErrorKind::Parse));
    return Err(Error(fmt::format("invalid JSON: \"{}\" must be {}, but is {}", key, want, got), ErrorKind::Parse));
  }
  // Judges by the next character alone and serves error messages only; the word or number there is
  // not checked.
  std::string_view kindAt() const {
    if (p_ == end_) return "nothing";
    switch (*p_) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "boolean";
      case 'n':
        return "null";
      default:
        return (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) ? "number" : "invalid";
    }
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Moves on only after a full match; otherwise `p_` stays where it was. What follows the word is
  // not looked at, so in "nullx" the x is refused later, when the caller expects a comma or a
  // closing bracket.
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Writes one code point in one to four bytes, six bits in each byte after the first. U+20AC
  // takes the three-byte branch and becomes E2 82 AC. Surrogate values are not checked here,
  // because readString has already paired or refused them.
  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Builds the value from four digits of either case, the highest first. On a bad digit `p_` has
  // already moved past it, so the caller must give up rather than try again from there.
  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads a string (p_ at the opening quote) into `out` (when given).
  Result<void> readString(std::string* out) {
    ++p_;
    if (out) out->clear();
    while (true) {
      // Plain characters are copied as one run up to the next quote, backslash or control
      // character. The cast to unsigned char matters where char is signed: bytes of 0x80 and
      // above, as in UTF-8 text, would otherwise be negative and pass for control characters.
      const char* q = p_;
      while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
      if (out) out->append(p_, q);
      p_ = q;
      if (p_ == end_) return syntax("unterminated string");
      if (*p_ == '"') {
        ++p_;
        return {};
      }
      if (*p_ != '\\') return syntax("control character in string");
      ++p_;
      if (p_ == end_) return syntax("unterminated string");
      char e = *p_++;
      char c;
      switch (e) {
        case '"':
          c = '"';
          break;
        case '\\':
          c = '\\';
          break;
        case '/':
          c = '/';
          break;
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return syntax("invalid \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            // hex4 has moved past the four digits, so `p_` must now be at the backslash of the
            // second half. The length is checked first to keep both reads inside the body.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return syntax("unpaired surrogate");
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return syntax("unpaired surrogate");
            // Each half carries ten bits above the base 0x10000. For D83D and DE00 this is 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return syntax("unpaired surrogate");
          }
          if (out) appendUTF8(*out, cp);
          // Goes straight to the next run, past the append after the switch, since `c` has no
          // value in this case.
          continue;
        }
        default:
          return syntax("invalid escape in string");
      }
      if (out) *out += c;
    }
  }

  // Reads a number by the JSON grammar; its text is returned.
  Result<std::string_view> readNumber() {
    const char* s = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - d;
    };
    // A leading zero must stand alone. For "012" only "0" is taken, and the caller then refuses
    // the "1" where it expects a comma or a closing bracket.
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (digits() == 0) {
      return syntax("invalid number");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (digits() == 0) return syntax("invalid number");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return syntax("invalid number");
    }
    return std::string_view(s, static_cast<size_t>(p_ - s));
  }

  // Skips any value inside `open` open objects and arrays. Nesting is bounded
  // as for every JSON read (json::kMaxDepth), so hostile input cannot exhaust
  // the stack.
  Result<void> skipValue(int open) {
    ws();
    // Only a value that opens a new object or array is refused at the limit; strings, numbers and
    // literals may still stand at the deepest level.
    if (p_ < end_ && (*p_ == '{' || *p_ == '[') && open >= json::kMaxDepth) {
      return Err(Error(fmt::format("invalid JSON: nested deeper than {} levels", json::kMaxDepth), ErrorKind::Parse));
    }
    ws();
    if (p_ == end_) return syntax("unexpected end of input");
    switch (*p_) {
      case '"':
        return readString(nullptr);
      case '{':
      case '[': {
        // Remembered because `p_` moves on; the same loop then serves objects, which need a key
        // and a colon before each value, and arrays, which do not.
        const char close = *p_ == '{' ? '}' : ']';
        const bool object = close == '}';
        ++p_;
        ws();
        if (p_ < end_ && *p_ == close) {
          ++p_;
          return {};
        }
        while (true) {
          ws();
          if (object) {
            if (p_ == end_ || *p_ != '"') return syntax("expected a key");
            if (auto r = readString(nullptr); !r) return r;
            ws();
            if (p_ == end_ || *p_ != ':') return syntax("expected ':'");
            ++p_;
          }
          if (auto r = skipValue(open + 1); !r) return r;
          ws();
          if (p_ == end_) return syntax("unexpected end of input");
          if (*p_ == ',') {
            ++p_;
            continue;
          }
          if (*p_ == close) {
            ++p_;
            return {};
          }
          return syntax(object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
      }
      case 't':
        if (literal("true")) return {};
        return syntax("invalid literal");
      case 'f':
        if (literal("false")) return {};
        return syntax("invalid literal");
      case 'n':
        if (literal("null")) return {};
        return syntax("invalid literal");
      // Any other character ends up here, and readNumber refuses it unless a number starts there.
      default: {
        auto n = readNumber();
        if (!n) return std::unexpected(n.error());
        return {};
      }
    }
  }

  // A text field: a string, a number (kept as written) or null.
  Result<void> readText(std::string_view key, std::string& dst) {
    ws();
    if (p_ == end_) return syntax("unexpected end of input");
    if (*p_ == '"') return readString(&dst);
    if (*p_ == 'n') {
      if (literal("null")) return {};
      return syntax("invalid literal");
    }
    if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
      auto n = readNumber();
      if (!n) return std::unexpected(n.error());
      dst.assign(*n);
      return {};
    }
    return typeErr(key, "string", kindAt());
  }

  Result<void> readDate(std::string_view key, int64_t& dst) {
    ws();
    if (p_ == end_) return syntax("unexpected end of input");
    // Declared outside the branch below because `digits` may refer to it until the conversion is
    // done.
    std::string text;
    std::string_view digits;
    if (*p_ == 'n') {
      if (literal("null")) return {};
      return syntax("invalid literal");
    }
    if (*p_ == '"') {
      if (auto r = readString(&text); !r) return r;
      digits = text;
    } else if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
      auto n = readNumber();
      if (!n) return std::unexpected(n.error());
      digits = *n;
    } else {
      return typeErr(key, "number", kindAt());
    }
    int64_t v = 0;
    // from_chars stops at the first character that does not fit, so the end has to be compared as
    // well. This refuses "1.5", "1e3" and "12 ", while values beyond the range of int64_t come
    // back through `ec`. `dst` is written only after all checks, so a failure leaves it unchanged.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return typeErr(key, "an integer number", fmt::format("\"{}\"", digits));
    }
    dst = v;
    return {};
  }

  // A list field: null, or an array whose elements `each` reads.
  template <class Each>
  Result<void> readArray(std::string_view key, Each each) {
    ws();
    if (p_ == end_) return syntax("unexpected end of input");
    if (*p_ == 'n') {
      if (literal("null")) return {};
      return syntax("invalid literal");
    }
    if (*p_ != '[') return typeErr(key, "array", kindAt());
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return {};
    }
    while (true) {
      if (auto r = each(); !r) return r;
      ws();
      if (p_ == end_) return syntax("unexpected end of input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return {};
      }
      return syntax("expected ',' or ']'");
    }
  }

  // Reads one record (p_ at its '{'), which is the `open`-th open object or
  // array counted from the outside.
  template <class Rec>
  Result<void> readObject(Rec& rec, int open) {
    ++p_;  // '{'
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return {};
    }
    while (true) {
      ws();
      if (p_ == end_ || *p_ != '"') return syntax("expected a key");
      // `key_` is one buffer shared by all keys, nested records included, which saves an
      // allocation for most keys. Its text holds only until the next key is read.
      if (auto r = readString(&key_); !r) return r;
      ws();
      if (p_ == end_ || *p_ != ':') return syntax("expected ':'");
      ++p_;
      Field f = fieldOf(rec, key_);
      Result<void> r;
      switch (f.kind) {
        case FieldKind::Text:
          r = readText(key_, *f.text);
          break;
        case FieldKind::Date:
          r = readDate(key_, *f.date);
          break;
        case FieldKind::TextList: {
          // Emptied first, so a repeated key replaces the earlier list instead of adding to it,
          // and null gives an empty list.
          f.list->clear();
          const std::string key = key_;
          r = readArray(key, [&]() -> Result<void> {
            f.list->emplace_back();
            return readText(key, f.list->back());
          });
          break;
        }
        case FieldKind::CompatList: {
          f.compat->clear();
          // A copy is needed because the nested readObject overwrites `key_`, while error messages
          // for later elements still have to name this field.
          const std::string key = key_;
          r = readArray(key, [&]() -> Result<void> {
            ws();
            if (p_ == end_ || *p_ != '{') return typeErr(key, "array of objects", kindAt());
            f.compat->emplace_back();
            // The array adds one level and its object another: in a record at level 2 the array is
            // level 3 and each entry level 4. The reference to the new entry stays valid, since
            // nothing is added to this list while the entry is being read.
            return readObject(f.compat->back(), open + 2);
          });
          break;
        }
        default:
          // The value lies directly inside this record, so the number of open levels around it is
          // `open` itself.
          r = skipValue(open);
      }
      if (!r) return r;
      ws();
      if (p_ == end_) return syntax("unexpected end of input");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return {};
      }
      return syntax("expected ',' or '}'");
    }
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  std::string key_;
};

template <class Rec>
Result<std::vector<Rec>> parseList(std::string_view body) {
  return ListReader(body).readList<Rec>();
}

}  // namespace

// The records own their text, so `body` may be released once the call returns.
Result<std::vector<APIAddon>> parseAddonList(std::string_view body) { return parseList<APIAddon>(body); }
Result<std::vector<APICategory>> parseCategoryList(std::string_view body) { return parseList<APICategory>(body); }

void to_json(Json& j, const APICompatibility& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["name"] = v.Name;
}

// Writes the keys that fieldOf reads, so from_json can restore the record. The ordered JSON type
// keeps them in the order of these lines.
void to_json(Json& j, const APIAddon& v) {
  j = Json::object();
  j["UID"] = v.UIID;
  j["UIName"] = v.UIName;
  j["UIAuthorName"] = v.UIAuthorName;
  j["UIVersion"] = v.UIVersion;
  j["UIDescription"] = v.UIDescription;
  j["UICATID"] = v.UICategory;
  j["UICompatibility"] = v.UICompatibility;
  j["UIDate"] = v.UIDate;
  j["UIDownloadTotal"] = v.UIDownloadTotal;
  j["UIFileInfoURL"] = v.UIFileInfoURL;
  j["UIDownload"] = v.UIDownload;
  j["UIDir"] = v.UIDir;
  j["UIChangeLog"] = v.UIChangeLog;
  // Left out when empty; reading such a record back leaves the digest at its default.
  if (!v.UIMD5.empty()) j["UIMD5"] = v.UIMD5;
}

// `v` is reset first, so no old field survives, and a value that is not a record simply leaves the
// defaults without an error.
void from_json(const Json& j, APIAddon& v) {
  v = APIAddon{};
  if (!json::isRecord(j)) return;
  // One record is read by the list reader, so both follow the same rules.
  auto list = parseAddonList("[" + json::dump(j) + "]");
  // The JSON library reports failed conversions by exceptions, so the error of the list reader is
  // turned into one here. Past this line the list holds exactly one record, which makes front()
  // valid.
  if (!list) throw Json::other_error::create(501, list.error().message(), &j);
  v = std::move(list->front());
}

// The keys are the ones that fieldOf knows for categories, so parseCategoryList can read a written
// list again.
void to_json(Json& j, const APICategory& v) {
  j = Json::object();
  j["UICATID"] = v.ID;
  j["UICATTitle"] = v.Title;
  j["UICATICON"] = v.Icon;
  j["UICATFileCount"] = v.FileCount;
  j["UICATParentIDs"] = v.ParentIDs;
}

}  // namespace velkor::esoui
