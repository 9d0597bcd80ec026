import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta } from '../test/records';
import { AuthorDialog } from './AuthorDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const button = (name: string) =>
  [...document.body.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name);
const click = (name: string) => act(() => button(name)?.click());

beforeEach(() => {
  backend.reset();
  backend.answer('QueueRemove', null);
});
afterEach(() => {
  if (root) act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  useAddons.setState({ installed: [], authorDialog: { isOpen: false, name: '', provider: '' } });
});

describe('the author dialog', () => {
  it('uninstalls an installed addon by its folders, so its SavedVariables file is the one deleted', async () => {
    // One archive, two folders; the backend names SavedVariables files after what it is given.
    const pins = addon({ id: '2060', name: 'Map Pins', author: 'Pinmaker', path: '/g/AddOns/MapPins' });
    const pinsData = addon({ id: '2060', name: 'Map Pins Data', author: 'Pinmaker', path: '/g/AddOns/MapPinsData' });
    backend.answer('GetAuthorAddons', [meta({ id: '2060', name: 'Map Pins', author: 'Pinmaker' })]);
    useAddons.setState({ installed: [pinsData, pins], authorDialog: { isOpen: true, name: 'Pinmaker', provider: 'esoui' } });
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root?.render(<AuthorDialog />));
    await act(settle);
    click('Uninstall Map Pins');
    act(() => document.body.querySelector<HTMLInputElement>('[data-testid="confirm-dialog"] input[type=checkbox]')?.click());
    click('Uninstall');
    await act(settle);
    expect(backend.callsOf('QueueRemove')).toEqual([[['MapPins', 'MapPinsData'], true]]);
  });
});
