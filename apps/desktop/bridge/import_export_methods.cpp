// Addon lists in and out through files chosen in the shell's dialogs:
// exporting the installed addons or the wizard's unresolved entries (JSON or
// CSV), previewing and importing such a file (one download per addon), and
// importing the addon list of Minion from its minion.xml.
//
// Each dialog method takes an optional last argument, the path the user typed
// in the page (browser mode without native dialogs). A cancelled dialog gives
// an empty path, and the method then does nothing and reports no error.
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "base/fs.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "exporter/exporter.h"
#include "importaddon/importer.h"
#include "importaddon/minion.h"
#include "logger/logger.h"
#include "manager/manager.h"
#include "manager/match_types.h"
#include "platform/paths.h"
#include "provider/esoui/client.h"
#include "queue/queue.h"

namespace velkor::desktop {

namespace {

using backend::none;

// One filter covers both formats, so the preview and the queued import offer the same files;
// readImportFile then picks the importer from the chosen path.
const FileFilter kImportFilter{"Addon Export Files (*.json, *.csv)", {"*.json", "*.csv"}};

// The typed path argument at position i (absent when left out or null).
Result<std::optional<std::string>> typedPath(const Args& args, size_t i) { return args.optionalString(i); }

// An empty path is a success here, not an error, so each caller tests for the error first and for
// the empty path second. The failure text is put before a dialog error, while a missing shell is
// passed on with its own text.
Result<std::string> showDialog(App& app, DialogKind kind, const DialogOptions& options,
                               const std::optional<std::string>& typed, const char* failure) {
  auto shell = app.requireShell();
  if (!shell) return fail(shell.error());
  auto path = (*shell)->dialog(kind, options, typed);
  if (!path) return failWrap(failure, path.error());
  return path;
}

// Steps 2 to 6 of an export: the exporter, the save dialog, the bytes, the
// file. The file is replaced atomically, so a failed export never leaves a
// truncated file where an older export stood.
Result<Json> exportList(App& app, const std::vector<domain::Addon>& addons, const std::string& format,
                        const char* title, const char* baseName, const char* exportFailure,
                        const std::optional<std::string>& typed) {
  // The exporter is looked up before the dialog opens, so an unknown format fails without asking
  // the user for a place to save.
  auto exp = exporter::GetExporter(format);
  if (!exp) return fail(exp.error());
  DialogOptions opts;
  opts.title = title;
  // The format doubles as the file extension: "velkor-addons" with format "json" suggests
  // "velkor-addons.json".
  opts.defaultFilename = fmt::format("{}.{}", baseName, format);
  opts.filters = {FileFilter{(*exp)->DisplayName(), {(*exp)->Extension()}}};
  auto path = showDialog(app, DialogKind::SaveFile, opts, typed, "failed to open save dialog: ");
  if (!path) return fail(path.error());
  // A cancelled save answers with an empty string and not null, so the page gets a string in both
  // successful cases.
  if (path->empty()) return Json("");
  // The whole content is built in memory before the target is touched, so a failing exporter
  // leaves the chosen file as it was.
  auto bytes = (*exp)->Export(addons);
  if (!bytes) return failWrap(exportFailure, bytes.error());
  if (auto w = fs::writeFileAtomic(*path, *bytes); !w) return failWrap("failed to write export file: ", w.error());
  return Json(*path);
}

// The wizard's record for the exporter: no ID, no matches.
domain::Addon wizardRecord(const manager::UnmanagedMatchTask& t) {
  // The ID stays empty on purpose of the format: importFileBody handles a record without an ID by
  // searching for its name instead.
  domain::Addon a;
  a.Metadata.Name = t.Title;
  a.Metadata.Author = t.Author;
  a.Metadata.Version = t.Version;
  a.Metadata.Description = t.Description;
  a.Status = std::string(t.IsMissingDependency ? domain::status::MissingDependency : domain::status::Unmanaged);
  a.InstalledPath = t.FolderName;
  return a;
}

// Reads and parses an addon-list file (steps 3 to 5 of the preview).
Result<std::vector<domain::Addon>> readImportFile(const std::string& path) {
  // The importer depends on the path alone, so an unsupported file is refused before its contents
  // are read.
  auto importer = importaddon::GetImporter(path);
  if (!importer) return fail(importer.error());
  auto data = fs::readFile(path);
  if (!data) return failWrap("failed to read import file: ", data.error());
  auto records = (*importer)->Import(*data);
  if (!records) return failWrap("failed to parse import file: ", records.error());
  return records;
}

// Runs as a queue task and reads the file when the task starts, not when it was chosen, so edits
// made while the task waits are picked up. It hands each addon to backend::queueDownload and does
// not wait for the downloads themselves.
Result<void> importFileBody(App& app, const std::string& path, const Context& ctx,
                            const queue::ProgressFunc& progress) {
  auto records = readImportFile(path);
  if (!records) return fail(records.error());
  const size_t n = records->size();
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    // Cancelling takes effect between two records. Downloads queued for earlier records are not
    // taken back, and the closing event is not sent.
    if (ctx.done()) return fail("cancelled", ErrorKind::Cancelled);
    const domain::Addon& r = (*records)[i];
    progress(fmt::format("[{}/{}] Importing {}...", i + 1, n, r.Metadata.Name));
    // An ID wins over the name, which spares the search. The result of queueing is dropped, so one
    // refused download does not stop the records after it.
    if (!r.Metadata.ID.empty()) {
      (void)backend::queueDownload(app, r.Metadata.ID);
      ++count;
    } else if (!r.Metadata.Name.empty()) {
      // Only a unique hit is trusted; the best match is not used here.
      auto res = backend::searchDependency(app, r.Metadata.Name);
      // The three tests must stay in this order, since the result and its list may each be absent.
      // Two hits for a name, or none, skip the record without raising the count.
      if (res && res->Results && res->Results->size() == 1) {
        (void)backend::queueDownload(app, res->Results->front().UIID);
        ++count;
      }
    }
  }
  // Sent once after the last record, also when the count is 0, for example for an empty list.
  app.emit("unmanaged_scan_complete", Json(count));
  return {};
}

Result<void> minionBody(App& app, const std::vector<std::string>& ids, const Context& ctx,
                        const queue::ProgressFunc& progress) {
  // A failed fetch leaves the index empty: every ID is then installed.
  std::map<std::string, const esoui::APIAddon*> index;
  // The index stores pointers into this list, so it must outlive the workers and stay unchanged
  // once the index is filled. The workers only read the index, which is why they need no lock for
  // it.
  esoui::FileList files;
  if (auto list = esoui::NewClient()->GetFileList()) files = *list;
  if (files) {
    // When an ID occurs twice in the list, emplace keeps the first entry.
    for (const auto& e : *files) index.emplace(e.UIID, &e);
  }
  store::Config cfg;
  if (auto s = app.store()) {
    if (auto c = s->GetConfig()) cfg = *c;
  }
  // A setting below 1 means three workers: 0 gives 3, while 5 stays 5.
  const int workers = cfg.QueueConcurrentAutoLinks < 1 ? 3 : static_cast<int>(cfg.QueueConcurrentAutoLinks);
  const size_t n = ids.size();

  // Each fetch_add hands out one position, so no two workers take the same ID. With 5 IDs and 3
  // workers, positions 0 to 4 are worked on and the values 5, 6 and 7 each end one worker.
  std::atomic<size_t> next{0};
  std::mutex mu;  // guards done, errors and the progress call
  size_t done = 0;
  std::vector<std::string> errors;
  {
    // The pool has a block of its own because the jthread destructor joins: leaving the block
    // waits for all workers, and the shared state declared above it outlives them.
    std::vector<std::jthread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        // Cancelling is looked at before a position is taken, so an ID already started is finished
        // and counted.
        while (!ctx.done()) {
          size_t i = next.fetch_add(1);
          if (i >= n) return;
          const std::string& id = ids[i];
          auto it = index.find(id);
          const esoui::APIAddon* entry = it == index.end() ? nullptr : it->second;
          std::optional<Error> failure;
          auto m = app.requireAddonManager();
          if (!m) {
            failure = m.error();
          } else if (entry != nullptr && !entry->UIDir.empty()) {
            // An addon may consist of several folders, and each is linked to the same ID. A
            // failing folder does not stop the others; the last error then stands for the whole
            // ID.
            for (const auto& folder : entry->UIDir) {
              if (auto r = (*m)->LinkUnmanagedAddon(folder, id); !r) failure = r.error();
            }
          } else if (auto r = (*m)->Install(id); !r) {
            failure = r.error();
          }
          // Taken only after the linking or installing, so that work runs in parallel. Holding it
          // over the count and the progress call keeps the reported numbers rising in order.
          std::lock_guard lock(mu);
          ++done;
          const std::string display = entry != nullptr && !entry->UIName.empty() ? entry->UIName : id;
          progress(fmt::format("[{}/{}] Imported {}", done, n, display));
          if (failure) errors.push_back(fmt::format("ID {}: {}", id, failure->message()));
        }
      });
    }
  }  // every worker has ended here
  // A cancelled import ends here, before the event and before any collected errors are put
  // together.
  if (ctx.done()) return fail("cancelled", ErrorKind::Cancelled);
  // Sent even when some IDs failed, since others may have been imported by then.
  app.emit("update-check-finished");
  if (errors.empty()) return {};
  std::string joined;
  // The separator goes before every entry but the first, so two errors give two lines without a
  // trailing line break.
  for (const auto& e : errors) joined += (joined.empty() ? "" : "\n") + e;
  return fail("imported with errors:\n" + joined);
}

}  // namespace

// Dialogs and input checks run inside the call, while the queued bodies run after it has returned.
// The bodies therefore own copies of the path or the IDs and refer only to the app, which must
// outlive the queue.
void RegisterImportExportMethods(MethodTable& t) {
  t.add("ExportAddons", 1, 2, [](App& app, const Args& args) -> Result<Json> {
    auto format = args.string(0);
    if (!format) return fail(format.error());
    auto typed = typedPath(args, 1);
    if (!typed) return fail(typed.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return failWrap("failed to list addons: ", list.error());
    // An addon inside another addon's folder is installed with its top-level folder.
    std::erase_if(*list, [](const domain::Addon& a) { return !a.Parent.empty(); });
    return exportList(app, *list, *format, "Export Addons List", "velkor-addons", "failed to export addons: ",
                      *typed);
  });

  t.add("ExportWizardTasks", 2, 3, [](App& app, const Args& args) -> Result<Json> {
    std::vector<manager::UnmanagedMatchTask> tasks;
    // A null list is accepted and exports as an empty one; any other value must be an array of
    // entries.
    if (args.has(0)) {
      if (!args.at(0).is_array()) return fail(args.argError(0, "a list of wizard entries"));
      auto decoded = json::fromJson<std::vector<manager::UnmanagedMatchTask>>(args.at(0));
      if (!decoded) return fail(args.argError(0, "a list of wizard entries"));
      tasks = std::move(*decoded);
    }
    auto format = args.string(1);
    if (!format) return fail(format.error());
    auto typed = typedPath(args, 2);
    if (!typed) return fail(typed.error());
    std::vector<domain::Addon> records;
    records.reserve(tasks.size());
    for (const auto& task : tasks) records.push_back(wizardRecord(task));
    return exportList(app, records, *format, "Export Wizard List", "velkor-wizard-list", "failed to export tasks: ",
                      *typed);
  });

  t.add("PreviewImportAddons", 0, 1, [](App& app, const Args& args) -> Result<Json> {
    auto typed = typedPath(args, 0);
    if (!typed) return fail(typed.error());
    DialogOptions opts{.title = "Select Addon Export File", .filters = {kImportFilter}};
    auto path = showDialog(app, DialogKind::OpenFile, opts, *typed, "failed to open file dialog: ");
    if (!path) return fail(path.error());
    if (path->empty()) return Json(nullptr);  // nothing chosen
    logger::Infof("Previewing import from file: {}", *path);
    auto records = readImportFile(*path);
    if (!records) return fail(records.error());
    return Json(*records);
  });

  t.add("QueueImportAddons", 0, 1, [](App& app, const Args& args) -> Result<Json> {
    auto typed = typedPath(args, 0);
    if (!typed) return fail(typed.error());
    // The queue is asked for before the dialog opens, so the user does not choose a file that
    // could not be queued.
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    DialogOptions opts{.title = "Import Addons", .filters = {kImportFilter}};
    auto path = showDialog(app, DialogKind::OpenFile, opts, *typed, "failed to open file dialog: ");
    if (!path) return fail(path.error());
    if (path->empty()) return none();
    logger::Infof("Queueing import from file: {}", *path);
    (*q)->Add("ImportAddons", "Importing Addons",
              [&app, path = *path](const Context& ctx, const queue::RenameFunc&, const queue::ProgressFunc& progress) {
                return importFileBody(app, path, ctx, progress);
              });
    return none();
  });

  t.add("QueueImportSelected", 1, [](App& app, const Args& args) -> Result<Json> {
    auto ids = args.strings(0);
    if (!ids) return fail(ids.error());
    // An absent list and an empty one both count as done, and no task is added.
    if (!*ids || (*ids)->empty()) return none();
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    logger::Infof("Queueing import for {} selected addons", (*ids)->size());
    (*q)->Add("ImportAddons", "Importing Addons",
              [&app, list = **ids](const Context& ctx, const queue::RenameFunc&,
                                   const queue::ProgressFunc& progress) -> Result<void> {
                for (size_t i = 0; i < list.size(); ++i) {
                  if (ctx.done()) return fail("cancelled", ErrorKind::Cancelled);
                  progress(fmt::format("[{}/{}] Queuing {}...", i + 1, list.size(), list[i]));
                  (void)backend::queueDownload(app, list[i]);
                }
                return {};
              });
    return none();
  });

  t.add("ImportMinionConfig", 0, 1, [](App& app, const Args& args) -> Result<Json> {
    auto typed = typedPath(args, 0);
    if (!typed) return fail(typed.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    DialogOptions opts{.title = "Select minion.xml", .filters = {FileFilter{"Minion Config (*.xml)", {"*.xml"}}}};
    // Without a home directory the default is left unset and the dialog still opens.
    if (auto home = platform::homeDir()) opts.defaultDirectory = (*home / ".minion").string();
    auto path = showDialog(app, DialogKind::OpenFile, opts, *typed, "failed to open file dialog: ");
    if (!path) return fail(path.error());
    if (path->empty()) return none();
    // Unlike the addon-list import, this file is read and parsed before queueing, so an unreadable
    // or empty one fails the call itself and the task works on a fixed list of IDs.
    auto data = fs::readFile(*path);
    if (!data) return fail(data.error());
    std::vector<std::string> ids = importaddon::MinionAddonIDs(*data);
    if (ids.empty()) return fail("no addons found in minion.xml");
    (*q)->Add("MinionImport", "Importing from Minion",
              [&app, ids = std::move(ids)](const Context& ctx, const queue::RenameFunc&,
                                           const queue::ProgressFunc& progress) {
                return minionBody(app, ids, ctx, progress);
              });
    return none();
  });
}

}  // namespace velkor::desktop
