// The real transport code (the other tests replace it with the in-memory backend).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');
let bridge: Bridge;

beforeEach(async () => {
  bridge = await vi.importActual<Bridge>('./bridge');
  bridge.resetBridgeForTests();
});

afterEach(() => {
  delete window.webkit;
  delete window.__velkorReply;
  delete window.__velkorEvent;
  vi.unstubAllGlobals();
});

describe('window transport', () => {
  it('posts the request and settles it from __velkorReply; events reach only their subscribers', async () => {
    const sent: string[] = [];
    window.webkit = { messageHandlers: { velkor: { postMessage: (m: string) => sent.push(m) } } };
    const ok = bridge.call('GetVersion');
    const bad = bridge.call('SetAddonEnabled', '7', 'yes');
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { id: 1, method: 'GetVersion', args: [] },
      { id: 2, method: 'SetAddonEnabled', args: ['7', 'yes'] },
    ]);
    window.__velkorReply?.({ id: 2, error: 'SetAddonEnabled: argument 2 must be a boolean' });
    window.__velkorReply?.({ id: 1, result: '1.2.3' });
    await expect(ok).resolves.toBe('1.2.3');
    await expect(bad).rejects.toThrow('SetAddonEnabled: argument 2 must be a boolean');

    const seen: unknown[] = [];
    const off = bridge.on('velkor-uri', (d) => seen.push(d));
    window.__velkorEvent?.({ name: 'velkor-uri', data: 'velkor://addon/7' });
    window.__velkorEvent?.({ name: 'app-update-not-found', data: null }); // nobody listens: dropped
    window.__velkorEvent?.({ name: 'velkor-uri' }); // no data key: no value
    off();
    window.__velkorEvent?.({ name: 'velkor-uri', data: 'late' });
    expect(seen).toEqual(['velkor://addon/7', undefined]);
    expect(bridge.transportMode()).toBe('window');

    const logs: string[] = [];
    window.webkit.messageHandlers = { ...window.webkit.messageHandlers, velkorLog: { postMessage: (m: string) => logs.push(m) } };
    vi.spyOn(console, 'info').mockImplementation(() => {});
    bridge.logLine('info', 'Page started');
    expect(logs.map((m) => JSON.parse(m))).toEqual([{ level: 'info', message: 'Page started' }]);
  });
});

describe('browser transport', () => {
  class FakeEventSource {
    static last: FakeEventSource | null = null;
    onmessage: ((m: MessageEvent<string>) => void) | null = null;
    constructor(readonly url: string) {
      FakeEventSource.last = this;
    }
  }

  it('POSTs to /api/call with the cookie, reads result and error replies, and takes events from /api/events', async () => {
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      const req = JSON.parse(String(init.body));
      const body = req.method === 'Nope' ? { id: req.id, error: 'unknown method: Nope' } : { id: req.id, result: null };
      return new Response(JSON.stringify(body), { status: 200 });
    });
    vi.stubGlobal('fetch', fetchMock);
    vi.stubGlobal('EventSource', FakeEventSource);

    await expect(bridge.call('QueueDownload', '7')).resolves.toBeNull();
    await expect(bridge.call('Nope')).rejects.toThrow('unknown method: Nope');
    const [url, init] = fetchMock.mock.calls[0] ?? [];
    expect(url).toBe('/api/call');
    expect(init).toMatchObject({ method: 'POST', credentials: 'same-origin' });
    expect(JSON.parse(String(init?.body))).toEqual({ id: 1, method: 'QueueDownload', args: ['7'] });

    expect(FakeEventSource.last?.url).toBe('/api/events');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.on('queue-update', (d) => seen.push(d));
    FakeEventSource.last?.onmessage?.(new MessageEvent('message', { data: '{"name":"queue-update","data":[]}' }));
    FakeEventSource.last?.onmessage?.(new MessageEvent('message', { data: 'not json' }));
    expect(seen).toEqual([[]]);
  });

  it('turns a refused request (403, no reply body) into an error naming the method', async () => {
    vi.stubGlobal('fetch', async () => new Response('forbidden', { status: 403 }));
    vi.stubGlobal('EventSource', FakeEventSource);
    await expect(bridge.call('GetSettings')).rejects.toThrow('GetSettings: the program answered HTTP 403');
  });

  it('opens only http(s) links, and sends log lines to /api/log', async () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.openExternal('javascript:alert(1)');
    bridge.openExternal('file:///etc/passwd');
    expect(open).not.toHaveBeenCalled();
    bridge.openExternal('https://www.esoui.com/');
    expect(open).toHaveBeenCalledWith('https://www.esoui.com/', '_blank', 'noopener,noreferrer');
    expect(fetchMock.mock.calls.map(([url, init]) => [url, JSON.parse(String(init.body))])).toEqual([
      ['/api/log', { level: 'error', message: 'Refused to open a link that is not http(s): javascript:alert(1)' }],
      ['/api/log', { level: 'error', message: 'Refused to open a link that is not http(s): file:///etc/passwd' }],
    ]);
  });
});
