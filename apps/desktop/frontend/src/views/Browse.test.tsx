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

  it('direct install takes ESOUI addresses and plain IDs only; an installed addon asks "Reinstall?"', async () => {
    backend.answer('GetAddonDetails', () => meta({ id: '57', name: 'HarvestMap', dependencies: [] }));
    backend.answer('QueueDownload', null).answer('QueueReinstall', null);
    const { input, type, host } = await mount();
    const submit = async () =>
      act(async () => void host.querySelector('form.direct-install')?.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));

    await type('ESOUI URL or addon ID', '  https://www.esoui.com/downloads/info57-HarvestMap.html ');
    await submit();
    expect(backend.callsOf('QueueDownload')).toEqual([['57']]);
    expect(input('ESOUI URL or addon ID').value).toBe('');

    // Another site with the same path: refused on the page, the backend is not asked.
    for (const text of ['https://evil.example/downloads/info57-HarvestMap.html', 'nonsense']) {
      await type('ESOUI URL or addon ID', text);
      await submit();
      expect(host.querySelector('.direct-install [role=alert]')?.textContent).toMatch(/^Enter an ESOUI addon address/);
      expect(input('ESOUI URL or addon ID').value).toBe(text);
    }
    expect(backend.callsOf('QueueDownload')).toHaveLength(1);
    expect(backend.callsOf('GetAddonDetails')).toHaveLength(1);

    act(() => useAddons.setState({ installed: [{ metadata: meta({ id: '57', name: 'HarvestMap' }), status: 'installed', installed_path: '/a/HarvestMap', is_enabled: true }] }));
    await type('ESOUI URL or addon ID', '57');
    await submit();
    const dialog = document.querySelector('[data-testid=confirm-dialog]');
    expect(dialog?.querySelector('h2')?.textContent).toBe('Reinstall?');
    expect(dialog?.textContent).toContain('HarvestMap is already installed.');
    expect(backend.callsOf('QueueDownload')).toHaveLength(1);
    await act(async () => [...(dialog?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Reinstall')?.click());
    expect(backend.callsOf('QueueReinstall')).toEqual([['57', false]]);
  });

  it('a catalogue that fails says so, with the reason and a retry', async () => {
    let fail = true;
    backend.answer('BrowseAddons', () => {
      if (fail) throw new Error('failed to fetch catalog: registry answered 503 Service Unavailable');
      return [meta({ id: '7', name: 'LibAddonMenu-2.0' })];
    });
    const { host } = await mount();
    const box = host.querySelector('[data-testid=catalog-error]');
    expect(box?.textContent).toContain('The catalogue could not be loaded');
    expect(box?.textContent).toContain('registry answered 503 Service Unavailable');
    expect(host.textContent).not.toContain('No addons found');
    fail = false;
    await act(async () => [...(box?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Retry')?.click());
    expect(host.querySelector('[data-testid=catalog-error]')).toBeNull();
    expect(host.querySelector('[data-testid=browse-count]')?.textContent).toBe('1 addon');
  });

  it('shows catalogue texts without the game\'s codes, and searches the plain text', async () => {
    backend.answer('BrowseAddons', [
      meta({ id: '1', name: 'Accurate World Map |t32:32:AccurateWorldMap/misc/map.dds|t', author: '|t32:32:x/dog.dds|t@tinydog' }),
      meta({ id: '2', name: '|cFF0000Red|r Addon', author: 'Someone', description: 'Spacing |u1:800::|u here' }),
    ]);
    const { host, type, wait } = await mount();
    const text = host.textContent ?? '';
    expect(text.match(/.{20}(\|t|\|c|\|u|\|r).{20}/)?.[0]).toBeUndefined();
    expect(text).toContain('Accurate World Map');
    expect(text).toContain('@tinydog');
    await type('Search addons', 'red addon');
    await wait(300);
    expect(host.querySelector('[data-testid=browse-count]')?.textContent).toBe('1 addon');
  });
});
