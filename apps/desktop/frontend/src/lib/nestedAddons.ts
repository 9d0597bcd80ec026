// Addons inside addon folders ("nested": HarvestMap/Modules/HarvestMapAD): the
// backend lists them after their top-level folder with `parent` set. The page
// keeps them apart from the installed list, so everything that works on
// top-level folders (install, update, removal, linking) stays as it was.
import type { Addon } from '../api';
import { folderName } from './installedNames';

export function isNested(a: Addon): boolean {
  return !!a.parent;
}

/** The listing split into top-level folders and nested addons, each in listing order. */
export function splitNested(all: readonly Addon[]): { installed: Addon[]; nested: Addon[] } {
  const installed: Addon[] = [];
  const nested: Addon[] = [];
  for (const a of all) (isNested(a) ? nested : installed).push(a);
  return { installed, nested };
}

/**
 * The nested addons that stay when the top-level list changed from
 * `previous` to `installed`: those of a folder that went away (a removal) go
 * with it. The same list when no folder went away.
 */
export function keepNestedOf(previous: readonly Addon[], installed: readonly Addon[], nested: Addon[]): Addon[] {
  const now = new Set(installed.map((a) => folderName(a.installed_path)));
  const gone = new Set(previous.map((a) => folderName(a.installed_path)).filter((f) => !now.has(f)));
  if (gone.size === 0) return nested;
  return nested.filter((a) => !gone.has(a.parent ?? ''));
}

/** Nested addons by the name of the top-level folder they lie in. */
export function nestedByParent(nested: readonly Addon[]): Map<string, Addon[]> {
  const map = new Map<string, Addon[]>();
  for (const a of nested) {
    const parent = a.parent ?? '';
    const list = map.get(parent);
    if (list) list.push(a);
    else map.set(parent, [a]);
  }
  return map;
}

/** The path of a nested addon below its top-level folder ("Modules/HarvestMapAD"). */
export function pathInParent(a: Addon): string {
  const parts = a.installed_path.split(/[\\/]/).filter((p) => p !== '');
  const at = a.parent ? parts.lastIndexOf(a.parent, parts.length - 2) : -1;
  return at < 0 ? folderName(a.installed_path) : parts.slice(at + 1).join('/');
}

/** Paths of the copies the game loads where an addon name is installed more than once. */
export function loadedCopies(all: readonly Addon[]): Set<string> {
  return new Set(all.map((a) => a.shadowed_by ?? '').filter((p) => p !== ''));
}

/**
 * The cards of My Addons. `shown` are the top-level addons the filters keep,
 * `foundNested` the nested addons they keep. Nested addons are reached
 * through their folder's card; with a search, those it found also get cards
 * of their own, each after its folder's card (or at the end when that card is
 * not shown). Nested addons whose top-level folder is no addon of its own
 * always get cards of their own.
 */
export function cardsWithNested(
  shown: readonly Addon[],
  foundNested: readonly Addon[],
  installed: readonly Addon[],
  searching: boolean,
): Addon[] {
  const listedFolders = new Set(installed.map((a) => folderName(a.installed_path)));
  const orphans = foundNested.filter((a) => !listedFolders.has(a.parent ?? ''));
  if (!searching) return [...shown, ...orphans];
  const found = nestedByParent(foundNested);
  const out: Addon[] = [];
  const placed = new Set<Addon>();
  for (const a of shown) {
    out.push(a);
    for (const n of found.get(folderName(a.installed_path)) ?? []) {
      out.push(n);
      placed.add(n);
    }
  }
  for (const n of foundNested) if (!placed.has(n)) out.push(n);
  return out;
}
