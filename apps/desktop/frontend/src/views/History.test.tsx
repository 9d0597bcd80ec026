import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../api';
import { setLanguage } from '../i18n';
import { useHistory } from '../state/history';
import { useSettings } from '../state/settings';
import { backend, settle } from '../test/fakeBridge';
import { config } from '../test/records';
import { HistoryView } from './History';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  time: 1_799_000_000_000,
  context: 'Live',
  operation: 'update',
  args: ['57'],
  addons: [{ id: '57', name: 'HarvestMap', folders: ['HarvestMap'], old_version: '1.9', new_version: '2.0' }],
  targets: [{ kind: 'addon_folder', name: 'HarvestMap', existed: true }],
  state: 'complete',
  snapshot_bytes: 10,
  ...over,
});

let root: Root | null = null;

async function render(): Promise<HTMLElement> {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => {
    root?.render(<HistoryView />);
    await settle();
  });
  return host;
}

const buttons = (host: ParentNode, text: string) => [...host.querySelectorAll('button')].filter((b) => b.textContent?.includes(text));

describe('History screen', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    useHistory.setState({ entries: [], usage: null, error: null });
    backend.answer('GetHistory', [entry('7'), entry('6', { operation: 'disable', addons: [], targets: [{ kind: 'settings_file', existed: true }] }), entry('5', { state: 'incomplete' })]);
    backend.answer('GetHistoryUsage', { bytes: 2048, entries: 3, max_entries: 100, max_bytes: 2 * 1024 ** 3 });
    backend.answer('GetUndoPlan', (id: unknown) => (id === '5' ? [entry('7'), entry('5', { state: 'incomplete' })] : [entry(String(id))]));
    backend.answer('QueueUndo', null);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    setLanguage('en');
  });

  it('lists the interrupted change first, asks before an undo naming what comes back, and queues it', async () => {
    const host = await render();
    const rows = [...host.querySelectorAll('tbody tr')].map((tr) => tr.textContent ?? '');
    expect(rows.map((r) => r.slice(0, 2))).toEqual(['#5', '#7', '#6']);
    expect(rows[0]).toContain('Interrupted');
    expect(rows[1]).toContain('HarvestMap 1.9 → 2.0');
    expect(rows[2]).toContain('AddOnSettings.txt');
    expect(host.querySelector('[data-testid="history-usage"]')?.textContent).toBe('Disk use: 2 KB in 3 entries');

    await act(async () => {
      buttons(host.querySelector('tbody tr') as HTMLElement, 'Undo')[0]?.click();
      await settle();
    });
    const dialog = document.querySelector('[data-testid="confirm-dialog"]');
    expect(dialog?.textContent).toContain('#7 Updated: HarvestMap 1.9 → 2.0');
    expect(dialog?.textContent).toContain('Later changes to the same folders are undone first.');
    expect(backend.calls.some((c) => c.method === 'QueueUndo')).toBe(false);
    await act(async () => {
      buttons(dialog as HTMLElement, 'Undo').pop()?.click();
      await settle();
    });
    expect(backend.calls.filter((c) => c.method === 'QueueUndo').map((c) => c.args)).toEqual([['5', true]]);
  });

  it('saves a changed retention limit into the settings', async () => {
    const saved = backend.keepSettings(config());
    useSettings.setState({ config: config(), error: null, activeContextName: 'Live' });
    const host = await render();
    const [count, size] = [...host.querySelectorAll<HTMLInputElement>('[data-testid="history-retention"] input')];
    expect([count?.value, size?.value]).toEqual(['100', '2048']);
    await act(async () => {
      size?.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));  // unchanged: nothing saved
      await settle();
    });
    expect(saved).toHaveLength(0);
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
      set?.call(count, '30');
      count?.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      count?.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
      await settle();
    });
    expect(saved.map((c) => [c.history_max_entries, c.history_max_bytes])).toEqual([[30, 2048 * 1024 * 1024]]);
  });

  it('speaks German', async () => {
    setLanguage('de');
    await settle();
    const host = await render();
    expect(host.querySelector('h1')?.textContent).toBe('Änderungsverlauf');
    expect(host.textContent).toContain('Unterbrochen');
    expect(host.textContent).toContain('Aktualisiert');
  });
});
