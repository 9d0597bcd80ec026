// Rules of the import wizard: which listed addons are installed already, what
// starts selected and the sort orders.
import type { Addon } from '../api';
import { folderName } from './installedNames';

export type ImportSort = 'not-installed-first' | 'title-asc' | 'title-desc' | 'author-asc';

export const IMPORT_SORTS: ReadonlyArray<[ImportSort, string]> = [
  ['not-installed-first', 'Not Installed First'],
  ['title-asc', 'Title (A–Z)'],
  ['title-desc', 'Title (Z–A)'],
  ['author-asc', 'Author (A–Z)'],
];

/** One listed addon with what the wizard needs to know about it. */
export interface ImportEntry {
  /** Position in the file; also the key of the row (ids may repeat or be empty). */
  index: number;
  addon: Addon;
  id: string;
  title: string;
  installed: boolean;
}

const lower = (v: string | undefined | null) => (v ?? '').trim().toLowerCase();

/**
 * Marks the listed addons that are installed already: the same id, or the same
 * name or folder name as an installed addon's name, manifest name or folder
 * (any letter case).
 */
export function importEntries(listed: readonly Addon[], installed: readonly Addon[]): ImportEntry[] {
  const ids = new Set<string>();
  const names = new Set<string>();
  for (const a of installed) {
    if (a.metadata?.id) ids.add(lower(a.metadata.id));
    for (const n of [a.metadata?.name, a.manifest_name, folderName(a.installed_path ?? '')]) if (lower(n)) names.add(lower(n));
  }
  return listed.map((addon, index) => {
    const id = (addon.metadata?.id ?? '').trim();
    const name = lower(addon.metadata?.name);
    const folder = lower(folderName(addon.installed_path ?? ''));
    const isInstalled = (id !== '' && ids.has(id.toLowerCase())) || (name !== '' && names.has(name)) || (folder !== '' && names.has(folder));
    return {
      index,
      addon,
      id,
      title: addon.metadata?.name || folderName(addon.installed_path ?? '') || id,
      installed: isInstalled,
    };
  });
}

/** Rows that can be queued: only those with an id. */
export function selectable(entries: readonly ImportEntry[]): ImportEntry[] {
  return entries.filter((e) => e.id !== '');
}

/** The selection of "Not Installed" (also the one the wizard opens with). */
export function notInstalledSelection(entries: readonly ImportEntry[]): Set<number> {
  return new Set(selectable(entries).filter((e) => !e.installed).map((e) => e.index));
}

const byTitle = (a: ImportEntry, b: ImportEntry) => a.title.localeCompare(b.title, undefined, { sensitivity: 'base' }) || a.index - b.index;

export function sortEntries(entries: readonly ImportEntry[], sort: ImportSort): ImportEntry[] {
  const list = [...entries];
  switch (sort) {
    case 'title-asc':
      return list.sort(byTitle);
    case 'title-desc':
      return list.sort((a, b) => byTitle(b, a));
    case 'author-asc':
      return list.sort(
        (a, b) => (a.addon.metadata?.author ?? '').localeCompare(b.addon.metadata?.author ?? '', undefined, { sensitivity: 'base' }) || byTitle(a, b),
      );
    default:
      return list.sort((a, b) => Number(a.installed) - Number(b.installed) || byTitle(a, b));
  }
}

/** The ids to queue for a selection, each once, in file order. */
export function selectedIds(entries: readonly ImportEntry[], selection: ReadonlySet<number>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const e of entries) {
    if (!selection.has(e.index) || e.id === '' || seen.has(e.id)) continue;
    seen.add(e.id);
    out.push(e.id);
  }
  return out;
}
