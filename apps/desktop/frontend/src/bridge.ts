// The one module that knows how the page reaches the backend.
//
// Window mode (WebKitGTK): requests go out through the script message handler
// "velkor"; the program answers by calling window.__velkorReply and delivers
// events through window.__velkorEvent.
// Browser mode (loopback server): requests are POSTed to /api/call and events
// arrive as server-sent events on /api/events. The access token travels in the
// HttpOnly cookie the server set; when the page was opened with ?token= still
// in the address, it is also sent as the X-Velkor-Token header.
//
// Everything else in the page uses call() and on() (through api.ts) and never
// touches a transport itself.

export type EventHandler = (data: unknown) => void;

interface Reply {
  id: number | string;
  result?: unknown;
  error?: string;
}

interface BackendEvent {
  name: string;
  data?: unknown;
}

interface Transport {
  send(id: number, method: string, args: unknown[]): Promise<unknown>;
  start(deliver: (event: BackendEvent) => void): void;
}

interface WebkitHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velkor?: WebkitHandler; velkorLog?: WebkitHandler } };
    __velkorReply?: (reply: Reply) => void;
    __velkorEvent?: (event: BackendEvent) => void;
  }
}

/** Error raised when the backend answers a call with an error text. */
export class BackendError extends Error {
  constructor(
    message: string,
    readonly method: string,
  ) {
    super(message);
    this.name = 'BackendError';
  }
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void; method: string };

function windowTransport(handler: WebkitHandler): Transport {
  const pending = new Map<number | string, Pending>();
  window.__velkorReply = (reply: Reply) => {
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') p.reject(new BackendError(reply.error, p.method));
    else p.resolve(reply.result ?? null);
  };
  return {
    send(id, method, args) {
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, method });
        try {
          handler.postMessage(JSON.stringify({ id, method, args }));
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    start(deliver) {
      window.__velkorEvent = (event: BackendEvent) => deliver(event);
    },
  };
}

function browserTransport(): Transport {
  const token = new URLSearchParams(window.location.search).get('token');
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers['X-Velkor-Token'] = token;
  return {
    async send(id, method, args) {
      const response = await fetch('/api/call', {
        method: 'POST',
        credentials: 'same-origin',
        headers,
        body: JSON.stringify({ id, method, args }),
      });
      let reply: Reply | { error?: string };
      try {
        reply = (await response.json()) as Reply;
      } catch {
        throw new BackendError(`${method}: the program answered HTTP ${response.status}`, method);
      }
      if (!response.ok && typeof reply.error !== 'string') {
        throw new BackendError(`${method}: the program answered HTTP ${response.status}`, method);
      }
      if (typeof reply.error === 'string') throw new BackendError(reply.error, method);
      return (reply as Reply).result ?? null;
    },
    start(deliver) {
      const source = new EventSource('/api/events', { withCredentials: true });
      source.onmessage = (message: MessageEvent<string>) => {
        try {
          const event = JSON.parse(message.data) as BackendEvent;
          if (event && typeof event.name === 'string') deliver(event);
        } catch (e) {
          console.error('Dropped a malformed event from the program', e);
        }
      };
    },
  };
}

const handlers = new Map<string, Set<EventHandler>>();
let transport: Transport | null = null;
let nextId = 1;

function deliver(event: BackendEvent): void {
  const set = handlers.get(event.name);
  if (!set) return; // nobody listens: dropped, as the protocol says
  // "data" left out means the event carries no value; null is an absent value.
  const data = 'data' in event ? event.data : undefined;
  for (const handler of [...set]) {
    try {
      handler(data);
    } catch (e) {
      console.error(`Handler of event ${event.name} failed`, e);
    }
  }
}

function ensureTransport(): Transport {
  if (transport) return transport;
  const handler = window.webkit?.messageHandlers?.velkor;
  transport = handler ? windowTransport(handler) : browserTransport();
  transport.start(deliver);
  return transport;
}

/** Which transport the page uses: the GTK window's message handler or the loopback server. */
export function transportMode(): 'window' | 'browser' {
  return window.webkit?.messageHandlers?.velkor ? 'window' : 'browser';
}

/** Calls a backend method with positional arguments; rejects with a BackendError. */
export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  const id = nextId++;
  return ensureTransport().send(id, method, args) as Promise<T>;
}

/** Subscribes to a backend event; returns the function that unsubscribes. */
export function on(name: string, handler: EventHandler): () => void {
  ensureTransport();
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  return () => {
    set?.delete(handler);
  };
}

// Services of the shell besides the backend's methods: log forwarding (into the
// program's log as "Page: <message>") and opening links in the user's browser.

export type LogLevel = 'debug' | 'info' | 'warning' | 'error';

/** Writes one line into the program's log (and the console). Never raises. */
export function logLine(level: LogLevel, message: string): void {
  (level === 'error' ? console.error : level === 'warning' ? console.warn : console.info)(message);
  const body = JSON.stringify({ level, message });
  try {
    const handler = window.webkit?.messageHandlers?.velkorLog;
    if (handler) {
      handler.postMessage(body);
      return;
    }
    void fetch('/api/log', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body,
    }).catch(() => {
      // The console already has it.
    });
  } catch {
    // A log line must never break the caller.
  }
}

/** Only http and https links ever leave the page. */
export function isSafeExternalUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * Opens an http(s) link in the user's browser; anything else is refused and
 * logged. The window's shell sends every navigation away from the page to the
 * system browser; in browser mode a new tab without access to this page is the
 * same thing.
 */
export function openExternal(url: string): void {
  if (!isSafeExternalUrl(url)) {
    logLine('error', `Refused to open a link that is not http(s): ${url}`);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

// In the window the program may answer or send events as soon as the page has
// loaded, so the two entry points exist from the start. (Browser mode opens its
// event stream with the first subscription.)
if (typeof window !== 'undefined' && window.webkit?.messageHandlers?.velkor) ensureTransport();

/** For tests: forget every subscription and the transport. */
export function resetBridgeForTests(): void {
  handlers.clear();
  transport = null;
  nextId = 1;
}
