// Archive downloads: streamed to a temporary file with a size limit, and for
// ESOUI checked against the details' MD5 digest before anything is extracted
// (the path both programs install through).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "esoui_fixture.h"
#include "manager/manager.h"
#include "provider/esoui/esoui.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "support/zip_builder.h"

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;

class VerifiedDownload : public EsouiTest {
 protected:
  stdfs::path addons() const { return dir.path() / "live" / "AddOns"; }
  std::unique_ptr<manager::AddonManager> manager() {
    auto store = std::make_shared<store::LocalStore>(dir.path(), dir.path() / "config.json", addons().string(), "Live");
    return manager::AddonManager::New(std::make_shared<esoui::ESOUIProvider>(client), store);
  }
  std::vector<std::string> downloads() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = stdfs::directory_iterator(cacheDir() / "downloads", ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }
  TempDir dir;
};

TEST_F(VerifiedDownload, TheArchiveMustMatchTheDigestOfTheDetails) {
  const std::string zip = FakeEsoui::makeZip({{"Foo/Foo.txt", "## Title: Foo\n"}, {"Foo/Foo.lua", "-- foo"}});
  const std::string right = md5Hex(zip);
  const std::string truncated = zip.substr(0, zip.size() - 30);
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string label;
    std::string served;
    std::optional<std::string> md5;  // unset: the served archive's digest
    bool omit = false;
    std::string error;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"right digest", zip, right},
      {"right digest in capitals", zip, upper},
      {"no digest", zip, std::nullopt, true},
      {"empty digest", zip, std::string()},
      {"wrong digest", zip, std::string(32, 'a'),
       false, "failed to download addon: checksum mismatch for addon 1234: expected " + std::string(32, 'a') +
                  ", got " + right},
      {"truncated archive", truncated, right, false,
       "failed to download addon: checksum mismatch for addon 1234: expected " + right + ", got " + md5Hex(truncated)},
      {"truncated archive without digest", truncated, std::nullopt, true, "failed to install addon: failed to extract addon: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::remove_all(addons());
    stdfs::create_directories(addons());
    fake.addAddon({.id = "1234", .name = "Foo", .author = "Alice", .version = "1.2", .md5 = c.md5, .omitMD5 = c.omit});
    fake.setArchive("1234", c.served);
    // Details are cached per addon: each case starts without them.
    stdfs::remove_all(cacheDir() / "details");
    auto r = manager()->Install("1234");
    if (c.error.empty()) {
      ASSERT_OK(r);
      EXPECT_EQ(readFile(addons() / "Foo" / "Foo.lua"), "-- foo");
      EXPECT_TRUE(stdfs::exists(addons() / "Foo" / "velkor.json"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
      EXPECT_TRUE(stdfs::is_empty(addons()));
    }
    EXPECT_EQ(downloads(), std::vector<std::string>{});  // the temporary file is gone either way
  }
}

// An endless body stops at the limit with an error; it is written to disk as
// it comes, never gathered in memory.
TEST(StreamToFile, StopsAtTheLimit) {
  TempHome home;
  FakeServer server;
  std::atomic<uint64_t> sent{0};
  server.server().Get("/endless.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(65536, 'z');
      sent += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  http::Request req;
  req.url = server.url() + "/endless.zip";
  auto r = provider::streamToFile(req, "esoui", 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download of " + req.url + " is larger than the limit of 1.0 MB");
  EXPECT_LT(sent.load(), 64u << 20);
  std::error_code ec;
  EXPECT_TRUE(stdfs::is_empty(provider::GetProviderCacheDir("esoui") / "downloads", ec));

  // A leftover of a dead process is removed by the next download.
  const stdfs::path leftover =
      provider::GetProviderCacheDir("esoui") / "downloads" / (".download-" + std::to_string(deadPid()) + "-abcdef.zip");
  writeFile(leftover, "half an archive");
  req.url = server.url() + "/missing.zip";
  auto missing = provider::streamToFile(req, "esoui");
  ASSERT_OK(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(stdfs::exists(leftover));
  server.stop();
}

}  // namespace
}  // namespace velkor::testing
