// The colour themes and how the page applies them.
export interface ThemeColors {
  navy: string;
  charcoal: string;
  'charcoal-light': string;
  gold: string;
  'gold-dim': string;
  stone: string;
  light: string;
}

export interface ThemeEntry {
  id: string;
  name: string;
  base: 'dark' | 'light';
  colors: ThemeColors;
}

export const THEMES: readonly ThemeEntry[] = [
  {
    id: 'dark',
    name: 'Dark',
    base: 'dark',
    colors: {
      navy: '#1a1e24',
      charcoal: '#23272f',
      'charcoal-light': '#2e333d',
      gold: '#cfa861',
      'gold-dim': '#a68143',
      stone: '#8c9096',
      light: '#e5e7eb',
    },
  },
  {
    id: 'light',
    name: 'Light',
    base: 'light',
    colors: {
      navy: '#f3f4f6',
      charcoal: '#ffffff',
      'charcoal-light': '#f9fafb',
      gold: '#926c21',
      'gold-dim': '#6b5226',
      stone: '#6b7280',
      light: '#111827',
    },
  },
  {
    id: 'midnight',
    name: 'Midnight',
    base: 'dark',
    colors: {
      navy: '#000000',
      charcoal: '#121212',
      'charcoal-light': '#1e1e1e',
      gold: '#cfa861',
      'gold-dim': '#a68143',
      stone: '#8c9096',
      light: '#ffffff',
    },
  },
];

/** A theme id not in the table is drawn with the first row. */
export function themeEntry(id: string): ThemeEntry {
  return THEMES.find((t) => t.id === id) ?? (THEMES[0] as ThemeEntry);
}

/** The value the window is told: "system", or the base of the chosen theme ("dark" for unknown ones). */
export function themeBase(theme: string): 'system' | 'dark' | 'light' {
  if (theme === 'system') return 'system';
  const entry = THEMES.find((t) => t.id === theme);
  return entry ? entry.base : 'dark';
}

/** The theme actually drawn: "system" resolves through the system's dark-mode preference. */
export function resolveTheme(theme: string, systemPrefersDark: boolean): ThemeEntry {
  if (theme === 'system') return themeEntry(systemPrefersDark ? 'dark' : 'light');
  return themeEntry(theme);
}

/** Sets the root element's theme attribute and the seven colour variables. */
export function applyTheme(root: HTMLElement, theme: string, systemPrefersDark: boolean): ThemeEntry {
  const entry = resolveTheme(theme, systemPrefersDark);
  root.setAttribute('data-theme', entry.id);
  root.style.colorScheme = entry.base;
  for (const [name, value] of Object.entries(entry.colors)) {
    root.style.setProperty(`--color-${name}`, value);
  }
  return entry;
}
