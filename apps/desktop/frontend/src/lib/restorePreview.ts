// The restore preview grouped by addon (the part of a file name before ".lua",
// as the backend names it), for the restore dialog's checkbox per addon, and the
// choice the dialog sends back: all addons (a full restore) or the chosen ones.
import type { RestoreChange, RestoreFile, RestorePreview } from '../api';

export interface RestoreGroup {
  addon: string;
  changed: RestoreChange[];
  added: RestoreFile[];
  removed: RestoreFile[];
  kept: RestoreFile[];
  /** Whether restoring this addon changes anything. */
  changes: boolean;
}

/** One group per addon, addons with changes first, each part by name (case-blind). */
export function groupRestorePreview(p: RestorePreview | null | undefined): RestoreGroup[] {
  if (!p) return [];
  const groups = new Map<string, RestoreGroup>();
  const group = (addon: string) => {
    let g = groups.get(addon);
    if (!g) {
      g = { addon, changed: [], added: [], removed: [], kept: [], changes: false };
      groups.set(addon, g);
    }
    return g;
  };
  for (const f of p.changed ?? []) group(f.addon).changed.push(f);
  for (const f of p.added ?? []) group(f.addon).added.push(f);
  for (const f of p.removed ?? []) group(f.addon).removed.push(f);
  for (const f of p.kept ?? []) group(f.addon).kept.push(f);
  const list = [...groups.values()];
  for (const g of list) g.changes = g.changed.length + g.added.length + g.removed.length > 0;
  const byName = (a: RestoreGroup, b: RestoreGroup) => a.addon.localeCompare(b.addon, undefined, { sensitivity: 'base' });
  return [...list.filter((g) => g.changes).sort(byName), ...list.filter((g) => !g.changes).sort(byName)];
}

/** The addons the dialog starts with: every addon whose restore changes something. */
export function initialChoice(groups: RestoreGroup[]): Set<string> {
  return new Set(groups.filter((g) => g.changes).map((g) => g.addon));
}

/**
 * What to ask the backend for: null (the whole backup) when every addon with
 * changes is chosen, else the chosen addons' names; an empty list means nothing
 * is chosen and nothing may be restored.
 */
export function restoreRequest(groups: RestoreGroup[], chosen: Set<string>): string[] | null {
  const changing = groups.filter((g) => g.changes);
  if (changing.length > 0 && changing.every((g) => chosen.has(g.addon))) return null;
  return changing.filter((g) => chosen.has(g.addon)).map((g) => g.addon);
}
