import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Config } from '../api';
import '../i18n';
import { useSettings } from '../state/settings';
import { backend, settle } from '../test/fakeBridge';
import { config } from '../test/records';
import { SetupWizard } from './SetupWizard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: Root[] = [];

function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  act(() => root.render(<SetupWizard />));
  const buttons = () => [...host.querySelectorAll('button')];
  const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
  const type = (input: HTMLInputElement, value: string) =>
    act(() => {
      // React listens to the native setter's input event.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const folders = () => [...host.querySelectorAll<HTMLInputElement>('input[aria-label="AddOns folder"]')];
  const names = () => [...host.querySelectorAll<HTMLInputElement>('input[aria-label="Context name"]')].map((i) => i.value);
  return { host, buttons, button, type, folders, names };
}

describe('setup wizard', () => {
  let saved: Config[];
  afterEach(() => {
    for (const root of roots.splice(0)) act(() => root.unmount());
  });
  beforeEach(() => {
    backend.reset();
    saved = backend.keepSettings(config({ setup_complete: false }));
    backend.answer('SetActiveContext', null);
    backend.answer('CheckAddonFolder', (path: unknown) => ({ path, exists: true, can_create: false, problem: '' }));
    useSettings.setState({ config: config({ setup_complete: false }), error: null, activeContextName: '' });
    document.body.innerHTML = '';
  });

  it('enables Finish Setup only for complete rows, then adds each context, switches to the first and saves setup_complete', async () => {
    const w = mount();
    expect(w.names()).toEqual(['Live']);
    expect(w.button('Remove context')).toBeUndefined();
    expect(w.button('Finish Setup')?.disabled).toBe(true);

    act(() => w.button('Add')?.click());
    expect(w.names()).toEqual(['Live', 'Context 2']);
    expect(w.buttons().filter((b) => b.getAttribute('aria-label') === 'Remove context')).toHaveLength(2);
    w.type(w.folders()[0]!, '/games/live/AddOns');
    expect(w.button('Finish Setup')?.disabled).toBe(true);
    w.type(w.folders()[1]!, '/games/eu/AddOns');
    expect(w.button('Finish Setup')?.disabled).toBe(false);

    await act(async () => {
      w.button('Finish Setup')?.click();
      await settle();
    });
    expect(backend.callsOf('SetActiveContext')).toEqual([['Live']]);
    const last = saved.at(-1)!;
    expect(last.setup_complete).toBe(true);
    expect(Object.keys(last.contexts)).toEqual(['Live', 'Context 2']);
    expect(last.contexts['Context 2']?.addon_path).toBe('/games/eu/AddOns');
    // The contexts are saved before the switch, the switch before setup_complete.
    const order = backend.calls.map((c) => c.method).filter((m) => m !== 'GetSettings' && m !== 'CheckAddonFolder');
    expect(order).toEqual(['SaveSettings', 'SaveSettings', 'SetActiveContext', 'SaveSettings']);
  });

  it('refuses a folder that does not exist, and creates one in the game folder only when the player agrees', async () => {
    let created = false;
    backend.answer('CheckAddonFolder', (path: unknown) =>
      path === '/home/p/Documents/Elder Scrolls Online/live/AddOns' && !created
        ? { path, exists: false, can_create: true, problem: `folder does not exist: ${String(path)}` }
        : path === '/typo/AddOns'
          ? { path, exists: false, can_create: false, problem: 'folder does not exist: /typo/AddOns' }
          : { path, exists: true, can_create: false, problem: '' },
    );
    backend.answer('CreateAddonFolder', () => {
      created = true;
      return null;
    });
    const w = mount();
    w.type(w.folders()[0]!, '/typo/AddOns');
    await act(async () => {
      w.button('Finish Setup')?.click();
      await settle();
    });
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Live: folder does not exist: /typo/AddOns' });
    expect(saved).toHaveLength(0);
    expect(backend.callsOf('CreateAddonFolder')).toEqual([]);

    w.type(w.folders()[0]!, '/home/p/Documents/Elder Scrolls Online/live/AddOns');
    await act(async () => {
      w.button('Finish Setup')?.click();
      await settle();
    });
    expect(saved).toHaveLength(0);
    const dialog = document.querySelector('[data-testid="confirm-dialog"]');
    expect(dialog?.textContent).toContain('folder does not exist: /home/p/Documents/Elder Scrolls Online/live/AddOns');
    const create = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Create Folder');
    await act(async () => {
      create?.click();
      await settle();
    });
    expect(backend.callsOf('CreateAddonFolder')).toEqual([['/home/p/Documents/Elder Scrolls Online/live/AddOns']]);
    expect(saved.at(-1)?.setup_complete).toBe(true);
  });

  it('keeps the setup open when a step fails', async () => {
    backend.answer('SetActiveContext', () => {
      throw new Error('no such context');
    });
    const w = mount();
    w.type(w.folders()[0]!, '/games/live/AddOns');
    await act(async () => {
      w.button('Finish Setup')?.click();
      await settle();
    });
    expect(saved.some((c) => c.setup_complete)).toBe(false);
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Setup could not be saved: no such context' });
    expect(w.button('Finish Setup')?.disabled).toBe(false);
  });
});
