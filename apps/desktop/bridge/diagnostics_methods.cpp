// Diagnostics recorded by the companion in-game addons: load impact, Lua
// errors and hook collisions.
#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "manager/manager.h"

namespace velkor::desktop {

// Every handler asks for the addon manager at call time, not at registration, so a missing manager
// is an error of that one call and the table can be built without one.
void RegisterDiagnosticsMethods(MethodTable& t) {
  t.add("AnalyzeLoadImpact", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto metrics = (*m)->AnalyzeLoadImpact();
    if (!metrics) return fail(metrics.error());
    // Starts as an object rather than null, so an empty result reaches the page as {}. Each folder
    // name becomes a key with its metrics as the value.
    Json out = Json::object();
    for (const auto& [folder, v] : *metrics) out[folder] = v;
    return out;
  });

  t.add("GetErrorLogs", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto logs = (*m)->GetErrorLogs();
    if (!logs) return fail(logs.error());
    return backend::optionalList(*logs);
  });

  t.add("GetHookCollisions", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto hooks = (*m)->GetHookCollisions();
    if (!hooks) return fail(hooks.error());
    return backend::optionalList(*hooks);
  });
}

}  // namespace velkor::desktop
