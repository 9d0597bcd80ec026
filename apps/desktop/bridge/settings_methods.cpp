// Methods about the settings and the game contexts.
#include "app/app.h"
#include "bridge/methods.h"
#include "store/config.h"
#include "store/local_storer.h"

namespace velkor::desktop {

void RegisterSettingsMethods(MethodTable& t) {
  // Without a store: the error (the page shows it; an empty record would
  // look like real settings).
  t.add("GetSettings", 0, [](App& app, const Args&) -> Result<Json> {
    auto storer = app.requireStore();
    if (!storer) return fail(storer.error());
    auto cfg = (*storer)->GetConfig();
    if (!cfg) return fail(cfg.error());
    return Json(*cfg);
  });
}

}  // namespace velkor::desktop
