import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { addon } from '../test/records';
import { Sidebar } from './Sidebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
  window.location.hash = '';
});

describe('the side bar', () => {
  it("closes an addon's details when another screen is chosen, not when the same one is", () => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<Sidebar view="installed" onReselect={() => {}} onOpenTask={() => {}} />));
    const open = addon({ id: '7', name: 'LibAddonMenu-2.0', path: '/a/LibAddonMenu-2.0' });
    act(() => useAddons.setState({ activeAddonDetails: open }));
    act(() => (host.querySelector('[data-view="installed"]') as HTMLElement).click());
    expect(useAddons.getState().activeAddonDetails).toBe(open);
    act(() => (host.querySelector('[data-view="backups"]') as HTMLElement).click());
    expect(useAddons.getState().activeAddonDetails).toBeNull();
    expect(window.location.hash).toBe('#/backups');
  });
});
