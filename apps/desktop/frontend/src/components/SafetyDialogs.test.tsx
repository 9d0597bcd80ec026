// The restore dialog and the update list against the in-memory backend.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../i18n';
import type { RestorePreview } from '../api';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { useAddons } from '../state/addons';
import { useUpdateReview } from '../state/updateReview';
import { RestoreDialog } from './RestoreDialog';
import { UpdateChangesDialog } from './UpdateChangesDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const button = (text: string | RegExp) =>
    [...host.querySelectorAll('button')].find((b) => (typeof text === 'string' ? b.textContent === text : text.test(b.textContent ?? '')));
  return { host, root, button };
}

const preview: RestorePreview = {
  added: [{ path: 'Roomba.lua', addon: 'Roomba', size: 345 }],
  changed: [{ path: 'HarvestMap.lua', addon: 'HarvestMap', old_size: 2048, new_size: 1024 }],
  removed: [],
  kept: [{ path: 'ZO_Pregame.lua', addon: 'ZO_Pregame', size: 90 }],
  unchanged: 1,
};

beforeEach(() => {
  backend.reset();
  useUpdateReview.setState({ ids: null });
});

describe('restore dialog', () => {
  it('lists changes by addon and restores all of them, or only the checked ones', async () => {
    backend.answer('PreviewRestore', preview);
    const { host, root, button } = mount();
    const onRestore = vi.fn();
    await act(async () => {
      root.render(<RestoreDialog filename="snap.zip" onClose={() => {}} onRestore={onRestore} />);
      await settle();
    });
    expect(backend.callsOf('PreviewRestore')).toEqual([['snap.zip']]);
    expect(host.querySelector('[data-testid=restore-summary]')?.textContent).toBe('1 to change, 1 to add, 0 to remove, 1 unchanged');
    const groups = [...host.querySelectorAll('.restore-group')].map((g) => g.getAttribute('data-addon'));
    expect(groups).toEqual(['HarvestMap', 'Roomba']);
    expect(host.querySelector('.restore-group[data-addon=HarvestMap] .restore-size')?.textContent).toBe('2 KB → 1 KB');

    act(() => button('Restore')?.click());
    expect(onRestore).toHaveBeenLastCalledWith(null);

    await act(async () => {
      root.render(<RestoreDialog filename="other.zip" onClose={() => {}} onRestore={onRestore} />);
      await settle();
    });
    const roomba = host.querySelector<HTMLInputElement>('.restore-group[data-addon=Roomba] input[type=checkbox]');
    act(() => roomba?.click());
    act(() => button('Restore 1 of 2')?.click());
    expect(onRestore).toHaveBeenLastCalledWith(['HarvestMap']);
    act(() => button('None')?.click());
    expect(button('Restore 0 of 2')?.disabled).toBe(true);
    act(() => root.unmount());
  });
});

describe('update list', () => {
  it('shows the entries since the installed version and updates only on confirmation', async () => {
    useAddons.setState({
      installed: [addon({ id: '7', name: 'LibAddonMenu-2.0', version: '2.0 r31' })],
      updates: [meta({ id: '7', name: 'LibAddonMenu-2.0', version: '2.0 r34' })],
    });
    backend.answer('GetChangeLog', '2.0 r35\n- later\n2.0 r34\n- newest\n2.0 r32\n- older\n2.0 r31\n- installed\n');
    backend.answer('UpdateAllAddons', null);
    const { host, root, button } = mount();
    await act(async () => {
      root.render(<UpdateChangesDialog />);
      useUpdateReview.getState().open(['7']);
      await settle();
    });
    expect([...host.querySelectorAll('.update-section h4')].map((h) => h.textContent)).toEqual(['2.0 r34', '2.0 r32']);
    expect(host.querySelector('.update-versions')?.textContent).toBe('2.0 r31 → 2.0 r34');
    expect(backend.callsOf('UpdateAllAddons')).toEqual([]);
    await act(async () => {
      button('Update')?.click();
      await settle();
    });
    expect(backend.callsOf('UpdateAllAddons')).toEqual([[['7']]]);
    expect(useUpdateReview.getState().ids).toBeNull();
    act(() => root.unmount());
  });
});
