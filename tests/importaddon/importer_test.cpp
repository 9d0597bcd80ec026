/*
 * Checks how add-on lists are read from CSV and JSON text. An importer is picked by file
 * extension, and its result is compared with records written by the exporter or with hand-made
 * input. The CSV cases separate two kinds of failure: an unreadable header is an error, but an
 * unreadable record merely ends the list and keeps what came before. The reader under the CSV
 * importer is also tested directly, since its messages carry the line and column.
 */
#include "importaddon/importer.h"

#include <gtest/gtest.h>

#include "exporter/exporter.h"
#include "importaddon/csv_reader.h"
#include "support/test_support.h"

namespace velkor::importaddon {
namespace {

// A std::string rather than a literal, so that records can be appended with +. The ID is the sixth
// of the eight columns, which explains the runs of commas in the cases below.
const std::string kHeader = "Name,Author,Version,Status,Installed Path,ESOUI ID,Dependencies,Ignored\n";

TEST(GetImporter, ByLowerCasedExtension) {
  for (const char* ok : {"list.csv", "List.CSV", "/home/me/addons.json", "C:\\Users\\Me\\Addons.JSON",
                         "backup.tar.csv", "v1.2/list.csv"}) {
    EXPECT_OK(GetImporter(ok));
  }
  // The temporary owner lives until the end of the full expression, so the raw pointer is valid
  // for the cast and is not kept afterwards.
  EXPECT_NE(dynamic_cast<CSVImporter*>(GetImporter("List.CSV").value().get()), nullptr);
  EXPECT_NE(dynamic_cast<JSONImporter*>(GetImporter("a.Json").value().get()), nullptr);

  struct Case {
    const char* path;
    const char* error;
  };
  // Only a dot in the last path part counts, and both slash kinds separate parts: the dot of v1.2
  // gives no extension. The message shows the extension in lower case, so list.TXT is reported as
  // .txt.
  for (auto c : {Case{"list.TXT", "unsupported import format: .txt"},
                 Case{"/home/me/v1.2/list", "unsupported import format: "},
                 Case{"C:\\v1.2\\list", "unsupported import format: "}, Case{"list", "unsupported import format: "},
                 Case{"list.csv.bak", "unsupported import format: .bak"}, Case{"", "unsupported import format: "}}) {
    auto r = GetImporter(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(CSVImport, RoundTripKeepsTheEightColumns) {
  domain::Addon a;
  a.Metadata.ID = "1234";
  // The text values of this record stress the quoting: a comma and quotes here, then a leading
  // blank, a lone backslash and dot, and a line break inside the path.
  a.Metadata.Name = "Map Pins, \"Extended\"";
  a.Metadata.Author = " Leading Blank";
  a.Metadata.Version = "\\.";
  a.Metadata.Dependencies = std::vector<std::string>{"LibA", "LibB>=2"};
  a.Metadata.Ignored = true;
  a.Metadata.Description = "not exported";
  a.Status = "installed";
  a.InstalledPath = "C:\\AddOns\\Map\nPins";
  a.IsEnabled = true;
  a.ManifestName = "MapPins";
  a.LoadMetrics = domain::LoadMetrics{.FolderSizeBytes = 1};
  domain::Addon b;
  b.Metadata.ID = "velkor:foo";
  b.Metadata.Dependencies = std::vector<std::string>{};

  auto text = exporter::CSVExporter().Export(std::vector<domain::Addon>{a, b});
  ASSERT_OK(text);
  auto back = CSVImporter().Import(*text);
  ASSERT_OK(back);
  ASSERT_EQ(back->size(), 2u);

  // Built field by field instead of copied from a, so whatever CSV has no column for keeps its
  // default and a value leaking through would fail the comparison.
  domain::Addon wantA;
  wantA.Metadata.ID = a.Metadata.ID;
  wantA.Metadata.Name = a.Metadata.Name;
  wantA.Metadata.Author = a.Metadata.Author;
  wantA.Metadata.Version = a.Metadata.Version;
  wantA.Metadata.Dependencies = a.Metadata.Dependencies;
  wantA.Metadata.Ignored = true;
  wantA.Status = a.Status;
  wantA.InstalledPath = a.InstalledPath;
  EXPECT_EQ((*back)[0], wantA);  // enabled state, manifest name, load metrics... stay empty

  domain::Addon wantB;
  wantB.Metadata.ID = "velkor:foo";  // an empty dependency list comes back absent
  EXPECT_EQ((*back)[1], wantB);
}

TEST(CSVImport, StopsAtTheFirstUnreadableRecord) {
  struct Case {
    const char* name;
    std::string input;
  };
  std::vector<Case> cases = {
      {"extra field", kHeader + "A,,,,,1,,false\nB,,,,,2,,false,extra\nC,,,,,3,,false\n"},
      {"missing field", kHeader + "A,,,,,1,,false\nB,,,,,2,false\nC,,,,,3,,false\n"},
      {"stray quote", kHeader + "A,,,,,1,,false\nB\"x,,,,,2,,false\nC,,,,,3,,false\n"},
      {"text after closing quote", kHeader + "A,,,,,1,,false\n\"B\"x,,,,,2,,false\nC,,,,,3,,false\n"},
      {"unclosed quote", kHeader + "A,,,,,1,,false\n\"B,,,,,2,,false\nC,,,,,3,,false\n"},
  };
  // Each input has a good record A, a broken B and a good C. The header sets eight fields, so B
  // fails with nine in the first case and seven in the second; the unclosed quote swallows C as
  // well.
  for (const auto& c : cases) {
    auto r = CSVImporter().Import(c.input);
    ASSERT_OK(r);
    // Success with one record: the reader does not skip B and go on to C, and the caller is not
    // told that the list was cut short.
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_EQ((*r)[0].Metadata.Name, "A") << c.name;
  }
}

TEST(CSVImport, HeaderMapping) {
  // Blanks around names are ignored, other columns too, a later duplicate
  // wins, missing columns stay empty, order is free.
  auto r = CSVImporter().Import(" ESOUI ID ,Extra,Name,Name\n12,x,first,second\n");
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Metadata.ID, "12");
  EXPECT_EQ((*r)[0].Metadata.Name, "second");
  EXPECT_EQ((*r)[0].Metadata.Author, "");
  EXPECT_FALSE((*r)[0].Metadata.Dependencies.has_value());

  // A byte-order mark stays part of the first header name, so "Name" is not found.
  r = CSVImporter().Import("\xef\xbb\xbf" + kHeader + "Foo,Me,1,installed,,12,,false\n");
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Metadata.Name, "");
  EXPECT_EQ((*r)[0].Metadata.Author, "Me");
}

TEST(CSVImport, FieldValues) {
  auto r = CSVImporter().Import(
      "Name,Dependencies,Ignored\r\n"
      "A,A; B,TRUE\r\n"
      "\r\n"
      "B,,yes\n"
      "C,A;B,true\n"
      "\" D \",A; ,false\n"
      " E ,; ,True\n"
      "\"multi\r\nline\",\"x\"\"y\",false");
  ASSERT_OK(r);
  // Six records from seven lines or more: the empty line counts for nothing, the quoted line break
  // stays inside its record, and the last record needs no newline.
  ASSERT_EQ(r->size(), 6u);
  using Deps = std::optional<std::vector<std::string>>;
  EXPECT_EQ((*r)[0].Metadata.Dependencies, Deps({"A", "B"}));
  EXPECT_TRUE((*r)[0].Metadata.Ignored);
  EXPECT_EQ((*r)[1].Metadata.Dependencies, std::nullopt);
  // Only the word true, in any of the cases tried here, sets the flag; "yes" reads as false.
  EXPECT_FALSE((*r)[1].Metadata.Ignored);
  // The separator is a semicolon followed by a blank, so "A;B" stays one name.
  EXPECT_EQ((*r)[2].Metadata.Dependencies, Deps({"A;B"}));
  EXPECT_EQ((*r)[3].Metadata.Name, " D ");  // values are not trimmed
  // Empty parts are kept: "A; " splits into A and an empty name, and "; " alone into two empty
  // names.
  EXPECT_EQ((*r)[3].Metadata.Dependencies, Deps({"A", ""}));
  EXPECT_EQ((*r)[4].Metadata.Name, " E ");
  EXPECT_EQ((*r)[4].Metadata.Dependencies, Deps({"", ""}));
  EXPECT_TRUE((*r)[4].Metadata.Ignored);
  // A CR LF pair inside quotes is read as a plain newline, so such a field does not come back byte
  // for byte.
  EXPECT_EQ((*r)[5].Metadata.Name, "multi\nline");
  EXPECT_EQ((*r)[5].Metadata.Dependencies, Deps({"x\"y"}));
}

TEST(CSVImport, UnreadableHeaderIsAnError) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Columns count from 1: the stray quote in Na"me is the third character, and the x after "Name"
  // is the seventh. For the unclosed quote the 12 visible characters and the newline are all
  // consumed, which gives column 14.
  for (const auto& c : {Case{"", "missing CSV header record: the input is empty"},
                        Case{"\n\n", "missing CSV header record: the input is empty"},
                        Case{"Na\"me,Author\n", "parse error on line 1, column 3: bare \" in non-quoted-field"},
                        Case{"\"Name,Author\n", "parse error on line 1, column 14: extraneous or missing \" in quoted-field"},
                        Case{"\"Name\"x\n", "parse error on line 1, column 7: extraneous or missing \" in quoted-field"}}) {
    auto r = CSVImporter().Import(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A header alone is an empty list.
  auto r = CSVImporter().Import(kHeader);
  ASSERT_OK(r);
  EXPECT_TRUE(r->empty());
}

TEST(CSVReader, RecordErrorsNameTheLine) {
  // The first record fixes the number of fields at two, so the lone 3 on the third line fails.
  CSVReader reader("a,b\n1,2\n3\n");
  EXPECT_OK(reader.Read());
  EXPECT_OK(reader.Read());
  auto bad = reader.Read();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "record on line 3: wrong number of fields");

  CSVReader multi("a\n\"x\ny\"z\n");
  EXPECT_OK(multi.Read());
  auto quote = multi.Read();
  ASSERT_FALSE(quote.has_value());
  EXPECT_EQ(quote.error().message(),
            "record on line 2; parse error on line 3, column 3: extraneous or missing \" in quoted-field");
}

TEST(JSONImport, ArraysNullAndErrors) {
  JSONImporter im;
  for (const char* empty : {"[]", "null", " null \n"}) {
    auto r = im.Import(empty);
    ASSERT_OK(r);
    EXPECT_TRUE(r->empty()) << empty;
  }
  auto r = im.Import(R"([{"metadata":{"id":"12","name":"Foo"},"status":"installed","is_enabled":true}])");
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Metadata.Name, "Foo");
  EXPECT_TRUE((*r)[0].IsEnabled);

  // The top level must be an array or null, so a single object or a text is refused, as are an
  // element that is no object and a field of the wrong type.
  for (const char* bad : {"", "[", "{\"metadata\":{}}", R"([{"metadata":{"name":5}}])", "[1]", "\"x\""}) {
    auto e = im.Import(bad);
    EXPECT_FALSE(e.has_value()) << bad;
  }
}

}  // namespace
}  // namespace velkor::importaddon
