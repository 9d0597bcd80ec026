// The commands of the change history: history, undo, rollback, pin, unpin.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <ostream>

#include "base/time.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "history/history.h"
#include "manager/id_parser.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;
using history::Entry;

// Takes milliseconds since the clock's epoch. The first 19 characters of an RFC 3339 time are date
// and time to the second, as in "2024-05-01T18:30:00"; the cut drops any fraction and the zone
// offset.
std::string timeText(int64_t ms) {
  return formatRFC3339Local(SystemClock::time_point(std::chrono::milliseconds(ms))).substr(0, 19);
}

// "Foo 1.0 → 2.0", "Bar (removed 3)", or the places when no addon is named.
std::string changesText(const Entry& e) {
  std::vector<std::string> parts;
  for (const auto& a : e.Addons) {
    std::string name = a.Name.empty() ? a.ID : a.Name;
    // Equal versions do not match here and fall through to the bare name, so a change from 1.0 to
    // 1.0 shows just "Foo", as does an addon with neither version recorded.
    if (!a.OldVersion.empty() && !a.NewVersion.empty() && a.OldVersion != a.NewVersion) {
      parts.push_back(fmt::format("{} {} \u2192 {}", name, a.OldVersion, a.NewVersion));
    } else if (a.OldVersion.empty() && !a.NewVersion.empty()) {
      parts.push_back(fmt::format("{} {} (new)", name, a.NewVersion));
    } else if (!a.OldVersion.empty() && a.NewVersion.empty()) {
      parts.push_back(fmt::format("{} {} (removed)", name, a.OldVersion));
    } else {
      parts.push_back(name);
    }
  }
  if (parts.empty()) {
    for (const auto& t : e.Targets) parts.push_back(history::Describe(t));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// The order of the checks decides what is shown: a running entry reads "running" whatever its
// State holds, and an incomplete one reads "interrupted" even if it is also marked undone.
std::string stateText(const Entry& e) {
  if (e.Running) return "running";
  if (e.State == history::state::Incomplete) return "interrupted";
  if (e.Undone) return "undone";
  return e.State;
}

// Gives a form like "#12 update 7 8 (2024-05-01T18:30:00)". Without arguments the operation stands
// alone, with no extra space.
std::string describe(const Entry& e) {
  std::string what = e.Operation;
  if (!e.Args.empty()) what += " " + fmt::format("{}", fmt::join(e.Args, " "));
  return fmt::format("#{} {} ({})", e.ID, what, timeText(e.Time));
}

Result<void> runHistory(Runtime& rt, int limit) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  auto all = c->History->List();
  if (!all) return report(rt, all.error());
  // Zero, the default, and negative values mean no limit. The list is newest first, so cutting its
  // tail keeps the latest entries: 12 entries with a limit of 5 leave the newest 5. The size check
  // matters because resize would otherwise pad a shorter list with blank entries.
  if (limit > 0 && all->size() > static_cast<size_t>(limit)) all->resize(static_cast<size_t>(limit));
  // The friendly sentence is for plain output only. When an output format is set, an empty list
  // still goes through Print, so a script gets that format and not prose.
  if (all->empty() && rt.config().getString("output").value_or("").empty()) {
    rt.out() << "No changes recorded yet.\n";
    return {};
  }
  std::vector<Row> rows;
  for (const auto& e : *all) rows.push_back({e.ID, timeText(e.Time), e.Operation, changesText(e), stateText(e)});
  if (auto r = rt.Print(printData(*all), {"ID", "TIME", "OPERATION", "CHANGES", "STATE"}, rows); !r) {
    return report(rt, r.error());
  }
  return {};
}

// Filled by the option parser and read when the command runs; both switches start off, so the
// default is to ask and to refuse when later changes are in the way.
struct UndoOptions {
  bool yes = false;
  bool laterFirst = false;
};

// Works in the order resolve, plan, show, ask, undo. Nothing is undone before the plan has been
// printed and, without --yes, confirmed.
Result<void> runUndo(Runtime& rt, const UndoOptions& opt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  history::Journal& j = *c->History;
  auto entry = args.empty() ? j.Newest() : j.Get(args.front());
  if (!entry) return report(rt, entry.error());
  // The plan holds the chosen entry and any later changes that have to be undone before it, so a
  // size of one means nothing stands in the way.
  auto plan = j.UndoPlan(entry->ID);
  if (!plan) return report(rt, plan.error());
  // Refuses before any question is asked and names the first change to undo. If #5 touched the
  // same folder as #3, undoing #3 has a plan of #5 then #3, and the message names #5.
  if (plan->size() > 1 && !opt.laterFirst) {
    return report(rt, errorf(ErrorKind::AlreadyExists, "undo the later change first: {} (or pass --later-first)",
                             describe(plan->front())));
  }
  std::ostream& out = rt.out();
  out << "Undoing puts back:\n";
  for (const auto& e : *plan) {
    out << fmt::format("  {}: {}\n", describe(e), changesText(e));
  }
  if (!opt.yes) {
    out << fmt::format("\nDo you want to undo {} change(s)? [y/N]: ", plan->size());
    out.flush();
    // The end of the input gives an empty answer, which counts as no. An unattended run without
    // --yes therefore cancels instead of undoing.
    std::string answer = readAnswer(rt.in());
    if (answer != "y" && answer != "yes") {
      out << "Undo cancelled.\n";
      return {};
    }
  }
  // Uses the ID resolved before the question, not Newest again, so a change recorded while the
  // user was answering cannot become the target.
  auto made = j.Undo(entry->ID, opt.laterFirst ? history::UndoMode::LaterFirst : history::UndoMode::RefuseLater);
  if (!made) return report(rt, made.error());
  // Each undo is an entry of its own, so a line pairs the old number with the new one; the new
  // number can be passed to undo to redo the change.
  for (const auto& u : *made) out << fmt::format("\u2713 Undone #{} (recorded as #{})\n", u.Undoes, u.ID);
  return {};
}

// With the addon alone this only lists the kept versions and changes nothing; a second argument
// performs the rollback.
Result<void> runRollback(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  const std::string& addon = args.front();
  if (args.size() < 2) {
    auto kept = c->History->Versions(addon);
    if (!kept) return report(rt, kept.error());
    if (kept->empty() && rt.config().getString("output").value_or("").empty()) {
      rt.out() << fmt::format("No earlier versions of {} are kept.\n", addon);
      return {};
    }
    std::vector<Row> rows;
    for (const auto& k : *kept) rows.push_back({k.Version, timeText(k.Time), k.EntryID});
    if (auto r = rt.Print(printData(*kept), {"VERSION", "REPLACED", "ENTRY"}, rows); !r) return report(rt, r.error());
    return {};
  }
  auto made = c->History->Rollback(addon, args[1]);
  if (!made) return report(rt, made.error());
  rt.out() << fmt::format("\u2713 Rolled back {} to {} (recorded as #{})\n", addon, args[1], made->ID);
  return {};
}

// Pins or unpins an addon as a whole. The argument is turned into an addon ID first, then the flag
// is written to every listed folder carrying that ID, since one addon may have installed several.
Result<void> runPin(Runtime& rt, bool pinned, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  auto installed = c->Store->ListInstalled();
  if (!installed) return report(rt, Error::wrap("failed to list installed addons: ", installed.error()));
  const std::string& arg = args.front();
  // The addon of the folder named, else of the ID: every folder carrying its ID.
  std::string id;
  for (const auto& a : *installed) {
    // A folder name wins over an ID: if a folder is called "123" and its addon has ID 77, the
    // argument "123" selects addon 77.
    if (manager::folderNameOf(a) == arg) id = a.Metadata.ID;
  }
  if (id.empty()) id = manager::ParseAddonID(arg);
  std::vector<domain::Addon> folders;
  for (const auto& a : *installed) {
    // The check for an empty ID is needed because addons without an ID would otherwise all match
    // an argument that gave none.
    if (!id.empty() && a.Metadata.ID == id) folders.push_back(a);
  }
  if (folders.empty()) {
    return report(rt, errorf(ErrorKind::NotFound, "no managed addon with id or folder name: {}", arg));
  }
  for (auto& a : folders) {
    a.Metadata.Pinned = pinned;
    // Folders are written one at a time and the first failure ends the command, so folders handled
    // before it keep the new flag.
    if (auto r = c->Store->UpdateAddonMetadata(a); !r) return report(rt, r.error());
  }
  rt.out() << fmt::format("{} {} at version {}.\n", pinned ? "Pinned" : "Unpinned", folders.front().Metadata.Name,
                          folders.front().Metadata.Version);
  return {};
}

}  // namespace

// The option values live in shared pointers held by the run functions, because parsing and running
// happen after this function has returned. Plain local variables would be gone by then.
void registerHistoryCommands(Root& root) {
  auto limit = std::make_shared<int>(0);
  CLI::App* hist = root.addCommand(
      {.use = "history",
       .shortHelp = "List the recorded changes of the active context",
       .longHelp = "List the recorded changes of the active context, newest first.\n\n"
                   "Every change Velkor makes to the game's folders (install, update, reinstall,\n"
                   "remove, enable, disable, profile apply, SavedVariables restore, linking, undo,\n"
                   "rollback) is recorded first with what it replaced, so it can be undone with\n"
                   "\"velkor-cli undo\". A change that was interrupted shows as \"interrupted\".",
       .args = ArgsRule::Exact(0),
       .run = [limit](Runtime& rt, const Args&) { return runHistory(rt, *limit); }});
  // The parser writes into the same integer the run function reads, so the value is looked up when
  // the command runs, not when it is registered.
  hist->add_option("--limit", *limit, "Show at most this many entries");

  auto undo = std::make_shared<UndoOptions>();
  CLI::App* u = root.addCommand(
      {.use = "undo [ENTRY]",
       .shortHelp = "Undo a recorded change (default: the newest)",
       .longHelp = "Undo a recorded change: put back the addon folders, AddOnSettings.txt and\n"
                   "SavedVariables files as they were before it. Without ENTRY the newest change\n"
                   "(an interrupted one first) is undone. When a later change touched the same\n"
                   "folders or files the undo is refused; --later-first undoes those later changes\n"
                   "first, newest first. An undo is recorded too: undoing it redoes the change.",
       .args = ArgsRule::Range(0, 1),
       .run = [undo](Runtime& rt, const Args& args) { return runUndo(rt, *undo, args); }});
  u->add_flag("-y,--yes", undo->yes, "Undo without asking");
  u->add_flag("--later-first", undo->laterFirst, "Undo later changes of the same folders first");

  root.addCommand({.use = "rollback ADDON [VERSION]",
                   .shortHelp = "Put back an earlier version of an addon",
                   .longHelp = "Put back an earlier version of an addon (ID, name or folder name) from the\n"
                               "change history. Without VERSION, list the versions that are kept.",
                   .args = ArgsRule::Range(1, 2),
                   .run = runRollback});
  // Registers both commands from one body. Each run function captures its own copy of the flag, so
  // pin passes true and unpin false to runPin.
  for (bool on : {true, false}) {
    root.addCommand({.use = on ? "pin ADDON" : "unpin ADDON",
                     .shortHelp = on ? "Keep an addon at its installed version" : "Let updates reach an addon again",
                     .longHelp = on ? "Keep an addon (ID or folder name) at its installed version: \"update\" and\n"
                                      "the desktop program's update checks leave a pinned addon alone."
                                    : "Unpin an addon (ID or folder name): updates are offered again.",
                     .args = ArgsRule::Exact(1),
                     .run = [on](Runtime& rt, const Args& args) { return runPin(rt, on, args); }});
  }
}

}  // namespace velkor::cli
