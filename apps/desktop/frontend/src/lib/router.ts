// Routing by the URL fragment: "#/<view>[/<sub view>]".
import { useSyncExternalStore } from 'react';

export const VIEWS = [
  'installed',
  'browse',
  'performance',
  'queue',
  'backups',
  'profiles',
  'history',
  'about',
  'settings',
] as const;
export type View = (typeof VIEWS)[number];

export const SETTINGS_SECTIONS = ['general', 'appearance', 'directories', 'backups', 'advanced'] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export interface Route {
  view: View;
  subView: string;
}

export function parseHash(hash: string): Route {
  const path = hash.replace(/^#/, '').replace(/^\//, '');
  const parts = path.split('/');
  const first = parts[0] || 'installed';
  const view = (VIEWS as readonly string[]).includes(first) ? (first as View) : 'installed';
  let subView = parts.slice(1).join('/');
  if (view === 'settings' && !(SETTINGS_SECTIONS as readonly string[]).includes(subView)) subView = 'general';
  return { view, subView };
}

export function navigate(view: View, subView?: string): void {
  const target = `#/${view}${subView ? `/${subView}` : ''}`;
  if (window.location.hash !== target) window.location.hash = target;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, () => window.location.hash);
  return parseHash(hash);
}

/** A page that starts without a fragment shows My Addons. */
export function ensureInitialRoute(): void {
  if (!window.location.hash) window.location.replace('#/installed');
}
