/*
 * Turns the live command tree into a bash script that completes command and option names. A
 * recursive walk writes one `case` line per command path into two tables, children and options,
 * which are then placed in a fixed script template. At completion time the script rebuilds the
 * path from the words already typed and looks it up, so the paths written here and those built by
 * the shell must have the same form.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <functional>

#include "cli/help.h"

namespace velkor::cli {

namespace {

// The option names of a command; without the help and version options when
// `globalOnly` (the root's options offered below every sub-command).
std::string optionWords(const CLI::App* app, bool globalOnly = false) {
  std::string words;
  // Positional arguments are left out, as they have no name to complete.
  for (const CLI::Option* o : app->get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
    if (globalOnly && !o->get_lnames().empty() && (o->get_lnames()[0] == "help" || o->get_lnames()[0] == "version")) {
      continue;
    }
    // Long names come before short ones, each with its dashes: an option with "all" and "a" gives
    // "--all -a".
    for (const auto& l : o->get_lnames()) words += (words.empty() ? "--" : " --") + l;
    for (const auto& s : o->get_snames()) words += (words.empty() ? "-" : " -") + s;
  }
  return words;
}

// Names are plain words (letters, digits and "-"), so they need no quoting
// inside the script's double-quoted strings.
void walk(const CLI::App* app, const std::string& path, std::string& children, std::string& options) {
  // `path` is empty for the root and gains a space before every word, as in " backup list"; the
  // script builds its key the same way.
  std::string names;
  for (const CLI::App* s : app->get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : " ") + s->get_name();
    for (const auto& a : s->get_aliases()) names += " " + a;
  }
  // A command without children gets no line here, but always one in the options table.
  if (!names.empty()) children += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, names);
  options += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, optionWords(app));
  for (const CLI::App* s : app->get_subcommands([](const CLI::App*) { return true; })) {
    walk(s, path + " " + s->get_name(), children, options);
    // Aliases get entries of their own because the script adds the word as typed: " deps-by" must
    // be found as well as " dependents".
    for (const auto& a : s->get_aliases()) walk(s, path + " " + a, children, options);
  }
}

}  // namespace

std::string bashCompletion(const CLI::App& root, bool forZsh) {
  std::string children;
  std::string options;
  walk(&root, "", children, options);
  // Offered only below a sub-command; at the root the options table already lists them.
  const std::string globals = optionWords(&root, true);
  std::string script = forZsh ? "#compdef velkor-cli\nautoload -U +X bashcompinit && bashcompinit\n" : "";
  // Doubled braces come out as single ones for the shell; {0} to {3} are filled by the arguments
  // at the end.
  script += fmt::format(R"SH(# {0} completion for velkor-cli
_velkor_cli_children() {{
  case "$1" in
{1}  esac
}}
_velkor_cli_options() {{
  case "$1" in
{2}  esac
}}
_velkor_cli() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" path="" word child i globals=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    [[ "$word" == -* ]] && continue
    for child in $(_velkor_cli_children "$path"); do
      if [[ "$child" == "$word" ]]; then
        path="$path $word"
        break
      fi
    done
  done
  [[ -n "$path" ]] && globals="{3}"
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_velkor_cli_options "$path") $globals" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_velkor_cli_children "$path")" -- "$cur"))
  fi
}}
complete -o default -F _velkor_cli velkor-cli
)SH",
                        forZsh ? "zsh" : "bash", children, options, globals);
  return script;
}

}  // namespace velkor::cli
