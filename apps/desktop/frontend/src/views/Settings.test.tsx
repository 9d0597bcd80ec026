import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import '../i18n';
import { useSettings } from '../state/settings';
import { useQueue } from '../state/queue';
import { backend, settle } from '../test/fakeBridge';
import { addon, config, task } from '../test/records';
import { SettingsView } from './Settings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: Root[] = [];

async function mount(section: string) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  await act(async () => {
    root.render(<SettingsView section={section} />);
    await settle();
  });
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  const click = async (el: Element | undefined) => {
    expect(el).toBeDefined();
    await act(async () => {
      (el as HTMLElement).click();
      await settle();
    });
  };
  const checkbox = (label: string) =>
    [...host.querySelectorAll<HTMLLabelElement>('label')].find((l) => l.textContent?.trim() === label)?.querySelector('input');
  return { host, button, click, checkbox };
}

const lastToast = () => backend.toasts.at(-1);

describe('settings screen', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    const c = config({ contexts: { Live: { name: 'Live', addon_path: '/games/live/AddOns', saved_variables_path: '' } }, default_context: 'Live' });
    backend.keepSettings(c);
    useSettings.setState({ config: c, error: null, activeContextName: 'Live' });
  });
  afterEach(() => {
    for (const root of roots.splice(0)) act(() => root.unmount());
  });

  it('auto-detection asks for a drive, scans the chosen ones and reports a failure', async () => {
    backend.answer('GetAvailableDrives', ['C:', 'D:']);
    backend.answer('AutoDetectContexts', () => {
      throw new Error('access denied');
    });
    const s = await mount('directories');
    // The first drive starts chosen; with none chosen nothing is scanned.
    await s.click(s.checkbox('C:') ?? undefined);
    await s.click(s.button('Auto-Detect'));
    expect(lastToast()).toEqual({ kind: 'error', message: 'Please select at least one drive to scan.' });
    expect(backend.callsOf('AutoDetectContexts')).toEqual([]);

    await s.click(s.checkbox('D:') ?? undefined);
    await s.click(s.button('Auto-Detect'));
    expect(backend.callsOf('AutoDetectContexts')).toEqual([[['D:']]]);
    expect(lastToast()).toEqual({ kind: 'error', message: 'Detection failed: access denied' });
  });

  it('Clean Up Orphans removes the orphans by folder name after the confirmation', async () => {
    // Two folders of one archive share an id: removing by id would take LibShared's sibling.
    backend.answer('GetDependencyGraph', {
      nodes: {},
      orphans: [addon({ id: '1234', name: 'LibShared', path: '/games/live/AddOns/LibShared' }), addon({ name: 'LibLoose', path: 'C:\\AddOns\\LibLoose' })],
    });
    backend.answer('QueueRemove', null);
    const s = await mount('advanced');
    await s.click(s.button('Clean Up Orphans'));
    const dialog = document.querySelector('[data-testid="confirm-dialog"]');
    expect(dialog?.textContent).toContain('2 orphaned libraries are installed that no addon uses: LibShared, LibLoose.');
    expect(backend.callsOf('QueueRemove')).toEqual([]);
    await s.click(s.button('Remove'));
    expect(backend.callsOf('QueueRemove')).toEqual([[['LibShared', 'LibLoose'], false]]);
    // The toast tells the removal task's outcome, once it has one.
    expect(lastToast()).toBeUndefined();
    await act(async () => useQueue.setState({ tasks: [task({ id: 'Remove-9', type: 'Remove', status: 'Completed' })] }));
    expect(lastToast()).toEqual({ kind: 'success', message: 'Successfully removed 2 orphaned libraries.' });
  });
  it('a setting that arrives while a field is being typed in leaves the typing alone', async () => {
    const s = await mount('advanced');
    const label = [...s.host.querySelectorAll('label')].find((l) => l.textContent?.trim() === 'Update Check Delay (ms)');
    const input = document.getElementById(label?.htmlFor ?? '') as HTMLInputElement;
    expect(input).not.toBeNull();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, '9000');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // An earlier save's record lands now.
    await act(async () => {
      const c = useSettings.getState().config;
      if (c) useSettings.setState({ config: { ...c, queue_update_check_delay_ms: 1500 } });
    });
    expect(input.value).toBe('9000');
    await act(async () => {
      input.focus();
      input.blur();
      await settle();
    });
    expect(input.value).toBe('5000');
    expect(backend.callsOf('SaveSettings').at(-1)?.[0]).toMatchObject({ queue_update_check_delay_ms: 5000 });
  });
});
