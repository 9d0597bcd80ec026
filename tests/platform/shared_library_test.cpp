/*
 * Checks how tables of C functions are filled from a library opened at run time. Direct binds show
 * that an unknown name or a missing library leaves the pointer null and the table incomplete;
 * cached loads show that the first result, table or null, is handed out again.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velkor::platform {
namespace {

struct StringApi {
  decltype(&::strlen) strlen = nullptr;
  decltype(&::strcmp) strcmp = nullptr;
};

TEST(SharedLibrary, TablesAreCompleteOnlyWhenEveryFunctionIsFound) {
  SharedLibrary libc("libc.so.6");
  StringApi api;
  libc.bind(api.strlen, "strlen");
  ASSERT_TRUE(libc.complete());
  EXPECT_EQ(api.strlen("four"), 4u);

  // The strlen bound above does not outweigh this miss: one unknown name is enough to turn
  // complete() false.
  libc.bind(api.strcmp, "velkor_no_such_function");
  EXPECT_EQ(api.strcmp, nullptr);
  EXPECT_FALSE(libc.complete());

  SharedLibrary missing("libvelkor-not-installed.so.0");
  missing.bind(api.strlen, "strlen");
  EXPECT_EQ(api.strlen, nullptr);
  EXPECT_FALSE(missing.complete());
}

// A missing library is a null table at the first use and at every later one,
// never a failure at start.
TEST(SharedLibrary, LoadOnceKeepsTheFirstOutcome) {
  int binds = 0;
  auto load = [&](const char* soname) {
    return loadOnce<StringApi>(soname, [&](SharedLibrary& lib, StringApi& a) {
      ++binds;
      lib.bind(a.strlen, "strlen").bind(a.strcmp, "strcmp");
    });
  };
  const StringApi* first = load("libc.so.6");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->strlen("abc"), 3u);
  EXPECT_EQ(load("libc.so.6"), first);
  // Two loads but one run of the callback: the second call returned the kept table.
  EXPECT_EQ(binds, 1);

  auto absent = [] {
    return loadOnce<StringApi>("libvelkor-not-installed.so.0",
                               [](SharedLibrary& lib, StringApi& a) { lib.bind(a.strlen, "strlen"); });
  };
  EXPECT_EQ(absent(), nullptr);
  EXPECT_EQ(absent(), nullptr);
}

}  // namespace
}  // namespace velkor::platform
