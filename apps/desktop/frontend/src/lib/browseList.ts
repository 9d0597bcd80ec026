// What the Browse screen shows: the browsed and searched catalogue entries
// joined, filtered by the query and the Following switch, and sorted. Pure, so
// that a keystroke on a 5,000-entry catalogue costs one pass over a list of
// prepared lower-case texts.
import type { AddonMetadata, FollowedAuthor } from '../api';
import { splitAuthors } from './addonFilter';
import { stripGameText } from './gameText';

export type BrowseSort = 'updated-desc' | 'name-asc' | 'name-desc' | 'author-asc' | 'author-desc';

export const BROWSE_SORTS: ReadonlyArray<{ id: BrowseSort; label: string }> = [
  { id: 'updated-desc', label: 'Recently Updated' },
  { id: 'name-asc', label: 'Name (A-Z)' },
  { id: 'name-desc', label: 'Name (Z-A)' },
  { id: 'author-asc', label: 'Author (A-Z)' },
  { id: 'author-desc', label: 'Author (Z-A)' },
];

export const DEFAULT_BROWSE_SORT: BrowseSort = 'updated-desc';

/** Cards shown at first, and added each time the end of the list comes into view. */
export const BROWSE_PAGE_SIZE = 30;

export interface BrowseQuery {
  /** The query had any text at all (then browsed and searched entries are joined). */
  active: boolean;
  /** "following:true" at the start. */
  following: boolean;
  /** Lower-case text after "author:" / "auth:", or null. */
  author: string | null;
  /** Lower-case words that must each occur in the name, author or description. */
  words: string[];
  /** What is worth sending to the catalogue search: the query without its "following:" part. */
  searchText: string;
}

const FOLLOWING = /^following:(true|false)(?:\s+|$)/i;
const AUTHOR = /^(?:author|auth):/i;

export function parseBrowseQuery(query: string): BrowseQuery {
  let rest = query.trim();
  let following = false;
  const f = FOLLOWING.exec(rest);
  if (f) {
    following = (f[1] as string).toLowerCase() === 'true';
    rest = rest.slice(f[0].length).trim();
  }
  const a = AUTHOR.exec(rest);
  const author = a ? rest.slice(a[0].length).trim().toLowerCase() : null;
  const words = author === null && rest ? rest.toLowerCase().split(/\s+/) : [];
  return { active: query.trim() !== '', following, author, words, searchText: rest };
}

/** Browsed entries joined with searched ones: the same id (else the same name) once, the searched entry winning. */
export function unionAddons(browsed: readonly AddonMetadata[], searched: readonly AddonMetadata[]): AddonMetadata[] {
  const keyOf = (a: AddonMetadata) => (a.id ? `id:${a.id}` : `name:${a.name}`);
  const out = new Map<string, AddonMetadata>();
  for (const a of browsed) out.set(keyOf(a), a);
  for (const a of searched) out.set(keyOf(a), a);
  return [...out.values()];
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function sortAddons(list: readonly AddonMetadata[], sort: BrowseSort): AddonMetadata[] {
  const byName = (a: AddonMetadata, b: AddonMetadata) => collator.compare(textsOf(a).name, textsOf(b).name);
  const byAuthor = (a: AddonMetadata, b: AddonMetadata) => collator.compare(textsOf(a).author, textsOf(b).author) || byName(a, b);
  const compare: Record<BrowseSort, (a: AddonMetadata, b: AddonMetadata) => number> = {
    'updated-desc': (a, b) => (b.last_updated ?? 0) - (a.last_updated ?? 0) || byName(a, b),
    'name-asc': byName,
    'name-desc': (a, b) => byName(b, a),
    'author-asc': byAuthor,
    'author-desc': (a, b) => byAuthor(b, a),
  };
  return [...list].sort(compare[sort]);
}

/** Lower-case author names followed on the provider (providers compared without letter case). */
export function followedNames(followed: readonly FollowedAuthor[] | null, provider: string): Set<string> {
  const p = provider.toLowerCase();
  return new Set((followed ?? []).filter((f) => (f.provider ?? '').toLowerCase() === p).map((f) => (f.name ?? '').toLowerCase()));
}

// Prepared lower-case texts per entry; entries are immutable records from the
// backend, so an entry's texts never change.
// The game's text codes are stripped first: search and sorting see what the card shows.
const prepared = new WeakMap<AddonMetadata, { name: string; author: string; authors: string[]; all: string }>();
function textsOf(a: AddonMetadata) {
  let t = prepared.get(a);
  if (!t) {
    const name = stripGameText(a.name);
    const plainAuthor = stripGameText(a.author);
    const author = plainAuthor.toLowerCase();
    const authors = splitAuthors(plainAuthor).map((n) => n.toLowerCase());
    t = { name, author, authors, all: `${name.toLowerCase()}\n${author}\n${stripGameText(a.description).toLowerCase()}` };
    prepared.set(a, t);
  }
  return t;
}

/** Keeps the entries the query and the Following switch let through, in the given order. */
export function filterAddons(
  list: readonly AddonMetadata[],
  q: BrowseQuery,
  followingOnly: boolean,
  followed: ReadonlySet<string>,
): AddonMetadata[] {
  const onlyFollowed = followingOnly || q.following;
  if (!onlyFollowed && q.author === null && q.words.length === 0) return list as AddonMetadata[];
  return list.filter((a) => {
    const t = textsOf(a);
    if (onlyFollowed && !followed.has(t.author) && !t.authors.some((n) => followed.has(n))) return false;
    if (q.author !== null) return t.author.includes(q.author);
    for (const w of q.words) if (!t.all.includes(w)) return false;
    return true;
  });
}
