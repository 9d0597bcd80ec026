/*
 * Queues addon downloads, with one open task per addon ID, and passes dependency searches to the
 * addon manager.
 */
#include "bridge/backend.h"

#include <fmt/format.h>

#include "app/app.h"
#include "logger/logger.h"
#include "manager/id_parser.h"
#include "manager/manager.h"
#include "queue/queue.h"

namespace velkor::desktop::backend {

Result<void> queueDownload(App& app, const std::string& idOrLink) {
  // Parsed before queueing because the ID is the task's target: an ID and a page address of the
  // same addon reduce to one text, so the second request joins the first.
  std::string id = manager::ParseAddonID(idOrLink);
  if (id.empty()) return fail("invalid addon URL or ID", ErrorKind::InvalidArgument);
  auto q = app.requireQueueManager();
  if (!q) return fail(q.error());
  auto joined = (*q)->AddWithTargetOnce(
      queue::TypeDownload, id, fmt::format("Download ID: {}", id),
      [&app, id](const Context& ctx, const queue::RenameFunc& rename, const queue::ProgressFunc& progress,
                 const queue::CommitFunc& commit) -> Result<void> {
        // A task cancelled by the time its body starts ends here, before it reports or installs
        // anything.
        if (ctx.done()) return fail("cancelled", ErrorKind::Cancelled);
        progress("Starting download...");
        auto m = app.requireAddonManager();
        if (!m) return fail(m.error());
        auto meta = (*m)->Install(id, &ctx, commit);
        // The name comes from Install's result, so until that returns the task is still called,
        // for example, "Download ID: 123".
        if (meta && !meta->Name.empty()) rename("Downloading: " + meta->Name);
        if (!meta) return fail(meta.error());
        return {};
      });
  if (joined) logger::Debugf("Addon {} is already queued as task {}: request joined", id, *joined);
  return {};
}

Result<manager::DependencyResolution> searchDependency(App& app, const std::string& name) {
  logger::Debugf("Searching for dependency: {}", name);
  auto m = app.requireAddonManager();
  if (!m) return fail(m.error());
  return (*m)->SearchDependency(name);
}

}  // namespace velkor::desktop::backend
