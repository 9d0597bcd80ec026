import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Addon } from '../api';
import { useAddons } from '../state/addons';
import { useWizards } from '../state/wizards';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { AddonCard } from './AddonCard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: Root[] = [];

function mount(element: JSX.Element) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  act(() => root.render(element));
  // Dialogs are placed on the body, outside the card.
  const button = (name: string) =>
    [...document.body.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name);
  const click = (name: string) => act(() => button(name)?.click());
  return { host, button, click };
}

beforeEach(() => {
  backend.reset();
  backend.answer('ListInstalledAddons', []).answer('GetFollowedAuthors', []);
});
afterEach(() => {
  for (const r of roots.splice(0)) act(() => r.unmount());
  document.body.innerHTML = '';
});

const mapPins: Addon = { ...addon({ id: '2060', name: 'Map Pins', path: '/g/AddOns/MapPins' }), is_enabled: true };

describe('the enable switch', () => {
  it.each<[string, boolean, unknown, string]>([
    ['disables an enabled addon by folder name', true, null, 'Disabled Map Pins. Type /reloadui in-game to apply.'],
    ['enables a disabled addon', false, null, 'Enabled Map Pins. Type /reloadui in-game to apply.'],
    ['reports a failure', true, new Error('failed to modify AddOnSettings.txt: read-only'), 'Failed to toggle addon: failed to modify AddOnSettings.txt: read-only'],
  ])('%s', async (_, enabled, failure, message) => {
    backend.answer('SetAddonEnabled', () => {
      if (failure) throw failure;
      return null;
    });
    const ui = mount(<AddonCard addon={{ ...mapPins, is_enabled: enabled }} enableSwitch />);
    ui.click(enabled ? 'Disable Addon' : 'Enable Addon');
    await act(settle);
    expect(backend.callsOf('SetAddonEnabled')).toEqual([['MapPins', !enabled]]);
    expect(backend.toasts.map((t) => t.message)).toEqual([message]);
    // The list is read again either way, so the switch shows the file's state.
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(1);
  });
});

describe('the enable switch per character', () => {
  const lib: Addon = { ...addon({ id: '2184', name: 'LibHistoire', path: '/g/AddOns/LibHistoire' }), is_enabled: false };
  const chars = ['NA Megaserver-Jo\'Rakham', 'EU Megaserver-Ab Cd'];
  const states = (a: boolean, b: boolean) => ({ characters: chars, enabled: { LibHistoire: { [chars[0]!]: a, [chars[1]!]: b } } });
  afterEach(() => useAddons.setState({ characterSettings: { characters: [], enabled: {} }, character: '' }));

  it.each<[string, ReturnType<typeof states>, string, string, unknown[], string]>([
    // "#Default" says off (is_enabled false), every character says on: the switch is on.
    ['all characters agree on', states(true, true), '', 'true', ['LibHistoire', false], 'Disabled LibHistoire. Type /reloadui in-game to apply.'],
    ['characters disagree: mixed, a click turns every one on', states(true, false), '', 'mixed', ['LibHistoire', true], 'Enabled LibHistoire. Type /reloadui in-game to apply.'],
    ['one character chosen: its state, and only its section switches', states(true, false), chars[1]!, 'false',
      ['LibHistoire', true, chars[1]], 'Enabled LibHistoire for Ab Cd (EU). Type /reloadui in-game to apply.'],
  ])('%s', async (_, settings, character, checked, call, message) => {
    useAddons.setState({ characterSettings: settings, character });
    backend.answer('SetAddonEnabled', null).answer('GetCharacterSettings', settings);
    const ui = mount(<AddonCard addon={lib} enableSwitch />);
    const sw = ui.host.querySelector('[role=switch]');
    expect(sw?.getAttribute('aria-checked')).toBe(checked);
    act(() => (sw as HTMLElement).click());
    await act(settle);
    expect(backend.callsOf('SetAddonEnabled')).toEqual([call]);
    expect(backend.toasts.map((t) => t.message)).toEqual([message]);
  });

  it('without character sections the switch shows the file\'s state', () => {
    const ui = mount(<AddonCard addon={lib} enableSwitch />);
    expect(ui.host.querySelector('[role=switch]')?.getAttribute('aria-checked')).toBe('false');
  });
});

describe('the Link Manually dialog', () => {
  const loose: Addon = { ...addon({ name: '', manifest: 'Loose', path: '/g/AddOns/Loose', status: 'Unmanaged' }) };
  it.each([
    ['Escape in its field', () => document.querySelector('[data-testid=manual-link-dialog] input')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a click on the backdrop', () => {
      const backdrop = document.querySelector('[data-testid=manual-link-dialog]')?.parentElement as HTMLElement;
      backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      backdrop.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    }],
  ])('closes on %s', (_, close) => {
    const ui = mount(<AddonCard addon={loose} linkControls />);
    ui.click('Link Manually Loose');
    expect(document.querySelector('[data-testid=manual-link-dialog]')).not.toBeNull();
    act(() => void close());
    expect(document.querySelector('[data-testid=manual-link-dialog]')).toBeNull();
  });

  it('names the linked entry in its toast, not the id typed', async () => {
    backend.answer('LinkUnmanagedAddon', null);
    const linked = { ...loose, metadata: { ...loose.metadata, id: '4043', name: 'Event Tracker' }, status: 'installed' };
    backend.answer('ListInstalledAddons', [linked]);
    const ui = mount(<AddonCard addon={loose} linkControls />);
    ui.click('Link Manually Loose');
    const input = document.querySelector('[data-testid=manual-link-dialog] input') as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '4043');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => input.form?.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await act(settle);
    expect(backend.callsOf('LinkUnmanagedAddon')).toEqual([['Loose', '4043']]);
    expect(backend.toasts.map((t) => t.message)).toEqual(['Linked Loose to Event Tracker.']);
  });
});

describe('uninstall and reinstall ask first', () => {
  it.each<[string, 'onRemove' | 'onReinstall', string, string, boolean]>([
    ['uninstall, keeping SavedVariables', 'onRemove', 'Uninstall Map Pins', 'Are you sure you want to uninstall Map Pins?', false],
    ['uninstall with SavedVariables', 'onRemove', 'Uninstall Map Pins', 'Delete stored variables (SavedVariables)', true],
    ['reinstall', 'onReinstall', 'Reinstall Map Pins', 'Are you sure you want to reinstall Map Pins? This will re-download and extract the addon.', false],
    ['reinstall after deleting SavedVariables', 'onReinstall', 'Reinstall Map Pins', 'Delete stored variables before reinstallation', true],
  ])('%s', (_, prop, opener, text, withOption) => {
    const action = vi.fn();
    const onOpen = vi.fn();
    const ui = mount(<AddonCard addon={mapPins} onOpen={onOpen} {...{ [prop]: action }} />);
    ui.click(opener);
    const dialog = document.body.querySelector('[data-testid="confirm-dialog"]') as HTMLElement;
    expect(dialog.textContent).toContain(text);
    // Cancel first: nothing runs, then the real confirmation.
    ui.click('Cancel');
    expect(action).not.toHaveBeenCalled();
    ui.click(opener);
    if (withOption) act(() => document.body.querySelector<HTMLInputElement>('[data-testid="confirm-dialog"] input[type=checkbox]')?.click());
    ui.click(prop === 'onRemove' ? 'Uninstall' : 'Reinstall');
    expect(action.mock.calls).toEqual([[withOption]]);
    // Clicks inside the dialogs never open the detail panel behind them.
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe('unmanaged folders', () => {
  it('resolve opens the unmanaged wizard for the folder with its stored candidates at 0.8', () => {
    const candidates = [meta({ id: '1', name: 'Pins A' }), meta({ id: '2', name: 'Pins B' })];
    const folder: Addon = {
      ...addon({ name: '', manifest: 'Map Pins', author: 'Hoft', version: '1.2', path: 'C:\\AddOns\\MapPins', status: 'Conflict' }),
    };
    folder.metadata.conflicts = candidates;
    const ui = mount(<AddonCard addon={folder} linkControls />);
    ui.click('Resolve conflict of Map Pins');
    expect(useWizards.getState().unmanagedTasks).toEqual([
      {
        folderName: 'MapPins',
        title: 'Map Pins',
        author: 'Hoft',
        version: '1.2',
        description: '',
        matches: [
          { addon: candidates[0], ratio: 0.8 },
          { addon: candidates[1], ratio: 0.8 },
        ],
      },
    ]);
  });

  it('manual link: a search without results names the query; a typed id links the folder', async () => {
    backend.answer('SearchAddons', []).answer('LinkUnmanagedAddon', null);
    const loose = addon({ name: '', manifest: 'Loose', path: '/g/AddOns/Loose', status: 'Unmanaged' });
    const ui = mount(<AddonCard addon={loose} linkControls />);
    ui.click('Link Manually Loose');
    const dialog = () => document.body.querySelector('[data-testid="manual-link-dialog"]') as HTMLElement;
    expect(dialog().textContent).toContain('Manually link this addon to ESOUI');
    // The search starts from the folder's title.
    act(() => (dialog().querySelector('input[aria-label="Search ESOUI"]') as HTMLInputElement).form?.requestSubmit());
    await act(settle);
    expect(backend.callsOf('SearchAddons')).toEqual([['Loose', { id: 'esoui', name: 'ESOUI' }]]);
    expect(dialog().textContent).toContain('No results found on ESOUI for: Loose');

    const input = dialog().querySelector('input[aria-label="ESOUI URL or ID"]') as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, ' https://www.esoui.com/downloads/info2060-MapPins.html ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => input.form?.requestSubmit());
    await act(settle);
    expect(backend.callsOf('LinkUnmanagedAddon')).toEqual([['Loose', 'https://www.esoui.com/downloads/info2060-MapPins.html']]);
    expect(dialog()).toBeNull();
  });
});
