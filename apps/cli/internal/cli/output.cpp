/*
 * Turns a command's result, or its error, into the form chosen by the "output" option. Print asks
 * formatterFor for a shared formatter and hands it both the full data and the ready-made rows: the
 * JSON and YAML formatters encode the data, while CSV and table use headers and rows. YAML strings
 * pass through one quoting rule, in documents as well as in single scalars, and CSV text goes
 * through a small buffer. The formatters flush the stream before they test it, so a failed write
 * comes back as an Io error.
 */
#include "cli/output.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstring>

#include "cli/tabwriter.h"
#include "cli/text.h"

namespace velkor::cli {

using json::Json;

namespace {

Error writeError() { return Error("failed to write output", ErrorKind::Io); }

// ---- YAML ----

// Plain scalars that a YAML reader would take for a null, a flag or a number.
bool looksTyped(std::string_view s) {
  // YAML 1.1 readers also take yes, no, on, off, y and n for flags, "=" for a special value and
  // "<<" for a merge key, so these words are listed beside the null and true/false spellings.
  static constexpr std::array<std::string_view, 28> words = {
      "~",    "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "yes",  "Yes",  "YES",  "no",   "No",   "NO",   "on",   "On",    "ON",    "off",
      "Off",  "OFF",  "y",    "Y",    "n",    "N",    "=",    "<<"};
  for (auto w : words) {
    if (s == w) return true;
  }
  std::string_view t = s;
  // A sign is skipped so that "-5" and "+.inf" are judged by what follows it; a sign alone does
  // not count as a number.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  // One leading digit is enough: "007", "1.20" and "2024-01-02" are quoted and stay text. "3rd" is
  // quoted too, which changes nothing for a reader.
  if (t[0] >= '0' && t[0] <= '9') return true;
  // After a dot, a digit, i or n covers ".5", ".inf" and ".NaN", while ".git" stays plain.
  if (t[0] == '.' && t.size() > 1) {
    char c = t[1];
    return (c >= '0' && c <= '9') || c == 'i' || c == 'I' || c == 'n' || c == 'N';
  }
  return false;
}

// Cleans the bytes first, so the quoting test and the emitter see the same text. Map keys and
// values both come through here.
void emitString(YAML::Emitter& e, const std::string& raw) {
  std::string s = sanitizeUtf8(raw);
  if (looksTyped(s)) {
    e << YAML::DoubleQuoted << s;
  } else {
    e << s;
  }
}

// Writes one JSON value and calls itself for the children, so the emitter receives the events in
// document order.
void emitYaml(YAML::Emitter& e, const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      // An empty object is written in flow style as {} on the same line; empty arrays below get []
      // in the same way.
      if (j.empty()) {
        e << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      e << YAML::BeginMap;
      for (const auto& [k, v] : j.items()) {
        e << YAML::Key;
        // A key gets the same treatment as a string value, so a key such as "10" or "no" reads
        // back as text.
        emitString(e, k);
        e << YAML::Value;
        emitYaml(e, v);
      }
      e << YAML::EndMap;
      return;
    case Json::value_t::array:
      if (j.empty()) {
        e << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      e << YAML::BeginSeq;
      for (const auto& v : j) emitYaml(e, v);
      e << YAML::EndSeq;
      return;
    case Json::value_t::string:
      emitString(e, j.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      e << j.get<bool>();
      return;
    case Json::value_t::number_integer:
      e << j.get<int64_t>();
      return;
    // Unsigned numbers have their own case because values above the int64_t maximum, such as
    // 18446744073709551615, would not survive the signed one.
    case Json::value_t::number_unsigned:
      e << j.get<uint64_t>();
      return;
    case Json::value_t::number_float:
      e << j.get<double>();
      return;
    // JSON null ends up here, as does a type without a case above.
    default:
      e << YAML::Null;
      return;
  }
}

// Shared by whole documents and single scalars, so both print null and booleans alike. The two
// SetBoolFormat calls set different properties, the word pair and its letter case.
void configure(YAML::Emitter& e) {
  e.SetIndent(4);
  e.SetNullFormat(YAML::LowerNull);
  e.SetBoolFormat(YAML::TrueFalseBool);
  e.SetBoolFormat(YAML::LowerCase);
}

// ---- CSV ----

// Unicode white space at the start of `s` (the characters of Unicode's
// White_Space property).
bool startsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  static constexpr std::array<std::string_view, 18> spaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"};
  if (s.starts_with("\xE3\x80\x80")) return true;
  for (auto sp : spaces) {
    if (s.starts_with(sp)) return true;
  }
  return false;
}

// Collects output in a fixed 4096-byte buffer and hands it to the stream
// whenever the buffer is full and at the end.
class BufferedWriter {
 public:
  explicit BufferedWriter(std::ostream& out) : out_(out) {}
  Result<void> write(std::string_view s) {
    // Each pass copies what fits. With an empty buffer, 5000 bytes become 4096 copied and flushed,
    // then 904 left waiting. A full buffer is flushed at once, so there is room on entry and each
    // pass makes progress.
    while (!s.empty()) {
      size_t n = std::min(s.size(), buf_.size() - used_);
      std::memcpy(buf_.data() + used_, s.data(), n);
      used_ += n;
      s.remove_prefix(n);
      if (used_ == buf_.size()) {
        if (auto r = flush(); !r) return r;
      }
    }
    return {};
  }
  Result<void> flush() {
    if (used_ > 0) out_.write(buf_.data(), static_cast<std::streamsize>(used_));
    // Reset before the stream is tested: after a failed write these bytes are dropped, not sent
    // again.
    used_ = 0;
    out_.flush();
    if (out_.fail()) return fail(writeError());
    return {};
  }

 private:
  std::ostream& out_;
  std::array<char, 4096> buf_{};
  size_t used_ = 0;
};

// Joins the quoted cells with commas; an empty list gives just the line break.
std::string csvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    line += csvField(cells[i]);
  }
  line += '\n';
  return line;
}

}  // namespace

std::string csvField(std::string_view field) {
  // Only leading white space asks for quotes; trailing white space and an empty field stay as they
  // are.
  bool quote = startsWithSpace(field) || field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    // A quote inside is doubled: a"b,c becomes "a""b,c".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string yamlScalar(std::string_view text) {
  YAML::Emitter e;
  configure(e);
  emitString(e, std::string(text));
  return e.c_str();
}

Result<void> JSONFormatter::Format(const PrintData& data, const std::vector<std::string>&,
                                   const std::vector<Row>&, std::ostream& out) const {
  out << json::dump(data.json(), 2) << '\n';
  out.flush();
  if (out.fail()) return fail(writeError());
  return {};
}

Result<void> YAMLFormatter::Format(const PrintData& data, const std::vector<std::string>&,
                                   const std::vector<Row>&, std::ostream& out) const {
  YAML::Emitter e;
  configure(e);
  emitYaml(e, data.yaml());
  if (!e.good()) return fail("failed to encode YAML: " + e.GetLastError(), ErrorKind::Other);
  // The emitted text has no final line break of its own: end the document
  // with one, then add the blank line that follows it.
  out << e.c_str() << "\n\n";
  out.flush();
  if (out.fail()) return fail(writeError());
  return {};
}

Result<void> CSVFormatter::Format(const PrintData&, const std::vector<std::string>& headers,
                                  const std::vector<Row>& rows, std::ostream& out) const {
  BufferedWriter w(out);
  if (auto r = w.write(csvLine(headers)); !r) return r;
  for (const auto& row : rows) {
    if (auto r = w.write(csvLine(row)); !r) return r;
  }
  // The writer has no destructor that flushes, so without this call the last partial buffer would
  // be lost.
  return w.flush();
}

Result<void> TableFormatter::Format(const PrintData&, const std::vector<std::string>& headers,
                                    const std::vector<Row>& rows, std::ostream& out) const {
  TableWriter w(out, 0, 2, ' ');
  w.addRow(headers);
  for (const auto& row : rows) w.addRow(row);
  // Results of addRow are not looked at; flush is where a failed table write shows up.
  if (!w.flush()) return fail(writeError());
  return {};
}

// The formatters are stateless statics, so the pointer stays valid for the rest of the run and the
// caller must not delete it.
const OutputFormatter* formatterFor(std::string_view output) {
  static const JSONFormatter jsonFormatter;
  static const YAMLFormatter yamlFormatter;
  static const CSVFormatter csvFormatter;
  static const TableFormatter tableFormatter;
  if (output == "json") return &jsonFormatter;
  if (output == "yaml" || output == "yml") return &yamlFormatter;
  if (output == "csv") return &csvFormatter;
  if (output == "table" || output.empty()) return &tableFormatter;
  return nullptr;
}

Result<void> Print(std::string_view output, const PrintData& data, const std::vector<std::string>& headers,
                   const std::vector<Row>& rows, std::ostream& out) {
  const OutputFormatter* f = formatterFor(output);
  // Checked before a formatter runs, so an unknown name leaves the stream untouched.
  if (f == nullptr) {
    return fail(errorf(ErrorKind::InvalidArgument, "unsupported output format: {}", output));
  }
  return f->Format(data, headers, rows, out);
}

// Values other than the JSON and YAML names, including csv, table and unknown ones, take the plain
// form on the error stream.
void PrintError(std::string_view output, const Error& error, std::ostream& out, std::ostream& err) {
  if (output == "json") {
    out << "{\"error\": " << json::dump(Json(error.message())) << "}\n";
    out.flush();
  } else if (output == "yaml" || output == "yml") {
    out << "error: " << yamlScalar(error.message()) << "\n";
    out.flush();
  } else {
    err << "Error: " << error.message() << "\n";
    err.flush();
  }
}

}  // namespace velkor::cli
