// The four output formatters, the formatter table and the error printer.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/output.h"
#include "support/test_support.h"

namespace velkor::cli {
namespace {

using domain::Addon;
using domain::AddonMetadata;

// The values are picked to be awkward for a writer: an ID of digits only, a name with a colon and
// quotes, a line break followed by " #", and backslashes in a path.
Addon sampleAddon() {
  Addon a;
  a.Metadata.ID = "12345";
  a.Metadata.Name = "Lib: \"Addon\" Menu";
  a.Metadata.Author = "Baertram";
  a.Metadata.Version = "2.0 r37";
  a.Metadata.Description = "Line one\nLine two # not a comment";
  a.Metadata.DownloadURL = "https://example.invalid/dl/12345";
  a.Metadata.Dependencies = std::vector<std::string>{};  // empty, not absent
  a.Status = "installed";
  a.InstalledPath = "C:\\Users\\me\\AddOns\\LibAddonMenu-2.0";
  a.IsEnabled = true;
  return a;
}

// Runs one formatter into a string. Headers and rows may be left out for the JSON and YAML tests
// here, which look only at the data. A failed Format is reported with its message, and whatever
// was written is still returned.
std::string format(const OutputFormatter& f, const PrintData& data, const std::vector<std::string>& headers = {},
                   const std::vector<Row>& rows = {}) {
  std::ostringstream out;
  auto r = f.Format(data, headers, rows, out);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return out.str();
}

TEST(JSONFormatter, TwoSpaceIndentRecordKeysAndLineBreak) {
  std::map<std::string, store::Context> contexts{{"Live", {"Live", "C:\\ESO\\live\\AddOns", ""}}};
  // The keys come in the order of the fields, name before addon_path, not sorted. The empty path
  // is written as "" and not left out, and each backslash is doubled.
  EXPECT_EQ(format(JSONFormatter{}, printData(contexts)),
            "{\n"
            "  \"Live\": {\n"
            "    \"name\": \"Live\",\n"
            "    \"addon_path\": \"C:\\\\ESO\\\\live\\\\AddOns\",\n"
            "    \"saved_variables_path\": \"\"\n"
            "  }\n"
            "}\n");
}

TEST(JSONFormatter, AbsentAndEmptyListsStayDistinct) {
  // A default record has no dependency list at all, while the second has one without entries.
  // Readers can tell "unknown" from "none" only if the first becomes null and the second [].
  AddonMetadata absent;
  AddonMetadata empty;
  empty.Dependencies = std::vector<std::string>{};
  std::string text = format(JSONFormatter{}, printData(std::vector<AddonMetadata>{absent, empty}));
  auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_TRUE(parsed[0]["dependencies"].is_null());
  EXPECT_TRUE(parsed[1]["dependencies"].is_array());
  EXPECT_TRUE(parsed[1]["dependencies"].empty());
  // The JSON form keeps its omissions: empty optional fields are left out.
  EXPECT_FALSE(parsed[0].contains("structured_deps"));
}

TEST(YAMLFormatter, EveryFieldUnderItsLowerCaseName) {
  std::string text = format(YAMLFormatter{}, printData(std::vector<Addon>{sampleAddon()}));
  // The text ends with an empty line, that is, one line break more than the last value needs.
  ASSERT_TRUE(text.ends_with("\n\n")) << text;
  YAML::Node doc = YAML::Load(text);
  ASSERT_TRUE(doc.IsSequence());
  YAML::Node a = doc[0];
  // Field names in lower case without separators, none of the JSON keys.
  for (const char* key : {"metadata", "status", "installedpath", "isenabled", "manifestname", "loadmetrics"}) {
    // IsDefined is also true for a key whose value is null. That is why loadmetrics passes here
    // although the sample does not set it.
    EXPECT_TRUE(a[key].IsDefined()) << key;
  }
  EXPECT_FALSE(a["installed_path"].IsDefined());
  YAML::Node m = a["metadata"];
  for (const char* key : {"id", "name", "author", "version", "description", "category", "downloadurl", "url",
                          "dependencies", "structureddeps", "sha256", "changelog", "changelogurl", "ignored",
                          "hasconflict", "conflicts", "lastupdated", "providername", "installdate", "screenshots"}) {
    EXPECT_TRUE(m[key].IsDefined()) << key;
  }
  // Values read back as they were: texts with quotes, colons, line breaks,
  // a numeric-looking ID that must stay a text, flags and numbers.
  EXPECT_EQ(m["id"].as<std::string>(), "12345");
  // yaml-cpp gives a plain scalar the tag "?" and a quoted one another tag. Reading the ID back as
  // a string would succeed either way, so only the tag shows the quotes.
  EXPECT_NE(m["id"].Tag(), "?") << "a numeric-looking text must be quoted";
  EXPECT_EQ(m["name"].as<std::string>(), "Lib: \"Addon\" Menu");
  EXPECT_EQ(m["description"].as<std::string>(), "Line one\nLine two # not a comment");
  EXPECT_EQ(a["installedpath"].as<std::string>(), "C:\\Users\\me\\AddOns\\LibAddonMenu-2.0");
  EXPECT_TRUE(a["isenabled"].as<bool>());
  // A number that was never set is written as 0, not left out.
  EXPECT_EQ(m["lastupdated"].as<int64_t>(), 0);
  // Absent references are null; empty lists are [] (also those the JSON
  // form omits when empty).
  EXPECT_TRUE(a["loadmetrics"].IsNull());
  EXPECT_TRUE(m["dependencies"].IsSequence());
  EXPECT_EQ(m["dependencies"].size(), 0u);
  EXPECT_TRUE(m["structureddeps"].IsSequence());
  // Looks at the raw text because IsNull would also accept "~" or an empty value; the word null is
  // what is wanted.
  EXPECT_NE(text.find("loadmetrics: null"), std::string::npos) << text;
}

TEST(YAMLFormatter, AbsentListIsNullAndNestedRecordsAreComplete) {
  Addon a = sampleAddon();
  // Turns the empty list of the sample into an absent one, the opposite case to the test above.
  a.Metadata.Dependencies.reset();
  a.Metadata.StructuredDeps = {{"LibStub", "", "", "", ">=3", true}};
  a.LoadMetrics = domain::LoadMetrics{1024, 3, 0, 10, "low", std::nullopt};
  // A single addon is written as a mapping at the top level, so the fields are read from doc
  // directly and not from doc[0].
  YAML::Node doc = YAML::Load(format(YAMLFormatter{}, printData(a)));
  EXPECT_TRUE(doc["metadata"]["dependencies"].IsNull());
  YAML::Node dep = doc["metadata"]["structureddeps"][0];
  EXPECT_EQ(dep["name"].as<std::string>(), "LibStub");
  EXPECT_TRUE(dep["provider"].IsDefined());
  EXPECT_EQ(dep["versionrequirement"].as<std::string>(), ">=3");
  EXPECT_TRUE(dep["optional"].as<bool>());
  YAML::Node lm = doc["loadmetrics"];
  EXPECT_EQ(lm["foldersizebytes"].as<int64_t>(), 1024);
  EXPECT_TRUE(lm["svsizebytes"].IsDefined());
  // The optional left at nullopt still gets its key, with null as the value.
  EXPECT_TRUE(lm["measuredloadms"].IsNull());
}

TEST(YAMLFormatter, FourSpaceIndentAndMapKeysKept) {
  // The second context is named "true" to check that a map key and a value that look like a flag
  // both stay texts.
  std::map<std::string, store::Context> contexts{{"PTS", {"PTS", "/games/pts/AddOns", ""}},
                                                 {"true", {"true", "/x", ""}}};
  std::string text = format(YAMLFormatter{}, printData(contexts));
  EXPECT_NE(text.find("PTS:\n    name: PTS\n    addonpath: /games/pts/AddOns\n"), std::string::npos) << text;
  YAML::Node doc = YAML::Load(text);
  EXPECT_EQ(doc["true"]["savedvariablespath"].as<std::string>(), "");
  EXPECT_EQ(doc["true"]["name"].as<std::string>(), "true");
  EXPECT_NE(doc["true"]["name"].Tag(), "?") << "a flag-looking text must be quoted";
}

TEST(YAMLFormatter, UnicodeAndInvalidBytes) {
  AddonMetadata m;
  m.Name = "Über Addon 漢字";
  // The literal is split because a hex escape takes as many hex digits as follow it: in "\xffbyte"
  // the b would become part of the number.
  m.Author = std::string("bad\xff") + "byte";
  YAML::Node doc = YAML::Load(format(YAMLFormatter{}, printData(m)));
  EXPECT_EQ(doc["name"].as<std::string>(), "Über Addon 漢字");
  // The one invalid byte is replaced by the three UTF-8 bytes of U+FFFD, the replacement
  // character, and the letters around it are kept.
  EXPECT_EQ(doc["author"].as<std::string>(), "bad\xEF\xBF\xBD" "byte");
}

TEST(CSVFormatter, QuotesCellsAsRFC4180Requires) {
  struct Case {
    std::string cell;
    std::string field;
  };
  // A comma, a quote, a line break or white space at the start puts the field in quotes, and
  // quotes inside it are doubled, so a lone quote becomes four. The no-break space counts as
  // leading white space too. A trailing space, an inner space, backslashes and non-ASCII letters
  // do not cause quoting.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line1\nline2", "\"line1\nline2\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" leading space", "\" leading space\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\xC2\xA0no-break space first", "\"\xC2\xA0no-break space first\""},
      {"trailing space ", "trailing space "},
      {"inner space", "inner space"},
      {"Über 漢字", "Über 漢字"},
      {"C:\\Path\\x", "C:\\Path\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvField(c.cell), c.field) << "cell: " << c.cell;
}

TEST(CSVFormatter, HeaderFirstThenRowsWithNewlineEnds) {
  // The data is an empty list while two rows are given: CSV is made from the headers and rows
  // alone.
  std::string text = format(CSVFormatter{}, printData(std::vector<Addon>{}), {"NAME", "VERSION", "STATUS", "AUTHOR", "ID"},
                            {{"Lib, Menu", "2.0", "installed", "A \"B\"", "7"}, {"x", "", "", "", ""}});
  // Empty cells leave only their commas, so the row keeps five fields, and lines end in a bare
  // line feed.
  EXPECT_EQ(text,
            "NAME,VERSION,STATUS,AUTHOR,ID\n"
            "\"Lib, Menu\",2.0,installed,\"A \"\"B\"\"\",7\n"
            "x,,,,\n");
}

TEST(CSVFormatter, OutputLargerThanTheBufferIsComplete) {
  std::vector<Row> rows;
  std::string expected = "ID,NAME\n";
  // The rows add up to 43780 bytes, and the header adds 8 more.
  for (int i = 0; i < 2000; ++i) {
    rows.push_back({std::to_string(i), "Addon number " + std::to_string(i)});
    expected += std::to_string(i) + ",Addon number " + std::to_string(i) + "\n";
  }
  // Keeps the test meaningful: the text has to be longer than three blocks of 4096 bytes, so that
  // a part lost between blocks would be noticed.
  ASSERT_GT(expected.size(), 3 * 4096u);
  EXPECT_EQ(format(CSVFormatter{}, {}, {"ID", "NAME"}, rows), expected);
}

// A stream whose every write fails, like a closed pipe.
class FailingBuf : public std::streambuf {
 protected:
  // The buffer never gets a put area, so each single character ends up here and the end-of-file
  // result puts the stream into its failed state.
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Covers writes of whole blocks: zero characters accepted counts as a failure too.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Formatters, WriteFailureIsAnError) {
  FailingBuf buf;
  std::ostream out(&buf);
  // Rows matter for CSV and table, while JSON and YAML write the one-element list, so all four
  // formatters have something to write.
  std::vector<Row> rows(3000, Row{"a", "b"});
  for (const OutputFormatter* f : {formatterFor("json"), formatterFor("yaml"), formatterFor("csv"),
                                   formatterFor("table")}) {
    // The formatter before this one left the stream failed. Without the reset, the next would fail
    // because of that old state and not because of its own write.
    out.clear();
    auto r = f->Format(printData(std::vector<std::string>{"x"}), {"A", "B"}, rows, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to write output");
  }
}

TEST(TableFormatter, AlignedColumnsWithPaddingTwo) {
  std::string text = format(TableFormatter{}, {}, {"NAME", "VERSION", "STATUS", "AUTHOR", "ID"},
                            {{"LibAddonMenu-2.0", "2.0 r37", "installed", "Baertram", "7"},
                             {"漢字アドオン", "1", "Unmanaged", "", ""},
                             {"Café", "10.1", "installed", "Zoë", "12345"}});
  // Widths are counted in screen columns, not bytes: the widest name has 16, plus 2 for padding
  // makes 18. The six wide characters take 12 columns and get 6 spaces, and "Café" takes 4 and
  // gets 14. The last column is not padded, but an empty cell before it is, which leaves spaces at
  // the end of that row.
  EXPECT_EQ(text,
            "NAME              VERSION  STATUS     AUTHOR    ID\n"
            "LibAddonMenu-2.0  2.0 r37  installed  Baertram  7\n"
            "漢字アドオン      1        Unmanaged            \n"
            "Café              10.1     installed  Zoë       12345\n");
}

TEST(TableFormatter, HeaderOnlyWhenThereAreNoRows) {
  EXPECT_EQ(format(TableFormatter{}, {}, {"NAME", "ADDON PATH", "SAVED VARIABLES PATH", "ACTIVE"}, {}),
            "NAME  ADDON PATH  SAVED VARIABLES PATH  ACTIVE\n");
}

TEST(FormatterTable, LooksUpTheExactOutputValue) {
  // dynamic_cast of a null pointer gives null, so each check fails both for a missing entry and
  // for a formatter of the wrong type.
  EXPECT_NE(dynamic_cast<const JSONFormatter*>(formatterFor("json")), nullptr);
  EXPECT_NE(dynamic_cast<const YAMLFormatter*>(formatterFor("yaml")), nullptr);
  EXPECT_NE(dynamic_cast<const YAMLFormatter*>(formatterFor("yml")), nullptr);
  EXPECT_NE(dynamic_cast<const CSVFormatter*>(formatterFor("csv")), nullptr);
  EXPECT_NE(dynamic_cast<const TableFormatter*>(formatterFor("table")), nullptr);
  // No output value at all means the table.
  EXPECT_NE(dynamic_cast<const TableFormatter*>(formatterFor("")), nullptr);
  // Values are matched as they are, without folding case or trimming spaces, so each of these
  // yields no formatter.
  for (const char* bad : {"JSON", "Yaml", "CSV", "xml", "tables", " json"}) {
    EXPECT_EQ(formatterFor(bad), nullptr) << bad;
  }
}

TEST(FormatterTable, UnsupportedValuePrintsNothing) {
  std::ostringstream out;
  auto r = Print("JSON", printData(std::vector<std::string>{"x"}), {"A"}, {{"x"}}, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsupported output format: JSON");
  // The format is looked up before anything is written, so a wrong value leaves the output empty.
  EXPECT_EQ(out.str(), "");
}

const std::vector<std::string>& trickyMessages() {
  // Shared by the JSON and YAML tests. Most entries would change their meaning in YAML if written
  // without quotes: as a flag, number, null, list, mapping, comment, anchor or block text. The
  // empty message is included as well.
  static const std::vector<std::string> messages = {
      "failed to install addon: archive is damaged",
      "open C:\\Users\\me\\Documents\\Elder Scrolls Online\\live\\AddOns: \"access denied\"",
      "line one\nline two",
      "tab\there",
      std::string("control \x01 char"),
      "true",
      "123",
      "-5",
      "1e3",
      ".5",
      "null",
      "~",
      "yes",
      "- looks like a list",
      "key: value",
      "#comment",
      " leading space",
      "trailing space ",
      "[bracket",
      "{brace",
      "*star",
      "&anchor",
      "!tag",
      "|pipe",
      ">fold",
      "'single quote",
      "@at",
      "`backtick",
      "%percent",
      "Über 漢字 ✓",
      "",
  };
  return messages;
}

TEST(PrintError, JSONIsOneValidObjectOnStandardOutput) {
  std::vector<std::string> messages = trickyMessages();
  // Added here and not to the shared list, because the YAML test expects every message to read
  // back unchanged, which an invalid byte can't.
  messages.push_back(std::string("invalid \xff byte"));
  for (const auto& msg : messages) {
    std::ostringstream out, err;
    PrintError("json", Error(msg), out, err);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    ASSERT_TRUE(text.starts_with("{\"error\": \"")) << text;
    ASSERT_TRUE(text.ends_with("}\n")) << text;
    // A line break inside the message has to be escaped, so the only real one is at the end and
    // the object stays on one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.size(), 1u);
    // The invalid byte can't survive in valid JSON. For that message it is enough that the object
    // parses and has its one key.
    if (msg.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed["error"].get<std::string>(), msg);
    }
  }
}

TEST(PrintError, YAMLReadsBackAsTheMessage) {
  for (const char* output : {"yaml", "yml"}) {
    for (const auto& msg : trickyMessages()) {
      std::ostringstream out, err;
      PrintError(output, Error(msg), out, err);
      EXPECT_EQ(err.str(), "");
      const std::string text = out.str();
      ASSERT_TRUE(text.starts_with("error: ")) << text;
      ASSERT_TRUE(text.ends_with("\n")) << text;
      YAML::Node doc;
      ASSERT_NO_THROW(doc = YAML::Load(text)) << text;
      ASSERT_TRUE(doc.IsMap()) << text;
      EXPECT_EQ(doc.size(), 1u);
      // An empty message written without quotes would be read as null, which is not a scalar, so
      // this check covers that case.
      ASSERT_TRUE(doc["error"].IsScalar()) << text;
      EXPECT_EQ(doc["error"].as<std::string>(), msg) << text;
    }
  }
  // Texts a YAML reader would take for another type are quoted.
  for (const char* typed : {"true", "123", "-5", "1e3", ".5", "null", "~", "yes"}) {
    std::ostringstream out, err;
    PrintError("yaml", Error(typed), out, err);
    // The loop above can't see this, because as<std::string>() returns the same text for a plain
    // and a quoted scalar.
    EXPECT_NE(YAML::Load(out.str())["error"].Tag(), "?") << typed;
  }
}

TEST(PrintError, OtherOutputsWriteTheErrorLineToStandardError) {
  // Unsupported values such as "JSON" and "xml" are treated like the table, so the error about a
  // wrong output format can itself still be shown. CSV has no error form of its own either.
  for (const char* output : {"table", "", "csv", "JSON", "xml"}) {
    std::ostringstream out, err;
    PrintError(output, Error("unsupported output format: JSON"), out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Error: unsupported output format: JSON\n");
  }
}

}  // namespace
}  // namespace velkor::cli
