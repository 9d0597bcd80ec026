// Looking up the IDs of a shared list: a bounded pool and one time limit for
// the whole batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "manager/lookup.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

using namespace std::chrono_literals;

// A catalogue that stalls on every lookup: 50 IDs at 200 ms each would take
// 10 s one after another, 2 s five at a time; the batch's 500 ms limit ends
// it after the lookups already running.
TEST(LookupAddons, StallingLookupsAreBoundedAsAWholeAndRunFiveAtATime) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(std::to_string(1000 + i));
  std::atomic<int> running{0}, most{0}, calls{0};
  auto stall = [&](const std::string& id) -> Result<domain::AddonMetadata> {
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    std::this_thread::sleep_for(200ms);
    --running;
    domain::AddonMetadata m;
    m.ID = id;
    return m;
  };
  const auto start = std::chrono::steady_clock::now();
  auto results = LookupAddons(Context::background().withTimeout(500ms), ids, stall);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(most.load(), kLookupConcurrency);
  ASSERT_EQ(results.size(), ids.size());
  int found = 0, timedOut = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (results[i]) {
      EXPECT_EQ(results[i]->ID, ids[i]);  // results keep the order of the IDs
      ++found;
    } else {
      EXPECT_TRUE(results[i].error().is(ErrorKind::DeadlineExceeded)) << results[i].error().message();
      ++timedOut;
    }
  }
  EXPECT_EQ(found, calls.load());
  EXPECT_GE(found, 5);
  EXPECT_LE(found, 20);
  EXPECT_EQ(found + timedOut, 50);
}

TEST(LookupAddons, EveryIdGetsItsOwnResult) {
  std::vector<std::string> ids = {"1", "bad", "3"};
  auto lookup = [](const std::string& id) -> Result<domain::AddonMetadata> {
    if (id == "bad") return fail("addon not found", ErrorKind::NotFound);
    domain::AddonMetadata m;
    m.ID = id;
    return m;
  };
  auto results = LookupAddons(Context::background(), ids, lookup);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]->ID, "1");
  EXPECT_TRUE(results[1].error().is(ErrorKind::NotFound));
  EXPECT_EQ(results[2]->ID, "3");
  EXPECT_TRUE(LookupAddons(Context::background(), {}, lookup).empty());
}

}  // namespace
}  // namespace velkor::manager
