import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { UnmanagedMatchTask } from '../api';
import { useWizards } from '../state/wizards';
import { backend, settle } from '../test/fakeBridge';
import { UnmanagedWizard } from './UnmanagedWizard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const task = (folderName: string, ratio: number | null, extra: Partial<UnmanagedMatchTask> = {}): UnmanagedMatchTask => ({
  folderName,
  title: folderName,
  author: '',
  version: '',
  description: '',
  matches: ratio === null ? null : [{ addon: { UID: `id-${folderName}`, UIName: `${folderName} Addon` }, ratio }],
  ...extra,
});

let root: Root | null = null;
let host: HTMLElement;

function mount() {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root?.render(<UnmanagedWizard />));
}

const button = (text: string | RegExp) =>
  [...document.querySelectorAll('button')].find((b) => (typeof text === 'string' ? b.textContent?.trim() === text : text.test(b.textContent ?? '')));
const text = () => document.body.textContent ?? '';

async function click(label: string | RegExp) {
  const b = button(label);
  expect(b, `button ${label}`).toBeTruthy();
  await act(async () => {
    b?.click();
    await settle();
  });
}

describe('unmanaged wizard', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    backend.answer('LinkUnmanagedAddon', (folder: unknown) => {
      if (folder === 'Broken') throw new Error('addon folder not found: Broken');
      return null;
    });
    useWizards.setState({ unmanagedTasks: null, analyzing: false });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
  });

  it('links the confident matches one after the other, then walks the other folders and closes after the last', async () => {
    mount();
    act(() => useWizards.getState().openUnmanaged([task('Sure', 0.9), task('Almost', 0.89), task('Broken', 1), task('Also', 0.95)]));
    expect(text()).toContain('Step 1 of 2');
    expect(text()).toContain('Confident Matches Found');
    expect(text()).toContain('3 addons found with >90% match confidence.');
    expect(text()).not.toContain('Almost Addon');

    await click('Auto-Link All Confident (3)');
    expect(backend.callsOf('LinkUnmanagedAddon')).toEqual([
      ['Sure', 'id-Sure'],
      ['Broken', 'id-Broken'],
      ['Also', 'id-Also'],
    ]);
    expect(backend.toasts).toEqual([
      { kind: 'error', message: 'Failed to link Broken: addon folder not found: Broken' },
      { kind: 'success', message: 'Successfully linked 2 confident matches.' },
    ]);
    // The failed one stays offered; skipping it moves on to the 89 % folder.
    expect(text()).toContain('1 addon found with >90% match confidence.');
    await click('Skip for now');
    expect(text()).toContain('Step 2 of 2');
    expect(text()).toContain('Match: 89%');

    const radio = document.querySelector<HTMLInputElement>('input[type="radio"]');
    act(() => radio?.click());
    await click('Link Selected Match');
    expect(backend.callsOf('LinkUnmanagedAddon').at(-1)).toEqual(['Almost', 'id-Almost']);
    expect(useWizards.getState().unmanagedTasks).toBeNull();
  });

  it('installs a missing dependency from a typed address and refuses one without an id', async () => {
    backend.answer('QueueDownload', null);
    mount();
    act(() => useWizards.getState().openUnmanaged([task('LibGone', null, { isMissingDependency: true })]));
    expect(text()).toContain('Resolve Missing Dependencies');
    expect(text()).toContain('Missing Dependency');
    expect(text()).toContain('No good matches found on ESOUI.');

    const input = document.querySelector<HTMLInputElement>('input[id^="manual-"]');
    const type = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, value);
        input?.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('https://www.esoui.com/downloads/search.php');
    await click('Install');
    expect(backend.toasts.at(-1)?.message).toBe('Could not find addon ID in the URL. Please ensure it is a valid ESOUI addon URL.');
    expect(backend.callsOf('QueueDownload')).toEqual([]);

    type('https://www.esoui.com/downloads/info1798-LibMapPins.html');
    await click('Install');
    expect(backend.callsOf('QueueDownload')).toEqual([['1798']]);
    expect(backend.callsOf('LinkUnmanagedAddon')).toEqual([]);
    expect(useWizards.getState().unmanagedTasks).toBeNull();
  });

  it('shows the analysis progress while analysing and "All Caught Up!" for an empty result', () => {
    mount();
    act(() => useWizards.getState().startAnalysis());
    expect(text()).toContain('Analyzing Addons...');
    expect(text()).toContain('Scanning ESOUI for potential matches. This may take a moment.');
    act(() => useWizards.getState().openUnmanaged([]));
    expect(text()).toContain('All Caught Up!');
    expect(text()).toContain('No unmanaged addons were found that need resolution.');
  });
});
