import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import i18n, { languageFor, setLanguage } from './index';
import { de } from './de';
import { en } from './en';

function leaves(o: object, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(o)) {
    if (typeof v === 'string') out[prefix + k] = v;
    else Object.assign(out, leaves(v as object, `${prefix}${k}.`));
  }
  return out;
}

// Every source file of the page except tests: screens added later are checked too.
const SRC = path.resolve(__dirname, '..');
function sources(dir = SRC): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) {
      if (name !== 'test') out.push(...sources(full));
    } else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !/\.d\.ts$/.test(name)) {
      out.push(full);
    }
  }
  return out;
}

const KEY_USES = [/\bt\(\s*'([\w.]+)'/g, /\bt\(\s*"([\w.]+)"/g, /i18nKey=["']([\w.]+)["']/g, /\bt\(\s*`([\w.]+)`/g];
// A key built from a prefix and a value: t(`status.${task.status}`).
const PREFIX_USES = [/\bt\(\s*`([\w.]+)\$\{/g];

describe('languages', () => {
  const enKeys = leaves(en);
  const deKeys = leaves(de);
  // i18next plural forms: "count_one" / "count_other" stand for "count".
  const usable = (keys: Record<string, string>) => new Set(Object.keys(keys).flatMap((k) => [k, k.replace(/_(one|other)$/, '')]));

  it('have the same keys, each with the same placeholders and tags', () => {
    expect(Object.keys(deKeys).sort()).toEqual(Object.keys(enKeys).sort());
    const marks = (s: string) => (s.match(/\{\{\w+\}\}|<\/?\d>/g) ?? []).sort().join(' ');
    for (const key of Object.keys(enKeys)) expect(marks(deKeys[key] as string), key).toBe(marks(enKeys[key] as string));
    for (const key of Object.keys(enKeys)) expect(deKeys[key], key).not.toBe('');
  });

  it('hold every key the sources use, in both tables', () => {
    const missing: string[] = [];
    let uses = 0;
    for (const file of sources()) {
      const text = readFileSync(file, 'utf8');
      const where = path.relative(SRC, file);
      for (const re of KEY_USES) {
        for (const m of text.matchAll(re)) {
          uses += 1;
          const key = m[1] as string;
          for (const [lang, keys] of [['en', usable(enKeys)], ['de', usable(deKeys)]] as const) {
            if (!keys.has(key)) missing.push(`${where}: ${key} (${lang})`);
          }
        }
      }
      for (const re of PREFIX_USES) {
        for (const m of text.matchAll(re)) {
          const prefix = m[1] as string;
          for (const [lang, keys] of [['en', enKeys], ['de', deKeys]] as const) {
            if (!Object.keys(keys).some((k) => k.startsWith(prefix))) missing.push(`${where}: ${prefix}* (${lang})`);
          }
        }
      }
    }
    expect(uses).toBeGreaterThan(100);
    expect(missing).toEqual([]);
  });

  it('are where the screens take their texts from: no English left in the markup', () => {
    // Text between tags, and the texts of the attributes a user reads or hears.
    const JSX_TEXT = />\s*([^<>{}`;=]*[A-Za-z]{2,}[^<>{}`;=]*?)\s*</g;
    const ATTRIBUTE = /\b(aria-label|placeholder|title|alt|label|line|message|confirmLabel|loadingMoreText)="([^"]*[A-Za-z]{2,}[^"]*)"/g;
    const found: string[] = [];
    for (const file of sources().filter((f) => f.endsWith('.tsx'))) {
      const where = path.relative(SRC, file);
      // Comments and lines marked "i18n-exempt" (names that are no words of a language) are left out.
      const text = readFileSync(file, 'utf8')
        .split('\n')
        .map((line) => (/^\s*(\/\/|\*|\/\*)/.test(line) || line.includes('i18n-exempt') ? '' : line))
        .join('\n');
      const lineOf = (index: number) => text.slice(0, index).split('\n').length;
      for (const m of text.matchAll(JSX_TEXT)) {
        const words = (m[1] as string).trim();
        // Generic types and comparisons ("a < b > c") are no text.
        if (/^[\w.]+$/.test(words) && !/^[A-Z][a-z]+$/.test(words)) continue;
        if (/^[\w.]+(\s*[&|]{2}\s*[\w.()!]+)+$/.test(words) || /=>|\)\s*$|^\s*\(|^\)\s*:/.test(words) || /(^|[\s:(])(Promise|Array|Record|Set|Map|Partial)$/.test(words)) continue;
        found.push(`${where}:${lineOf(m.index ?? 0)}: ${words}`);
      }
      for (const m of text.matchAll(ATTRIBUTE)) found.push(`${where}:${lineOf(m.index ?? 0)}: ${m[1]}="${m[2]}"`);
    }
    expect(found).toEqual([]);
  });

  it('follow the configured locale, English for anything else, and fill placeholders', async () => {
    expect(['de', 'de-DE', 'DE', 'en', 'fr', '', undefined].map(languageFor)).toEqual(['de', 'de', 'de', 'en', 'en', 'en', 'en']);
    setLanguage('de');
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.t('about.updateAvailable', { version: '2.1.0' })).toBe('Version 2.1.0 verfügbar');
    expect(i18n.t('nav.taskQueue')).toBe('Aufgabenwarteschlange');
    expect(i18n.t('common.addonCount', { count: 1 })).toBe('1 Addon');
    expect(document.documentElement.lang).toBe('de');
    setLanguage('en');
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.t('toast.updateAvailable', { version: '<b>3</b>' })).toBe('Update <b>3</b> is available!');
    expect(i18n.t('common.addonCount', { count: 2 })).toBe('2 addons');
  });
});
