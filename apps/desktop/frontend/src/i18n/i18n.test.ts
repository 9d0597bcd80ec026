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

describe('languages', () => {
  const enKeys = leaves(en);
  const deKeys = leaves(de);

  it('have the same 58 keys plus the About screen\'s own, with the same placeholders and tags', () => {
    expect(Object.keys(deKeys)).toEqual(Object.keys(enKeys));
    // The texts of the addons inside addon folders are a group of their own.
    expect(Object.keys(enKeys).filter((k) => !k.startsWith('nested.'))).toHaveLength(59);
    const marks = (s: string) => (s.match(/\{\{\w+\}\}|<\/?\d>/g) ?? []).join(' ');
    for (const key of Object.keys(enKeys)) expect(marks(deKeys[key] as string), key).toBe(marks(enKeys[key] as string));
  });

  it('follow the configured locale, English for anything else, and fill placeholders', async () => {
    expect(['de', 'de-DE', 'DE', 'en', 'fr', '', undefined].map(languageFor)).toEqual(['de', 'de', 'de', 'en', 'en', 'en', 'en']);
    setLanguage('de');
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.t('about.updateAvailable', { version: '2.1.0' })).toBe('Version 2.1.0 verfügbar');
    expect(i18n.t('nav.taskQueue')).toBe('Aufgabenwarteschlange');
    expect(document.documentElement.lang).toBe('de');
    setLanguage('en');
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.t('toast.updateAvailable', { version: '<b>3</b>' })).toBe('Update <b>3</b> is available!');
  });
});
