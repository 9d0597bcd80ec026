// Shared set-up of the ESOUI tests: a temporary home, a fake ESOUI site the
// settings point at, fresh process-wide memory caches and a clock the test
// moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "provider/esoui/client.h"
#include "provider/provider.h"
#include "support/fake_esoui.h"
#include "support/test_support.h"

namespace velkor::testing {

class EsouiTest : public ::testing::Test {
 protected:
  using EP = FakeEsoui::Endpoint;

  EsouiTest() : env_(fake) {
    base_ = std::chrono::system_clock::now();
    esoui::setClockForTesting([this] { return base_ + std::chrono::seconds(offset_.load()); });
    esoui::resetMemoryCachesForTesting();
    fake.addAddon({.id = "1234", .name = "Foo Bar", .author = "Alice", .version = "1.2", .category = "53"});
    fake.addAddon({.id = "2000", .name = "|cFF0000Map|r Pins", .author = "Bob", .version = "2.0", .category = "16"});
    fake.addAddon({.id = "3000", .name = "Quest Helper", .author = "foo", .version = "3.1", .category = "5"});
    client = esoui::NewClient();
  }
  ~EsouiTest() override {
    esoui::resetMemoryCachesForTesting();
    esoui::setClockForTesting(nullptr);
  }

  void advance(std::chrono::seconds s) { offset_ += s.count(); }
  std::filesystem::path cacheDir() const { return provider::GetProviderCacheDir("esoui"); }

  TempHome home;
  FakeEsoui fake;
  std::shared_ptr<esoui::Client> client;

 private:
  EsouiEnv env_;
  std::chrono::system_clock::time_point base_;
  std::atomic<int64_t> offset_{0};
};

}  // namespace velkor::testing
