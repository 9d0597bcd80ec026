import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { backend, settle } from '../test/fakeBridge';
import { addon } from '../test/records';
import { ImportWizard } from './ImportWizard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

const listed = [addon({ id: '7', name: 'LibAddonMenu-2.0' }), addon({ id: '57', name: 'HarvestMap' }), addon({ id: '', name: 'Loose Folder' })];
const checked = () => [...document.querySelectorAll<HTMLElement>('.import-row')].filter((r) => r.querySelector('input')?.checked).map((r) => r.dataset.id);
const button = (text: RegExp) => [...document.querySelectorAll('button')].find((b) => text.test(b.textContent ?? ''));

describe('import wizard', () => {
  beforeEach(() => {
    backend.reset();
    backend.answer('QueueImportSelected', null);
    backend.answer('ListInstalledAddons', () => useAddons.getState().installed);
    backend.answer('GetFollowedAuthors', []);
    document.body.innerHTML = '';
    useAddons.setState({ installed: [], importWizardAddons: null });
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root?.render(<ImportWizard />));
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
  });

  it('keeps its selection in step with an installed list that arrives later, until the user chooses', async () => {
    await act(async () => {
      useAddons.getState().openImportWizard(listed);
      await settle();
    });
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(1);
    expect(checked()).toEqual(['57', '7']);
    act(() => useAddons.setState({ installed: [addon({ id: '7', name: 'LibAddonMenu-2.0', path: 'AddOns/LibAddonMenu-2.0' })] }));
    expect(checked()).toEqual(['57']);
    expect(document.body.textContent).toContain('Already Installed');
    expect(document.body.textContent).toContain('No ID — cannot import');

    act(() => button(/^All$/)?.click());
    expect(checked()).toEqual(['57', '7']);
    act(() => useAddons.setState({ installed: [...useAddons.getState().installed] }));
    expect(checked()).toEqual(['57', '7']);

    await act(async () => {
      button(/^Import Selected \(2\)$/)?.click();
      await settle();
    });
    expect(backend.callsOf('QueueImportSelected')).toEqual([[['7', '57']]]);
    expect(backend.toasts).toEqual([{ kind: 'success', message: 'Successfully queued 2 addons for import.' }]);
    expect(useAddons.getState().importWizardAddons).toBeNull();
  });
});
