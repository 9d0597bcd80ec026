import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closedDependencyDialog, useAddons } from '../state/addons';
import { backend } from '../test/fakeBridge';
import { meta } from '../test/records';
import { BrowseView } from './Browse';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no layout observers; the grid only needs them to exist.
class NoObserver {
  observe() {}
  disconnect() {}
  unobserve() {}
}
Object.assign(globalThis, { ResizeObserver: NoObserver, IntersectionObserver: NoObserver });

const providers = [
  { id: 'esoui', name: 'ESOUI', is_default: true },
  { id: 'velkor', name: 'Velkor', is_default: false },
];
const roots: Root[] = [];

async function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  await act(async () => root.render(<BrowseView />));
  const input = (label: string) => host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`) as HTMLInputElement;
  const type = async (label: string, value: string) =>
    act(async () => {
      const el = input(label);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  return { host, input, type, wait };
}

describe('Browse', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    backend.reset();
    backend
      .answer('GetProviders', providers)
      .answer('GetCategories', [{ id: '53', name: 'Libraries' }])
      .answer('BrowseAddons', [meta({ id: '7', name: 'LibAddonMenu-2.0', author: 'Seerah' })])
      .answer('SearchAddons', []);
    useAddons.setState({ providers: [], selectedProvider: '', catalog: [], browsedAddons: [], searchQuery: '', installed: [], dependencyDialog: closedDependencyDialog });
    document.body.innerHTML = '';
  });
  afterEach(() => {
    for (const root of roots.splice(0)) act(() => root.unmount());
    vi.useRealTimers();
  });

  it('opens on the default provider with its categories and whole catalogue', async () => {
    const { host } = await mount();
    expect(backend.callsOf('GetCategories')).toEqual([[providers[0]]]);
    expect(backend.callsOf('BrowseAddons')).toEqual([['', providers[0]]]);
    const chips = [...host.querySelectorAll('.category-chip')].map((b) => b.textContent);
    expect(chips).toEqual(['All Categories', 'Libraries']);
    expect(host.querySelector('[data-testid=browse-count]')?.textContent).toBe('1 addon');
  });

  it.each([
    ['map', [['map', providers[0]]]],
    ['following:true  map', [['map', providers[0]]]],
    ['following:true', []], // nothing left to search for: the browsed list is filtered alone
  ])('searches %j once, 300 ms after the last keystroke', async (text, expected) => {
    const { type, wait } = await mount();
    for (let i = 1; i <= text.length; i++) {
      await type('Search addons', text.slice(0, i));
      await wait(100);
    }
    await wait(199);
    expect(backend.callsOf('SearchAddons')).toEqual([]);
    await wait(1);
    expect(backend.callsOf('SearchAddons')).toEqual(expected);
  });

  it('queues a direct install and empties the field; a failure keeps the text', async () => {
    backend.answer('GetAddonDetails', (id: unknown) => {
      if (id === 'nonsense') throw new Error('invalid addon URL or ID');
      return meta({ id: '57', name: 'HarvestMap', dependencies: [] });
    });
    backend.answer('QueueDownload', null);
    const { input, type, host } = await mount();
    const address = 'https://www.esoui.com/downloads/info57-HarvestMap.html';
    const submit = async () => act(async () => void host.querySelector('form.direct-install')?.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));

    await type('ESOUI URL or addon ID', `  ${address} `);
    await submit();
    expect(backend.callsOf('QueueDownload')).toEqual([[address]]);
    expect(input('ESOUI URL or addon ID').value).toBe('');

    await type('ESOUI URL or addon ID', 'nonsense');
    await submit();
    expect(backend.callsOf('QueueDownload')).toHaveLength(1);
    expect(input('ESOUI URL or addon ID').value).toBe('nonsense');
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Failed to install: invalid addon URL or ID' });
  });
});
