import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { useInstalledFilters } from '../state/installedFilters';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { AddonDetailPanel } from './AddonDetailPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const installed = addon({ id: '7', name: 'LibAddonMenu-2.0', version: '2.0 r34', path: '/g/AddOns/LibAddonMenu-2.0' });
const CHANGELOG = 'Read me first.\n2.0 r35\n- newer\n2.0 r34\n- yours\n2.0 r33\n- older';

async function open(changelogInDetails: boolean, updateVersion?: string) {
  backend.reset();
  backend
    .answer('GetAddonDetails', meta({ id: '7', name: 'LibAddonMenu-2.0', version: '2.0 r35', dependencies: ['LibStub'], changelog: changelogInDetails ? CHANGELOG : '' }))
    .answer('GetChangeLog', CHANGELOG)
    .answer('AnalyzeLoadImpact', { 'LibAddonMenu-2.0': { folder_size_bytes: 2048, lua_file_count: 3, sv_size_bytes: 0, impact_score: 4, impact_level: 'Low', measured_load_ms: 12 } });
  useAddons.setState({
    installed: [installed],
    updates: updateVersion ? [meta({ id: '7', version: updateVersion })] : [],
    dependencyGraph: { nodes: { 'LibAddonMenu-2.0': { addon: installed, dependent_dirs: ['MapPins'], dependency_dirs: [] } }, orphans: null },
    activeAddonDetails: installed,
  });
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root?.render(<AddonDetailPanel />));
  await act(settle);
  return host;
}

beforeEach(() => useInstalledFilters.getState().clearFilters());
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  useAddons.setState({ activeAddonDetails: null });
});

const options = (host: HTMLElement) => [...host.querySelectorAll('select[aria-label="Change log version"] option')].map((o) => o.textContent);

describe('detail panel', () => {
  it.each<[string, boolean, string | undefined, string[]]>([
    ['marks the installed version', true, undefined, ['All Versions', 'Overview', '2.0 r35', '2.0 r34 (Installed)', '2.0 r33']],
    ['marks an offered update too', true, '2.0 r35', ['All Versions', 'Overview', '2.0 r35 (Available)', '2.0 r34 (Installed)', '2.0 r33']],
    ['reads the change log on its own when the details carry none', false, undefined, ['All Versions', 'Overview', '2.0 r35', '2.0 r34 (Installed)', '2.0 r33']],
  ])('%s', async (_, inDetails, update, expected) => {
    const host = await open(inDetails, update);
    expect(options(host)).toEqual(expected);
    expect(backend.callsOf('GetChangeLog')).toHaveLength(inDetails ? 0 : 1);
  });

  it('shows dependents, measured load and the missing mark; a dependency search filters My Addons', async () => {
    const host = await open(true);
    expect(host.querySelector('[data-testid="required-by"]')?.textContent).toContain('MapPins');
    expect(host.querySelector('[data-testid="load-metrics"]')?.textContent).toContain('12 ms');
    expect(host.querySelector('[data-testid="management-state"]')?.textContent).toBe('Managed by Velkor');
    expect(host.querySelector('.dp-deps')?.textContent).toContain('Missing');
    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="Find addons that depend on LibStub"]')?.click());
    expect(useInstalledFilters.getState().query).toBe('depends:LibStub');
    expect(useAddons.getState().activeAddonDetails).toBeNull();
  });

  it('closes with Escape, but not while a dialog is open over it', async () => {
    await open(true);
    const dialog = document.createElement('div');
    dialog.className = 'modal-backdrop';
    document.body.append(dialog);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useAddons.getState().activeAddonDetails).not.toBeNull();
    dialog.remove();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useAddons.getState().activeAddonDetails).toBeNull();
  });
});
