// The file list is large (every addon of the site, about 2 MB), so the API
// bodies are parsed with a SAX handler straight into the records instead of
// building a JSON tree first.
#include "provider/esoui/models.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>

#include "base/json.h"
#include "domain/types.h"

namespace velkor::esoui {

using Json = nlohmann::ordered_json;

namespace {

enum class FieldKind { Text, Date, TextList, CompatList, Unknown };

struct Field {
  FieldKind kind = FieldKind::Unknown;
  std::string* text = nullptr;
  int64_t* date = nullptr;
  std::vector<std::string>* list = nullptr;
  std::vector<APICompatibility>* compat = nullptr;
};

Field text(std::string& s) { return Field{FieldKind::Text, &s, nullptr, nullptr, nullptr}; }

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

// Builds a list of records from `[ {..}, {..} ]`. Unknown keys are skipped
// whatever their value; a known key with a value of the wrong type stops the
// parse with an error.
template <class Rec>
class ListHandler : public nlohmann::json_sax<Json> {
 public:
  std::vector<Rec> out;
  std::optional<Error> error;

  bool null() override { return scalar(Value{ValueKind::Null}); }
  bool boolean(bool) override { return scalar(Value{ValueKind::Bool}); }
  bool number_integer(number_integer_t v) override {
    Value x{ValueKind::Number};
    x.text = fmt::format("{}", v);
    x.integer = v;
    x.isInteger = true;
    return scalar(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x{ValueKind::Number};
    x.text = fmt::format("{}", v);
    x.integer = static_cast<int64_t>(v);
    x.isInteger = v <= static_cast<uint64_t>(INT64_MAX);
    return scalar(std::move(x));
  }
  bool number_float(number_float_t v, const string_t& s) override {
    Value x{ValueKind::Number};
    x.text = s;
    x.integer = static_cast<int64_t>(v);
    x.isInteger = false;
    return scalar(std::move(x));
  }
  bool string(string_t& s) override {
    Value x{ValueKind::String};
    x.str = &s;
    return scalar(std::move(x));
  }
  bool binary(binary_t&) override { return scalar(Value{ValueKind::Bool}); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (state_) {
      case State::Top:
        return typeError("array", "object");
      case State::List:
        out.emplace_back();
        state_ = State::Record;
        return true;
      case State::Record:
        if (field_.kind != FieldKind::Unknown) return typeError(expected(field_.kind), "object");
        skip_ = 1;
        return true;
      case State::Compat:
        field_.compat->emplace_back();
        state_ = State::CompatRecord;
        return true;
      case State::CompatRecord:
        if (compatField_.kind != FieldKind::Unknown) return typeError("string", "object");
        skip_ = 1;
        return true;
      case State::TextList:
        return typeError("string", "object");
      default:
        return typeError("value", "object");
    }
  }
  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (state_ == State::Record) {
      state_ = State::List;
      field_ = {};
    } else if (state_ == State::CompatRecord) {
      state_ = State::Compat;
      compatField_ = {};
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (state_) {
      case State::Top:
        state_ = State::List;
        return true;
      case State::Record:
        if (field_.kind == FieldKind::TextList) {
          field_.list->clear();
          state_ = State::TextList;
          return true;
        }
        if (field_.kind == FieldKind::CompatList) {
          field_.compat->clear();
          state_ = State::Compat;
          return true;
        }
        if (field_.kind != FieldKind::Unknown) return typeError(expected(field_.kind), "array");
        skip_ = 1;
        return true;
      case State::CompatRecord:
        if (compatField_.kind != FieldKind::Unknown) return typeError("string", "array");
        skip_ = 1;
        return true;
      case State::List:
        return typeError("object", "array");
      default:
        return typeError("string", "array");
    }
  }
  bool end_array() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (state_ == State::TextList || state_ == State::Compat) {
      state_ = State::Record;
      field_ = {};
    } else if (state_ == State::List) {
      state_ = State::Done;
    }
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (state_ == State::Record) {
      key_ = k;
      field_ = fieldOf(out.back(), k);
    } else if (state_ == State::CompatRecord) {
      key_ = k;
      compatField_ = fieldOf(field_.compat->back(), k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = Error(std::string("invalid JSON: ") + ex.what(), ErrorKind::Parse);
    return false;
  }

 private:
  enum class State { Top, List, Record, TextList, Compat, CompatRecord, Done };
  enum class ValueKind { Null, Bool, Number, String };
  struct Value {
    ValueKind kind;
    std::string text;
    string_t* str = nullptr;
    int64_t integer = 0;
    bool isInteger = false;
  };

  static const char* expected(FieldKind k) {
    switch (k) {
      case FieldKind::Date:
        return "number";
      case FieldKind::TextList:
      case FieldKind::CompatList:
        return "array";
      default:
        return "string";
    }
  }
  static const char* kindName(ValueKind k) {
    switch (k) {
      case ValueKind::Null:
        return "null";
      case ValueKind::Bool:
        return "boolean";
      case ValueKind::Number:
        return "number";
      default:
        return "string";
    }
  }

  bool typeError(std::string_view want, std::string_view got) {
    if (key_.empty()) {
      error = Error(fmt::format("invalid JSON: type must be {}, but is {}", want, got), ErrorKind::Parse);
    } else {
      error = Error(fmt::format("invalid JSON: \"{}\" must be {}, but is {}", key_, want, got), ErrorKind::Parse);
    }
    return false;
  }

  bool setText(std::string& dst, Value& v) {
    switch (v.kind) {
      case ValueKind::Null:
        return true;
      case ValueKind::String:
        dst = std::move(*v.str);
        return true;
      case ValueKind::Number:
        dst = std::move(v.text);
        return true;
      default:
        return typeError("string", kindName(v.kind));
    }
  }

  bool setField(const Field& f, Value& v) {
    switch (f.kind) {
      case FieldKind::Unknown:
        return true;
      case FieldKind::Text:
        return setText(*f.text, v);
      case FieldKind::Date:
        if (v.kind == ValueKind::Null) return true;
        if (v.kind == ValueKind::Number) {
          *f.date = v.integer;
          return true;
        }
        if (v.kind == ValueKind::String) {
          const std::string& s = *v.str;
          int64_t n = 0;
          auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
          if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
            return typeError("number", "string \"" + s + "\"");
          }
          *f.date = n;
          return true;
        }
        return typeError("number", kindName(v.kind));
      default:
        if (v.kind == ValueKind::Null) {
          if (f.list) f.list->clear();
          if (f.compat) f.compat->clear();
          return true;
        }
        return typeError("array", kindName(v.kind));
    }
  }

  bool scalar(Value v) {
    if (skip_ > 0) return true;
    switch (state_) {
      case State::Top:
        return typeError("array", kindName(v.kind));
      case State::List:
        return typeError("object", kindName(v.kind));
      case State::Record:
        return setField(field_, v);
      case State::CompatRecord:
        return setField(compatField_, v);
      case State::TextList: {
        if (v.kind == ValueKind::Null) {
          field_.list->emplace_back();
          return true;
        }
        std::string s;
        if (!setText(s, v)) return false;
        field_.list->push_back(std::move(s));
        return true;
      }
      case State::Compat:
        return typeError("object", kindName(v.kind));
      default:
        return true;
    }
  }

  State state_ = State::Top;
  int skip_ = 0;
  std::string key_;
  Field field_;
  Field compatField_;
};

template <class Rec>
Result<std::vector<Rec>> parseList(std::string_view body) {
  ListHandler<Rec> h;
  bool ok = false;
  try {
    ok = Json::sax_parse(body.begin(), body.end(), &h);
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
  if (!ok || h.error) {
    if (h.error) return fail(*h.error);
    return fail("invalid JSON", ErrorKind::Parse);
  }
  return std::move(h.out);
}

}  // namespace

Result<std::vector<APIAddon>> parseAddonList(std::string_view body) { return parseList<APIAddon>(body); }
Result<std::vector<APICategory>> parseCategoryList(std::string_view body) { return parseList<APICategory>(body); }

void to_json(Json& j, const APICompatibility& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["name"] = v.Name;
}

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
}

void to_json(Json& j, const APICategory& v) {
  j = Json::object();
  j["UICATID"] = v.ID;
  j["UICATTitle"] = v.Title;
  j["UICATICON"] = v.Icon;
  j["UICATFileCount"] = v.FileCount;
  j["UICATParentIDs"] = v.ParentIDs;
}

}  // namespace velkor::esoui
