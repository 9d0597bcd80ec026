// Methods about the installed addons.
#include "app/app.h"
#include "bridge/methods.h"
#include "domain/types.h"
#include "manager/manager.h"

namespace velkor::desktop {

void RegisterAddonsMethods(MethodTable& t) {
  t.add("ListInstalledAddons", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return fail(list.error());
    return Json(*list);
  });
}

}  // namespace velkor::desktop
