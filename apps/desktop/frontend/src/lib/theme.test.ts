import { describe, expect, it } from 'vitest';
import { applyTheme, resolveTheme, themeBase } from './theme';

describe('themes', () => {
  it.each([
    ['system', 'system'],
    ['dark', 'dark'],
    ['midnight', 'dark'],
    ['light', 'light'],
    ['solarized', 'dark'], // unknown themes count as dark
    ['', 'dark'],
    ['Light', 'dark'], // ids are exact
  ])('the window is told %s -> %s', (theme, base) => {
    expect(themeBase(theme)).toBe(base);
  });

  it('draws an unknown theme with the first row and "system" by the preference', () => {
    expect(resolveTheme('solarized', false).id).toBe('dark');
    expect(resolveTheme('system', true).id).toBe('dark');
    expect(resolveTheme('system', false).id).toBe('light');
  });

  it('sets the theme attribute and all seven colour variables', () => {
    const root = document.createElement('div');
    applyTheme(root, 'midnight', false);
    expect(root.getAttribute('data-theme')).toBe('midnight');
    expect(root.style.getPropertyValue('--color-navy')).toBe('#000000');
    expect(root.style.getPropertyValue('--color-light')).toBe('#ffffff');
    for (const name of ['navy', 'charcoal', 'charcoal-light', 'gold', 'gold-dim', 'stone', 'light']) {
      expect(root.style.getPropertyValue(`--color-${name}`)).toMatch(/^#[0-9a-f]{6}$/);
    }
    applyTheme(root, 'system', false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--color-gold')).toBe('#926c21');
  });
});
