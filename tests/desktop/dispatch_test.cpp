// The bridge's dispatch: the request and reply shapes, the argument checks
// and the first bound methods, over an App without a store (degraded) or
// with a recording shell.
#include <gtest/gtest.h>

#include "app/app.h"
#include "bridge/method_table.h"
#include "desktop/desktop_support.h"
#include "support/test_support.h"

namespace velkor::desktop {
namespace {

using velkor::testing::RecordingShell;

Json req(const std::string& text) { return Json::parse(text); }

// A table with one method of each argument kind, to check the accessors.
MethodTable probeTable() {
  MethodTable t;
  // Takes one to five arguments and echoes what the accessors return, so the result shows how each
  // was read. Positions start at 0 here but at 1 in messages: a failing integer(3) is "argument
  // 4".
  t.add("Probe", 1, 5, [](App&, const Args& a) -> Result<Json> {
    Json out = Json::array();
    if (auto s = a.string(0); !s) return fail(s.error()); else out.push_back(*s);
    // Later arguments are read only when they were given. The first one that fails ends the call,
    // so an error names the leftmost bad argument.
    if (a.size() > 1) {
      auto b = a.boolean(1);
      if (!b) return fail(b.error());
      out.push_back(*b);
    }
    if (a.size() > 2) {
      auto l = a.strings(2);
      if (!l) return fail(l.error());
      // strings gives an optional list: a JSON null comes back as no list and is echoed as null,
      // while [] stays an empty list.
      if (*l) out.push_back(**l); else out.push_back(nullptr);
    }
    if (a.size() > 3) {
      auto n = a.integer(3);
      if (!n) return fail(n.error());
      out.push_back(*n);
    }
    return out;
  });
  return t;
}

TEST(Dispatch, ArgumentChecksNameTheMethodAndTheArgument) {
  App app("");
  MethodTable t = probeTable();
  // Types are strict: the text "true" is no boolean and 1.5 no integer. In the row with six
  // arguments the second has the wrong type as well, yet the error is about the number, so the
  // count is checked first.
  struct Case {
    const char* args;
    const char* error;  // empty: success
    const char* result;
  } cases[] = {
      {R"(["a"])", "", R"(["a"])"},
      {R"(["a", true, null])", "", R"(["a",true,null])"},
      {R"(["a", false, []])", "", R"(["a",false,[]])"},
      {R"(["a", false, ["x","y"], 7])", "", R"(["a",false,["x","y"],7])"},
      {R"([])", "Probe: expected 1 to 5 arguments, got 0", ""},
      {R"(["a",1,2,3,4,5])", "Probe: expected 1 to 5 arguments, got 6", ""},
      {R"([1])", "Probe: argument 1 must be a string", ""},
      {R"([null])", "Probe: argument 1 must be a string", ""},
      {R"(["a", "true"])", "Probe: argument 2 must be a boolean", ""},
      {R"(["a", true, "x"])", "Probe: argument 3 must be a list of strings", ""},
      {R"(["a", true, ["x", 1]])", "Probe: argument 3 must be a list of strings", ""},
      {R"(["a", true, [], 1.5])", "Probe: argument 4 must be an integer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = t.Dispatch(app, "Probe", req(c.args));
    // An empty error text marks a row that must succeed; then the dumped result is compared
    // instead.
    if (*c.error != '\0') {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_OK(r);
      EXPECT_EQ(r->dump(), c.result);
    }
  }
  auto unknown = t.Dispatch(app, "Nope", Json::array());
  ASSERT_FALSE(unknown.has_value());
  // An unknown name is an ordinary error result, not an exception.
  EXPECT_EQ(unknown.error().message(), "unknown method: Nope");
}

TEST(Dispatch, RequestsAndReplies) {
  // The App is never started, so it has neither store nor shell, but the link given to it can
  // already be read.
  App app("velkor://install?ids=1");
  // The id comes back with its own type, as number or text. Missing, null and empty args all mean
  // no arguments. A reply leaves out the id only if the request had no usable one; rows 9 and 10
  // are malformed but still carry theirs.
  struct Case {
    const char* request;
    const char* reply;
    bool malformed;
  } cases[] = {
      {R"({"id": 1, "method": "GetInitialURI"})", R"({"id":1,"result":"velkor://install?ids=1"})", false},
      {R"({"id": "a", "method": "GetInitialURI", "args": []})", R"({"id":"a","result":"velkor://install?ids=1"})",
       false},
      {R"({"id": 2, "method": "GetInitialURI", "args": null})", R"({"id":2,"result":"velkor://install?ids=1"})",
       false},
      {R"({"id": 3, "method": "GetInitialURI", "args": [1]})",
       R"({"id":3,"error":"GetInitialURI: expected 0 arguments, got 1"})", false},
      {R"({"id": 4, "method": "Frobnicate"})", R"({"id":4,"error":"unknown method: Frobnicate"})", false},
      // Degraded start: no store, no shell.
      {R"({"id": 5, "method": "GetSettings"})", R"({"id":5,"error":"store not initialized"})", false},
      {R"({"id": 6, "method": "ListInstalledAddons"})", R"({"id":6,"error":"store not initialized"})", false},
      {R"({"id": 7, "method": "GetShellInfo"})", R"({"id":7,"error":"shell not ready"})", false},
      {R"({"id": 8, "method": "SetWindowTheme", "args": ["dark"]})", R"({"id":8,"result":null})", false},
      // Not a call at all.
      {R"([1, 2])", R"({"error":"request must be a JSON object"})", true},
      {R"J({"method": "GetVersion"})J", R"J({"error":"request needs an \"id\" (number or string)"})J", true},
      {R"J({"id": true, "method": "GetVersion"})J", R"J({"error":"request needs an \"id\" (number or string)"})J", true},
      {R"J({"id": 9})J", R"J({"id":9,"error":"request needs a \"method\" (string)"})J", true},
      {R"J({"id": 10, "method": "GetVersion", "args": {"a": 1}})J", R"J({"id":10,"error":"\"args\" must be a list"})J",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Starts as the opposite of what is expected, so the row passes only if HandleRequest sets the
    // flag in both cases. A call that merely fails, such as an unknown method, is not malformed.
    bool malformed = !c.malformed;
    Json reply = HandleRequest(Methods(), app, req(c.request), &malformed);
    // Comparing the dumped text also fixes the order of the keys: the id stands before the result
    // or error.
    EXPECT_EQ(reply.dump(), c.reply);
    EXPECT_EQ(malformed, c.malformed);
  }
}

TEST(Dispatch, VersionAndShellMethods) {
  App app("");
  RecordingShell shell;
  // A failing store keeps the test off the user's files; these methods need none.
  app.setStoreOpener([]() -> Result<std::shared_ptr<store::LocalStorer>> { return fail("no store here"); });
  app.startup(shell);

  auto version = Dispatch(app, "GetVersion", Json::array());
  ASSERT_OK(version);
  // With no expected version set for the build, the method must answer "dev".
  EXPECT_EQ(*version, Json(VELKOR_EXPECTED_VERSION[0] == '\0' ? "dev" : VELKOR_EXPECTED_VERSION));

  auto info = Dispatch(app, "GetShellInfo", Json::array());
  ASSERT_OK(info);
  // Both values come from the recording shell. Before a start the same method answers "shell not
  // ready".
  EXPECT_EQ(info->dump(), R"({"mode":"window","nativeDialogs":true})");

  // Exact, case-sensitive theme names.
  for (const char* theme : {"dark", "light", "Dark", "", "system"}) {
    ASSERT_OK(Dispatch(app, "SetWindowTheme", Json::array({theme})));
  }
  // One call was recorded for each of the five names, so the last five are exactly these. "Dark"
  // and the empty name are not errors; they fall back to the system theme.
  std::vector<std::string> themes(shell.calls.end() - 5, shell.calls.end());
  EXPECT_EQ(themes, (std::vector<std::string>{"theme dark", "theme light", "theme system", "theme system",
                                                "theme system"}));

  // Folder dialogs: titles, the typed path passed on, cancel is empty text.
  auto picked = Dispatch(app, "SelectAddonDir", Json::array());
  ASSERT_OK(picked);
  EXPECT_EQ(*picked, Json("/picked"));
  EXPECT_EQ(shell.calls.back(), "dialog Select ESO AddOns Directory");
  ASSERT_OK(Dispatch(app, "SelectSavedVariablesDir", Json::array({"/typed/sv"})));
  EXPECT_EQ(shell.calls.back(), "dialog Select ESO SavedVariables Directory typed=/typed/sv");
  shell.dialogAnswer = std::string();
  // A null argument counts as no typed path, so the recorded call has no "typed=" part. The empty
  // answer is a success and reaches the page as empty text.
  auto cancelled = Dispatch(app, "SelectBackupDir", Json::array({nullptr}));
  ASSERT_OK(cancelled);
  EXPECT_EQ(*cancelled, Json(""));
  EXPECT_EQ(shell.calls.back(), "dialog Select Backup Directory");
  // An error from the shell's dialog is passed on with its message unchanged.
  shell.dialogAnswer = fail("dialog broke");
  auto broken = Dispatch(app, "SelectBackupDir", Json::array());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "dialog broke");
  auto wrongType = Dispatch(app, "SelectBackupDir", Json::array({3}));
  ASSERT_FALSE(wrongType.has_value());
  // The shell would still answer "dialog broke", so this message shows that the argument is
  // checked before the dialog's result matters.
  EXPECT_EQ(wrongType.error().message(), "SelectBackupDir: argument 1 must be a string");
}

}  // namespace
}  // namespace velkor::desktop
