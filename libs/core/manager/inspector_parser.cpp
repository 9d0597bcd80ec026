/*
 * Reads the inspector's saved Lua table line by line with a small state machine instead of a Lua
 * parser. An open collision collects its target and type, the callers flag marks its nested table,
 * and an open caller collects the fields of one entry. Closing braces unwind these states from the
 * inside out, so the order of the tests in the loop matters.
 */
#include <re2/re2.h>

#include <filesystem>

#include "manager/diagnostics.h"
#include "manager/savedvars_lines.h"

namespace velkor::manager {

Result<std::optional<std::vector<domain::HookCollision>>> ParseInspectorSavedVars(const std::string& dir) {
  auto path = (std::filesystem::path(dir) / kInspectorFile).string();
  SavedVarsLines lines;
  if (auto r = lines.open(path); !r) return std::unexpected(r.error());
  const RE2 addon(fieldPattern("addon", FieldKind::PlainString));
  const RE2 lineField(fieldPattern("line", FieldKind::EscapedString));
  const RE2 timestamp(fieldPattern("timestamp", FieldKind::Number));
  const RE2 count(fieldPattern("count", FieldKind::Number));
  const RE2 target(fieldPattern("target", FieldKind::PlainString));
  const RE2 type(fieldPattern("type", FieldKind::PlainString));

  std::optional<std::vector<domain::HookCollision>> out;
  // Becomes part of the result only at its closing brace, so a record cut off by the end of the
  // file is dropped.
  std::optional<domain::HookCollision> collision;
  std::optional<domain::HookCaller> caller;
  bool inCallers = false;
  std::string_view line;
  std::string value;
  while (lines.next(line)) {
    // An index key line such as `[1] =` starts a caller inside a callers table.
    if (line.find('[') != std::string_view::npos && line.find("] =") != std::string_view::npos &&
        line.find('"') == std::string_view::npos) {
      if (inCallers) caller.emplace();
      continue;
    }
    if (line == "{") {
      // Braces of enclosing tables may open a collision too; the inner brace then reuses it.
      if (!collision && !inCallers) collision.emplace();
      continue;
    }
    if (line == "}" || line == "},") {
      // The first brace ends the caller, the next one the callers table, and the one after that
      // the collision.
      if (inCallers && caller) {
        if (collision) {
          if (!collision->Callers) collision->Callers.emplace();
          collision->Callers->push_back(*caller);
        }
        caller.reset();
      } else if (inCallers) {
        inCallers = false;
      } else if (collision) {
        // Tables that never named a target are not collisions and are discarded.
        if (!collision->Target.empty()) {
          if (!out) out.emplace();
          out->push_back(*collision);
        }
        collision.reset();
      }
      continue;
    }
    if (line.find("[\"callers\"] =") != std::string_view::npos) {
      inCallers = true;
      continue;
    }
    // While a caller is open, its lines never reach the collision's own fields below.
    if (inCallers && caller) {
      if (RE2::PartialMatch(line, addon, &value)) {
        caller->Addon = value;
      } else if (RE2::PartialMatch(line, lineField, &value)) {
        caller->Line = unescapeLuaString(value);
      } else if (RE2::PartialMatch(line, timestamp, &value)) {
        caller->Timestamp = parseInt64(value);
      } else if (RE2::PartialMatch(line, count, &value)) {
        caller->Count = parseInt64(value);
      }
      continue;
    }
    if (collision) {
      if (RE2::PartialMatch(line, target, &value)) {
        collision->Target = value;
      } else if (RE2::PartialMatch(line, type, &value)) {
        collision->Type = value;
      }
    }
  }
  return out;
}

}  // namespace velkor::manager
