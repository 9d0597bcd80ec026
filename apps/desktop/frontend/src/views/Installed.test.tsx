import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import '../i18n';
import type { Addon } from '../api';
import { useAddons } from '../state/addons';
import { useInstalledFilters } from '../state/installedFilters';
import { backend, settle } from '../test/fakeBridge';
import { addon } from '../test/records';
import { InstalledView } from './Installed';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no layout observers; the grid only needs them to exist.
class NoObserver {
  observe() {}
  disconnect() {}
  unobserve() {}
}
Object.assign(globalThis, { ResizeObserver: NoObserver, IntersectionObserver: NoObserver });

const nested = (path: string, parent: string, patch: Partial<Addon> = {}): Addon => ({
  ...addon({ name: path.split('/').pop(), author: 'Klingo', path: `/g/AddOns/${path}`, status: 'Nested' }),
  parent,
  ...patch,
});

// The listing as the backend gives it: nested addons after their folder.
const listing: Addon[] = [
  addon({ name: 'LibX', path: '/g/AddOns/LibX' }),
  addon({ id: '1', name: 'PersonalAssistant', author: 'Klingo', path: '/g/AddOns/PersonalAssistant' }),
  nested('PersonalAssistant/PersonalAssistantBanking', 'PersonalAssistant'),
  nested('PersonalAssistant/PersonalAssistantJunk', 'PersonalAssistant', { is_enabled: false }),
  nested('PersonalAssistant/Libs/LibX', 'PersonalAssistant', { shadowed: true, shadowed_by: '/g/AddOns/LibX', addon_version: 2 }),
];

let root: Root | null = null;

async function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root?.render(<InstalledView />));
  await act(settle);
  const cards = () => [...host.querySelectorAll<HTMLElement>('[data-testid=addon-card]')];
  const card = (folder: string) => cards().find((c) => c.dataset.folder === folder) as HTMLElement;
  const button = (within: HTMLElement, label: string) =>
    [...within.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label) as HTMLButtonElement;
  return { host, cards, card, button };
}

describe('My Addons with addons inside addon folders', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    useInstalledFilters.getState().clearFilters();
    backend
      .answer('ListInstalledAddons', listing)
      .answer('GetDependencyGraph', { nodes: {}, orphans: [] })
      .answer('GetFollowedAuthors', [])
      .answer('SetAddonEnabled', null);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
  });

  it('shows them under their folder card, collapsed, with a count, each with its switch', async () => {
    const ui = await mount();
    expect(useAddons.getState().installed.map((a) => a.metadata.name)).toEqual(['LibX', 'PersonalAssistant']);
    expect(ui.cards().map((c) => c.dataset.folder)).toEqual(['LibX', 'PersonalAssistant']);
    const pa = ui.card('PersonalAssistant');
    const count = pa.querySelector<HTMLButtonElement>('[data-testid=nested-count]') as HTMLButtonElement;
    expect(count.textContent).toBe('3 addons inside');
    expect(count.getAttribute('aria-expanded')).toBe('false');
    expect(pa.querySelector('[data-testid=nested-panel]')).toBeNull();
    // The top-level copy of LibX is the one the game loads.
    expect(ui.card('LibX').querySelector('[data-testid=copy-mark]')?.textContent).toBe('Loaded copy');

    await act(async () => count.click());
    const panel = pa.querySelector<HTMLElement>('[data-testid=nested-panel]') as HTMLElement;
    expect([...panel.querySelectorAll<HTMLElement>('li')].map((li) => li.dataset.folder)).toEqual([
      'PersonalAssistantBanking',
      'PersonalAssistantJunk',
      'LibX',
    ]);
    expect(panel.querySelector('li[data-folder=LibX] [data-testid=copy-mark]')?.textContent).toBe('Shadowed');
    // A click inside the panel does not open the detail panel of the folder.
    await act(async () => ui.button(panel, 'Enable PersonalAssistantJunk').click());
    await act(settle);
    expect(backend.callsOf('SetAddonEnabled')).toEqual([['PersonalAssistantJunk', true]]);
    expect(useAddons.getState().activeAddonDetails).toBeNull();
  });

  it('lets a search find them as cards of their own after their folder', async () => {
    const ui = await mount();
    await act(async () => useInstalledFilters.getState().setFilters({ query: 'junk' }));
    expect(ui.cards().map((c) => c.dataset.folder)).toEqual(['PersonalAssistantJunk']);
    const junk = ui.card('PersonalAssistantJunk');
    expect(junk.dataset.nested).toBe('true');
    expect(junk.textContent).toContain('Inside PersonalAssistant');
    expect(ui.button(junk, 'Uninstall PersonalAssistantJunk')).toBeUndefined();
    await act(async () => ui.button(junk, 'Enable PersonalAssistantJunk').click());
    await act(settle);
    expect(backend.callsOf('SetAddonEnabled')).toEqual([['PersonalAssistantJunk', true]]);

    // Nested addons follow their folder in the list's order (names here).
    await act(async () => useInstalledFilters.getState().setFilters({ query: 'author:klingo' }));
    expect(ui.cards().map((c) => c.dataset.folder)).toEqual([
      'PersonalAssistant',
      'LibX',
      'PersonalAssistantBanking',
      'PersonalAssistantJunk',
    ]);
  });
});
