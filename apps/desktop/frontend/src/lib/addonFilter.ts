// Search, filters and sorts of My Addons, and the folders an uninstall takes, without a screen. Everything here is
// a pure function of the installed list and what the page knows about it, so
// one keystroke costs one pass over the list.
import type { Addon, DependencyGraph, Task } from '../api';
import i18n from '../i18n';
import { stripGameText } from './gameText';
import { buildInstalledNameSet, folderName, isDependencySatisfied } from './installedNames';
import { isActive, tasksForAddon } from './taskProgress';

export const SORTS = [
  ['title-asc', 'Title (A-Z)'],
  ['title-desc', 'Title (Z-A)'],
  ['author-asc', 'Author (A-Z)'],
  ['author-desc', 'Author (Z-A)'],
  ['recently-added', 'Recently Installed'],
  ['needs-attention', 'Needs Attention'],
  ['enabled-first', 'Enabled First'],
  ['disabled-first', 'Disabled First'],
] as const;
export type SortKey = (typeof SORTS)[number][0];
export const DEFAULT_SORT: SortKey = 'needs-attention';

export interface FilterOptions {
  query: string;
  /** '' for all categories. */
  category: string;
  /** '' for all authors. */
  author: string;
  sort: SortKey;
}

export const NO_FILTERS: FilterOptions = { query: '', category: '', author: '', sort: DEFAULT_SORT };

/** What the page knows besides the list itself. */
export interface FilterContext {
  graph: DependencyGraph | null;
  /** Ids with an offered update. */
  updateIds: ReadonlySet<string>;
  /** Ids marked as upgrading by the addon state. */
  upgrading: Readonly<Record<string, boolean>>;
  tasks: readonly Task[];
  /** Whether an addon counts as on (the chosen character's state); its own flag when not given. */
  isEnabled?: (a: Addon) => boolean;
}

export function isFiltered(o: FilterOptions): boolean {
  return o.query.trim() !== '' || o.category !== '' || o.author !== '' || o.sort !== DEFAULT_SORT;
}

export function displayName(a: Addon): string {
  return stripGameText(a.metadata.name || a.manifest_name || folderName(a.installed_path));
}

// What stands between names in an author field: commas, "&", "and", ";", "+",
// " / ", and the words that introduce a further author ("based on work by",
// "current:", "originally by", "maintained by").
const AUTHOR_SEPARATORS =
  /\s*(?:[,;&+]|\s\/\s|\band\b|\bbased on(?: the)?(?: work)?(?: of| by)?\b|\bcurrent(?:ly)?:|\boriginal(?:ly)?(?: by)?:?|\bmaintained by\b|\bfixed by\b)\s*/i;

/**
 * The names of an author field, codes removed: "Seerah, sirinsidiator, et
 * al." holds two, "Circonian, current: Baertram" two, "|cFFCCCC@g4rr3t|r (NA)"
 * one. Notes in parentheses and "et al." are no names.
 */
export function splitAuthors(author: string | undefined): string[] {
  const text = stripGameText(author)
    .replace(/\([^()]*\)/g, ' ')
    .replace(/[()[\]]/g, ' ');
  return text
    .split(AUTHOR_SEPARATORS)
    .map((s) => s.replace(/^(?:by|from)\s+/i, '').replace(/^[\s:.\-–]+|[\s:\-–]+$/g, '').trim())
    .filter((s) => s !== '' && !/^(?:et\.?\s*al\.?|others|and others|more|team|various)$/i.test(s) && /[\p{L}\p{N}]/u.test(s));
}

/** Every author of the list once, letter case merged (the spelling most addons use), with their addon counts. */
export function authorIndex(installed: readonly Addon[]): Array<{ name: string; count: number }> {
  const byKey = new Map<string, { spellings: Map<string, number>; count: number }>();
  for (const a of installed) {
    const seen = new Set<string>();
    for (const name of splitAuthors(a.metadata.author)) {
      const key = name.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      let e = byKey.get(key);
      if (!e) byKey.set(key, (e = { spellings: new Map(), count: 0 }));
      e.count += 1;
      e.spellings.set(name, (e.spellings.get(name) ?? 0) + 1);
    }
  }
  const out = [...byKey.values()].map((e) => {
    let best = '';
    let most = 0;
    for (const [spelling, n] of e.spellings) if (n > most) [best, most] = [spelling, n];
    return { name: best, count: e.count };
  });
  return out.sort((x, y) => collator.compare(x.name, y.name));
}

/** Whether an addon's author field names this author (letter case ignored). */
export function hasAuthor(a: Addon, author: string): boolean {
  const key = author.toLowerCase();
  return splitAuthors(a.metadata.author).some((n) => n.toLowerCase() === key);
}

// ---- the search syntax ----

export type Term =
  | { kind: 'text'; value: string }
  | { kind: 'depends'; value: string }
  | { kind: 'hasDeps' }
  | { kind: 'isLib' }
  | { kind: 'author'; value: string };

const OPERATOR = /(?:^|\s)(depends|dep|has|is|author|auth):/gi;

/**
 * Splits a query into terms. An operator ("depends:", "dep:", "has:", "is:",
 * "author:", "auth:") takes everything up to the next operator, so author
 * names with spaces and commas stay whole; text before the first operator is
 * one free-text term. Every term must match.
 */
export function parseQuery(query: string): Term[] {
  const terms: Term[] = [];
  const marks = [...query.matchAll(OPERATOR)].map((m) => ({
    op: (m[1] as string).toLowerCase(),
    start: (m.index ?? 0) + (m[0].length - (m[1] as string).length - 1),
    valueStart: (m.index ?? 0) + m[0].length,
  }));
  const head = query.slice(0, marks[0]?.start ?? query.length).trim();
  if (head) terms.push({ kind: 'text', value: head.toLowerCase() });
  marks.forEach((m, i) => {
    const raw = query.slice(m.valueStart, marks[i + 1]?.start ?? query.length).trim();
    const value = raw.toLowerCase();
    switch (m.op) {
      case 'depends':
      case 'dep':
        terms.push({ kind: 'depends', value: value === '*' || value === 'any' ? '' : value });
        break;
      case 'author':
      case 'auth':
        terms.push({ kind: 'author', value });
        break;
      case 'has':
        if (value === 'deps' || value === 'dependencies') terms.push({ kind: 'hasDeps' });
        else terms.push({ kind: 'text', value: `has:${value}` });
        break;
      case 'is':
        if (value === 'lib' || value === 'library' || value === 'dependency') terms.push({ kind: 'isLib' });
        else terms.push({ kind: 'text', value: `is:${value}` });
        break;
    }
  });
  return terms;
}

/** The folder is a node of the dependency graph that some installed addon depends on. */
export function isLibrary(a: Addon, graph: DependencyGraph | null): boolean {
  const node = graph?.nodes?.[folderName(a.installed_path)];
  return (node?.dependent_dirs?.length ?? 0) > 0;
}

function matchesTerm(a: Addon, term: Term, graph: DependencyGraph | null): boolean {
  const deps = a.metadata.dependencies ?? [];
  switch (term.kind) {
    case 'text':
      return [a.metadata.name, a.manifest_name, a.metadata.author, folderName(a.installed_path)].some((v) =>
        stripGameText(v).toLowerCase().includes(term.value),
      );
    case 'depends':
      return term.value === '' ? deps.length > 0 : deps.some((d) => d.toLowerCase().includes(term.value));
    case 'hasDeps':
      return deps.length > 0;
    case 'isLib':
      return isLibrary(a, graph);
    case 'author':
      return stripGameText(a.metadata.author).toLowerCase().includes(term.value);
  }
}

export function matchesQuery(a: Addon, terms: readonly Term[], graph: DependencyGraph | null): boolean {
  return terms.every((t) => matchesTerm(a, t, graph));
}

// ---- attention and sorting ----

export function needsAttention(a: Addon, ctx: FilterContext, names: ReadonlySet<string>): boolean {
  const id = a.metadata.id;
  if (a.status === 'Conflict' || a.status === 'Unmanaged') return true;
  if (id && (ctx.updateIds.has(id) || ctx.upgrading[id])) return true;
  if (tasksForAddon(ctx.tasks, id, folderName(a.installed_path)).some(isActive)) return true;
  return (a.metadata.dependencies ?? []).some((d) => !isDependencySatisfied(names, d));
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

function byName(x: Addon, y: Addon): number {
  return (
    collator.compare(displayName(x), displayName(y)) ||
    collator.compare(folderName(x.installed_path), folderName(y.installed_path))
  );
}

function comparator(sort: SortKey, attention: (a: Addon) => boolean, on: (a: Addon) => boolean): (x: Addon, y: Addon) => number {
  switch (sort) {
    case 'title-asc':
      return byName;
    case 'title-desc':
      return (x, y) => -collator.compare(displayName(x), displayName(y)) || collator.compare(folderName(x.installed_path), folderName(y.installed_path));
    case 'author-asc':
      return (x, y) => collator.compare(stripGameText(x.metadata.author), stripGameText(y.metadata.author)) || byName(x, y);
    case 'author-desc':
      return (x, y) => collator.compare(stripGameText(y.metadata.author), stripGameText(x.metadata.author)) || byName(x, y);
    case 'recently-added':
      return (x, y) => (y.metadata.install_date ?? 0) - (x.metadata.install_date ?? 0) || byName(x, y);
    case 'needs-attention':
      return (x, y) => Number(attention(y)) - Number(attention(x)) || byName(x, y);
    case 'enabled-first':
      return (x, y) => Number(on(y)) - Number(on(x)) || byName(x, y);
    case 'disabled-first':
      return (x, y) => Number(on(x)) - Number(on(y)) || byName(x, y);
  }
}

/** The addons to show, in order. */
export function filterAddons(installed: readonly Addon[], o: FilterOptions, ctx: FilterContext): Addon[] {
  const terms = parseQuery(o.query);
  const shown = installed.filter(
    (a) =>
      (o.category === '' || a.metadata.category === o.category) &&
      (o.author === '' || hasAuthor(a, o.author)) &&
      matchesQuery(a, terms, ctx.graph),
  );
  let attention: (a: Addon) => boolean = () => false;
  if (o.sort === 'needs-attention') {
    const names = buildInstalledNameSet(installed);
    const cache = new Map<Addon, boolean>();
    attention = (a) => {
      let v = cache.get(a);
      if (v === undefined) cache.set(a, (v = needsAttention(a, ctx, names)));
      return v;
    };
  }
  return shown.sort(comparator(o.sort, attention, ctx.isEnabled ?? ((a) => a.is_enabled)));
}

/** The choices of the category and author filters, sorted. */
export function filterChoices(installed: readonly Addon[]): { categories: string[]; authors: string[] } {
  const categories = new Set<string>();
  for (const a of installed) {
    if (a.metadata.category) categories.add(a.metadata.category);
  }
  return { categories: [...categories].sort(collator.compare), authors: authorIndex(installed).map((e) => e.name) };
}

// ---- autocomplete ----

export interface Suggestion {
  kind: 'hint' | 'addon' | 'library' | 'author';
  /** What the entry shows. */
  label: string;
  /** The line beside it: the hint's meaning, "Author" and the count, ... */
  detail: string;
  /** The whole query after choosing it. */
  query: string;
}

export const MAX_SUGGESTIONS = 15;

const HINTS: Array<[string, string]> = [
  ['depends:', 'hints.depends'],
  ['dep:', 'hints.dep'],
  ['has:deps', 'hints.hasDeps'],
  ['is:lib', 'hints.isLib'],
  ['author:', 'hints.author'],
  ['auth:', 'hints.auth'],
];

function authorDetail(n: number): string {
  return `${i18n.t('installed.kind.author')} · ${i18n.t('common.addonCount', { count: n })}`;
}

/**
 * Entries for the search box: syntax hints, addons and libraries in that
 * order (authors when the last part names an author), at most 15. The entry's
 * `query` replaces the part of the query being typed.
 */
export function suggestions(query: string, installed: readonly Addon[], graph: DependencyGraph | null): Suggestion[] {
  const marks = [...query.matchAll(OPERATOR)];
  const last = marks[marks.length - 1];
  const lastStart = last ? (last.index ?? 0) + (last[0].length - (last[1] as string).length - 1) : 0;
  const prefix = query.slice(0, lastStart);
  const part = query.slice(lastStart);
  const join = (s: string) => `${prefix}${s}`;
  const op = last ? (last[1] as string).toLowerCase() : '';
  const value = last ? part.slice(part.indexOf(':') + 1).trim().toLowerCase() : part.trim().toLowerCase();
  const out: Suggestion[] = [];

  const libraries = () => {
    const seen = new Set<string>();
    const libs: string[] = [];
    for (const a of installed) {
      if (isLibrary(a, graph)) {
        const name = folderName(a.installed_path);
        if (name && !seen.has(name.toLowerCase())) {
          seen.add(name.toLowerCase());
          libs.push(name);
        }
      }
      for (const d of a.metadata.dependencies ?? []) {
        if (!seen.has(d.toLowerCase())) {
          seen.add(d.toLowerCase());
          libs.push(d);
        }
      }
    }
    return libs.sort(collator.compare);
  };
  const authorCounts = (): Array<[string, number]> => authorIndex(installed).map((e) => [e.name, e.count]);

  if (op === 'author' || op === 'auth') {
    for (const [name, n] of authorCounts()) {
      if (name.toLowerCase().includes(value)) {
        out.push({ kind: 'author', label: name, detail: authorDetail(n), query: join(`${op}:${name}`) });
      }
    }
  } else if (op === 'depends' || op === 'dep') {
    for (const lib of libraries()) {
      if (lib.toLowerCase().includes(value)) {
        out.push({ kind: 'library', label: lib, detail: i18n.t('installed.kind.library'), query: join(`${op}:${lib}`) });
      }
    }
  } else if (op === 'has' || op === 'is') {
    const typed = part.trim().toLowerCase();
    for (const [hint, detail] of HINTS) {
      if (hint.startsWith(typed) && hint !== typed) out.push({ kind: 'hint', label: hint, detail: i18n.t(detail), query: join(hint) });
    }
  } else {
    for (const [hint, detail] of HINTS) {
      if (value === '' || (hint.startsWith(value) && hint !== value)) out.push({ kind: 'hint', label: hint, detail: i18n.t(detail), query: join(hint) });
    }
    if (value !== '') {
      const addons = installed.filter((a) => displayName(a).toLowerCase().includes(value)).sort(byName);
      for (const a of addons) out.push({ kind: 'addon', label: displayName(a), detail: stripGameText(a.metadata.author), query: join(displayName(a)) });
      for (const lib of libraries()) {
        if (lib.toLowerCase().includes(value)) out.push({ kind: 'library', label: lib, detail: i18n.t('installed.kind.library'), query: join(`depends:${lib}`) });
      }
      for (const [name, n] of authorCounts()) {
        if (name.toLowerCase().includes(value)) out.push({ kind: 'author', label: name, detail: authorDetail(n), query: join(`author:${name}`) });
      }
    }
  }
  return out.slice(0, MAX_SUGGESTIONS);
}

// ---- uninstall ----

/**
 * Removes an addon by folder names: this card's folder, and the other folders
 * that the same archive installed (they carry the same id). The backend takes
 * an id or a folder name, and deletes SavedVariables files named after what
 * it was given: a folder name is the name of the addon's SavedVariables file,
 * an id ("2060.lua") is not.
 */
export function removalTargets(addon: Addon, installed: readonly Addon[]): string[] {
  const own = folderName(addon.installed_path);
  if (!own) return addon.metadata.id ? [addon.metadata.id] : [];
  const id = addon.metadata.id;
  const siblings = id ? installed.filter((a) => a.metadata.id === id).map((a) => folderName(a.installed_path)) : [];
  return [own, ...siblings.filter((f) => f !== '' && f !== own)];
}

