/*
 * Renders the help pages for the CLI11 command tree. describe() stores extra details per command
 * in info_, and make_help() and usage() read them later, so a command has to be described before
 * its page shows its arguments and long help. Both go through body(), which gathers the commands
 * and options as pairs of left and right text, measures the widest left text and lets section()
 * lay them out. The map is keyed by the command's address, so that address must stay the same
 * between the two steps.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace velkor::cli {

namespace {

// The root is the one command without a parent; `app` must not be null.
const CLI::App* rootOf(const CLI::App* app) {
  while (app->get_parent() != nullptr) app = app->get_parent();
  return app;
}

// Leaves out purely positional arguments, which have neither a short nor a long name; the usage
// line shows arguments from the text given to describe().
std::vector<const CLI::Option*> namedOptions(const CLI::App* app) {
  return app->get_options([](const CLI::Option* o) { return o->nonpositional(); });
}

std::string optionNames(const CLI::Option* o) {
  std::string shorts;
  for (const auto& s : o->get_snames()) shorts += (shorts.empty() ? "-" : ", -") + s;
  std::string longs;
  for (const auto& l : o->get_lnames()) longs += (longs.empty() ? "--" : ", --") + l;
  // An option without a short name is indented by four spaces, the width of "-y, ", so long names
  // line up: "-y, --yes" above "    --saved-variables".
  std::string names = shorts.empty() ? "    " + longs : (longs.empty() ? shorts : shorts + ", " + longs);
  // Flags take no value and have type size 0, so no type word follows them.
  if (o->get_type_size() != 0) {
    std::string type = o->get_type_name();
    if (type == "TEXT") {
      type = "text";
    } else if (type == "INT" || type == "UINT") {
      type = "number";
    } else {
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    names += " " + type;
  }
  return names;
}

std::string optionHelp(const CLI::Option* o) {
  std::string help = o->get_description();
  std::string def = o->get_default_str();
  // Defaults that merely say off or zero are not worth showing, and neither is one for the help
  // option. A text default of table gives (default "table"), a number 5 gives (default 5).
  if (!def.empty() && def != "false" && def != "0" && !o->get_lnames().empty() && o->get_lnames()[0] != "help") {
    help += o->get_type_name() == "TEXT" ? fmt::format(" (default \"{}\")", def) : fmt::format(" (default {})", def);
  }
  return help;
}

// `width` must be at least the length of the longest left text, since the subtraction below is
// unsigned and would wrap around. An empty list prints nothing, not even its title.
void section(std::string& out, const std::string& title, const std::vector<std::pair<std::string, std::string>>& items,
             size_t width) {
  if (items.empty()) return;
  out += "\n" + title + ":\n";
  for (const auto& [left, right] : items) {
    out += "  " + left;
    // Pads so that the right column starts at one place: with width 11, "add" gets 11 - 3 + 3 = 11
    // spaces and an 11-letter name gets 3.
    if (!right.empty()) out += std::string(width - left.size() + 3, ' ') + right;
    out += "\n";
  }
}

}  // namespace

// Describing the same command again replaces the earlier details.
void HelpFormatter::describe(const CLI::App* cmd, std::string useArgs, std::string longHelp, bool runnable) {
  info_[cmd] = Info{std::move(useArgs), std::move(longHelp), runnable};
}

std::string HelpFormatter::commandPath(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  std::string desc = app->get_description();
  // The long help takes the place of the short description; a command without one keeps the short
  // text.
  if (auto it = info_.find(app); it != info_.end() && !it->second.longHelp.empty()) desc = it->second.longHelp;
  std::string out;
  if (!desc.empty()) out += desc + "\n\n";
  return out + body(app);
}

std::string HelpFormatter::usage(const CLI::App* app) const { return body(app); }

std::string HelpFormatter::body(const CLI::App* app) const {
  const std::string path = commandPath(app);
  const bool isRoot = app->get_parent() == nullptr;
  // A command that was not described falls back to empty arguments and not runnable.
  Info info;
  if (auto it = info_.find(app); it != info_.end()) info = it->second;

  // The filter accepting everything is needed: without a filter CLI11 returns the subcommands that
  // were parsed, not those that exist.
  auto subs = app->get_subcommands([](const CLI::App*) { return true; });
  std::sort(subs.begin(), subs.end(),
            [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });

  std::string out = "Usage:\n";
  // A group such as "context" does nothing by itself, so it gets just the "[command]" line. A
  // command without subcommands gets the options line even if it was not marked runnable.
  if (info.runnable || subs.empty()) {
    out += "  " + path + (info.useArgs.empty() ? "" : " " + info.useArgs) + " [options]\n";
  }
  if (!subs.empty()) out += "  " + path + " [command]\n";

  if (!app->get_aliases().empty()) {
    std::string names = app->get_name();
    for (const auto& a : app->get_aliases()) names += ", " + a;
    out += "\nAliases:\n  " + names + "\n";
  }

  std::vector<std::pair<std::string, std::string>> commands;
  for (const CLI::App* s : subs) commands.emplace_back(s->get_name(), s->get_description());

  std::vector<std::pair<std::string, std::string>> own;
  for (const CLI::Option* o : namedOptions(app)) own.emplace_back(optionNames(o), optionHelp(o));
  std::vector<std::pair<std::string, std::string>> global;
  if (!isRoot) {
    for (const CLI::Option* o : namedOptions(rootOf(app))) {
      const auto& l = o->get_lnames();
      // The root's help and version options are not repeated below a subcommand.
      if (!l.empty() && (l[0] == "help" || l[0] == "version")) continue;
      global.emplace_back(optionNames(o), optionHelp(o));
    }
  }

  // One width is shared by the three lists, so their right columns line up across the whole page.
  size_t width = 0;
  for (const auto* list : {&commands, &own, &global}) {
    for (const auto& item : *list) width = std::max(width, item.first.size());
  }
  section(out, "Commands", commands, width);
  section(out, "Options", own, width);
  section(out, "Global options", global, width);
  if (!subs.empty()) out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", path);
  return out;
}

}  // namespace velkor::cli
