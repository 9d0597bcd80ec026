/*
 * Checks the choice of an exporter by name and the exact text that the JSON and CSV exporters
 * write. One sample record feeds both: JSON must carry all of it, proved by reading it back
 * through the importer, while CSV keeps eight columns and is compared as literal text. The quoting
 * table works below the exporter, on the function that appends a single record.
 */
#include "exporter/exporter.h"

#include <gtest/gtest.h>

#include "importaddon/importer.h"
#include "support/test_support.h"

namespace velkor::exporter {
namespace {

// The values are picked for the formats: the comma in the name forces CSV quotes, two dependencies
// show how the list is joined, and the description and load metrics have no CSV column, so only
// the JSON trip can prove them.
domain::Addon sampleAddon() {
  domain::Addon a;
  a.Metadata.ID = "1234";
  a.Metadata.Name = "Map Pins, Extended";
  a.Metadata.Author = "Garkin";
  a.Metadata.Version = "1.2.3";
  a.Metadata.Dependencies = std::vector<std::string>{"LibAddonMenu-2.0>=37", "LibMapPins-1.0"};
  a.Metadata.Description = "Pins on the map";
  a.Status = "installed";
  a.InstalledPath = "C:\\Users\\Me\\Documents\\Elder Scrolls Online\\live\\AddOns\\MapPins";
  a.IsEnabled = true;
  a.ManifestName = "MapPins";
  a.LoadMetrics = domain::LoadMetrics{.FolderSizeBytes = 2048, .LuaFileCount = 3};
  return a;
}

TEST(GetExporter, ByExactLowerCaseName) {
  struct Case {
    const char* name;
    const char* display;
    const char* extension;
  };
  for (auto c : {Case{"json", "JSON Files (*.json)", "*.json"}, Case{"csv", "CSV Files (*.csv)", "*.csv"}}) {
    auto e = GetExporter(c.name);
    ASSERT_OK(e);
    EXPECT_EQ((*e)->Format(), c.name);
    EXPECT_EQ((*e)->DisplayName(), c.display);
    EXPECT_EQ((*e)->Extension(), c.extension);
  }
  // Names must match exactly: neither upper case nor a leading blank is forgiven, and the message
  // repeats the name as it was given.
  for (const char* bad : {"CSV", "Json", "xml", "", " csv"}) {
    auto e = GetExporter(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().message(), std::string("unsupported export format: ") + bad);
  }
}

TEST(JSONExport, IndentedRecordsAndNullForAbsent) {
  JSONExporter e;
  // An absent list and an empty one are told apart here, while CSV writes just the header for an
  // absent list.
  EXPECT_EQ(e.Export(std::nullopt).value(), "null");
  EXPECT_EQ(e.Export(std::vector<domain::Addon>{}).value(), "[]");

  auto text = e.Export(std::vector<domain::Addon>{sampleAddon()});
  ASSERT_OK(text);
  EXPECT_TRUE(text->starts_with("[\n  {\n    \"metadata\": {\n      \"id\": \"1234\",")) << *text;
  EXPECT_NE(text->find("\n    \"status\": \"installed\",\n    \"installed_path\": "), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("\n  }\n]")) << *text;

  // The whole record survives the trip through the JSON importer.
  auto back = importaddon::JSONImporter().Import(*text);
  ASSERT_OK(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], sampleAddon());
}

TEST(CSVExport, HeaderRecordsAndColumns) {
  domain::Addon registry;
  registry.Metadata.ID = "velkor:foo";
  registry.Metadata.Name = "Foo";
  registry.Metadata.Ignored = true;
  registry.Status = "Unmanaged";
  auto text = CSVExporter().Export(std::vector<domain::Addon>{sampleAddon(), registry});
  ASSERT_OK(text);
  // Dependencies are joined with a semicolon and a blank inside one field, and a record without
  // any leaves that field empty. Backslashes in the path need no quotes.
  EXPECT_EQ(*text,
            "Name,Author,Version,Status,Installed Path,ESOUI ID,Dependencies,Ignored\n"
            "\"Map Pins, Extended\",Garkin,1.2.3,installed,"
            "C:\\Users\\Me\\Documents\\Elder Scrolls Online\\live\\AddOns\\MapPins,1234,"
            "LibAddonMenu-2.0>=37; LibMapPins-1.0,false\n"
            "Foo,,,Unmanaged,,velkor:foo,,true\n");
  EXPECT_EQ(CSVExporter().Export(std::nullopt).value(),
            "Name,Author,Version,Status,Installed Path,ESOUI ID,Dependencies,Ignored\n");
}

TEST(CSVExport, QuotingRules) {
  struct Case {
    std::string field;
    std::string written;
  };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"trailing blank ", "trailing blank "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" leading", "\" leading\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\xc2\xa0no-break space", "\"\xc2\xa0no-break space\""},
      {"\xe3\x80\x80ideographic space", "\"\xe3\x80\x80ideographic space\""},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"\xef\xbb\xbf" "bom", "\xef\xbb\xbf" "bom"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The second field makes the separator visible, so an empty first field shows up as ",x" and
    // not as a blank line. A blank forces quotes only at the start, where tab, no-break space and
    // ideographic space count too but a byte-order mark does not. A backslash and dot are quoted
    // only when they are the whole field.
    appendCSVRecord(out, {c.field, "x"});
    EXPECT_EQ(out, c.written + ",x\n") << "field: " << c.field;
  }
}

}  // namespace
}  // namespace velkor::exporter
