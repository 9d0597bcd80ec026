// Languages of the page: "en" (default and fallback) and "de".
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { de } from './de';
import { en } from './en';

export const LANGUAGES = [
  { id: 'en', name: 'English' },
  { id: 'de', name: 'Deutsch' },
] as const;

export function languageFor(locale: string | undefined): 'en' | 'de' {
  return (locale ?? '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

void i18next.use(initReactI18next).init({
  resources: { en: { translation: en }, de: { translation: de } },
  lng: 'en',
  fallbackLng: 'en',
  // React escapes every text it renders; i18next must not escape a second time.
  interpolation: { escapeValue: false },
  returnNull: false,
});

export function setLanguage(locale: string | undefined): void {
  const lng = languageFor(locale);
  if (i18next.language !== lng) void i18next.changeLanguage(lng);
  document.documentElement.lang = lng;
}

export default i18next;
