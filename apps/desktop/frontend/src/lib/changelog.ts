// A change log in the site's bracket mark-up, split into one section per
// version. Authors write a version heading on a line of its own ("2.0 r43",
// "[b]v1.4.2[/b] (2024-03-01)", "Version 3.1 - 12/05/2023"); what comes before
// the first heading is the overview.
import i18n from '../i18n';

export interface ChangelogSection {
  /** "Overview", or the version as the heading names it. */
  title: string;
  /** The version of a version section, '' for the overview. */
  version: string;
  /** The section's text, still in mark-up. */
  body: string;
}

const TAG = /\[\/?[a-z*]+(?:=[^\]]*)?\]/gi;
// A version: digits with dot groups and an optional letter or " r<n>" /
// "-beta" style suffix; "v" or "Version" may stand in front.
const HEADING =
  /^(?:version\s*|ver\.?\s*|v\.?\s*)?(\d+(?:\.\d+)*(?:[a-z]\b|\s?r\d+|[-.](?:alpha|beta|rc|pre|hotfix)\.?\d*)?)\s*(.*)$/i;

/** The version a line announces, or null when it is not a heading. */
export function versionHeading(line: string): string | null {
  const raw = line.trim();
  // List items and bullet lines are entries, not headings.
  if (/^\[\*\]/.test(raw) || /^[-*•+]/.test(raw)) return null;
  const text = raw.replace(TAG, '').trim().replace(/^[#=\s]+|[#=:\s]+$/g, '');
  if (text === '' || text.length > 80) return null;
  const m = HEADING.exec(text);
  if (!m) return null;
  const version = m[1] as string;
  const rest = (m[2] ?? '').trim();
  const prefixed = /^v|^ver/i.test(text);
  // A bare number ("3 new options") is only a heading with a dot or a prefix.
  if (!version.includes('.') && !/r\d/i.test(version) && !prefixed) return null;
  // After the version only a note may follow: "(date)", "- date", ": ...", "[...]".
  if (rest !== '' && !/^[(\-–—:/[|]/.test(rest)) return null;
  return version;
}

export function splitChangelog(text: string | undefined): ChangelogSection[] {
  if (!text || !text.trim()) return [];
  const sections: ChangelogSection[] = [];
  let current: ChangelogSection = { title: i18n.t('detail.overview'), version: '', body: '' };
  const lines = text.split(/\r?\n/);
  for (const line of lines) {
    const version = versionHeading(line);
    if (version) {
      if (current.version !== '' || current.body.trim() !== '') sections.push(current);
      current = { title: line.replace(TAG, '').trim().replace(/^[#=\s]+|[#=:\s]+$/g, ''), version, body: '' };
      continue;
    }
    current.body += current.body === '' ? line : `\n${line}`;
  }
  if (current.version !== '' || current.body.trim() !== '') sections.push(current);
  return sections.map((s) => ({ ...s, body: s.body.replace(/^\s*\n|\n\s*$/g, '') }));
}

/** Versions compare without case, a leading "v" and inner spaces ("V2.0 r34" is "2.0r34"). */
export function sameVersion(a: string | undefined, b: string | undefined): boolean {
  const norm = (v: string | undefined) => (v ?? '').trim().toLowerCase().replace(/^v(?:ersion)?\.?\s*/, '').replace(/\s+/g, '');
  const x = norm(a);
  return x !== '' && x === norm(b);
}

function versionNumbers(v: string): number[] {
  return (v.match(/\d+/g) ?? []).map((n) => Number(n));
}

/** -1, 0 or 1 by the numbers in the texts, a missing position counting as 0. */
export function compareVersionNumbers(a: string, b: string): number {
  const x = versionNumbers(a);
  const y = versionNumbers(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p < q ? -1 : 1;
  }
  return 0;
}

/**
 * The version sections an update from `installed` to `latest` brings: versions
 * above the installed one and not above the new one, in the order of the text.
 * The console program picks the same sections (manager/changelog.cpp).
 */
export function changesBetween(text: string | undefined, installed: string, latest: string): ChangelogSection[] {
  return splitChangelog(text).filter(
    (s) => s.version !== '' && compareVersionNumbers(s.version, installed) > 0 && compareVersionNumbers(s.version, latest) <= 0,
  );
}
