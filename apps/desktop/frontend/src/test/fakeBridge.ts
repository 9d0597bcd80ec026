// A small in-memory backend for the state tests: methods answer from a table,
// events are emitted by the test. Used through vi.mock('../bridge', ...).
type Method = (...args: unknown[]) => unknown;

export class FakeBackend {
  methods = new Map<string, Method>();
  calls: Array<{ method: string; args: unknown[] }> = [];
  logs: Array<{ level: string; message: string }> = [];
  toasts: Array<{ kind: string; message: string }> = [];
  /** Addresses handed to openExternal. */
  opened: string[] = [];
  /** Ids of toasts dismissed. */
  dismissed: string[] = [];
  private listeners = new Map<string, Set<(data: unknown) => void>>();

  answer(method: string, fn: Method | unknown): this {
    this.methods.set(method, typeof fn === 'function' ? (fn as Method) : () => fn);
    return this;
  }

  async call(method: string, ...args: unknown[]): Promise<unknown> {
    this.calls.push({ method, args });
    const fn = this.methods.get(method);
    if (!fn) throw new Error(`unknown method: ${method}`);
    return await fn(...args);
  }

  on(name: string, handler: (data: unknown) => void): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => set?.delete(handler);
  }

  emit(name: string, data?: unknown): void {
    for (const h of [...(this.listeners.get(name) ?? [])]) h(data);
  }

  /**
   * GetSettings and SaveSettings over one stored record, as the program keeps
   * its file. Each answer may be delayed by `delays()` milliseconds so that
   * calls overlap. Returns the records saved, in the order they were stored.
   */
  keepSettings<T>(initial: T, delays: () => number = () => 0): T[] {
    let stored = structuredClone(initial);
    const saved: T[] = [];
    const later = () => new Promise((r) => setTimeout(r, delays()));
    this.answer('GetSettings', async () => {
      await later();
      return structuredClone(stored);
    });
    this.answer('SaveSettings', async (record: unknown) => {
      await later();
      stored = structuredClone(record as T);
      saved.push(stored);
      return null;
    });
    return saved;
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }

  reset(): void {
    this.methods.clear();
    this.calls = [];
    this.logs = [];
    this.toasts = [];
    this.opened = [];
    this.dismissed = [];
    // Subscriptions stay: the page installs its listeners once for its life.
  }
}

export const backend = new FakeBackend();

/** The module that replaces ../bridge in tests. */
export const fakeBridgeModule = {
  call: (method: string, ...args: unknown[]) => backend.call(method, ...args),
  on: (name: string, handler: (data: unknown) => void) => backend.on(name, handler),
  logLine: (level: string, message: string) => {
    backend.logs.push({ level, message });
  },
  transportMode: () => 'browser' as const,
  isSafeExternalUrl: (url: string) => /^https?:\/\//i.test(url),
  openExternal: (url: string) => {
    backend.opened.push(url);
  },
  BackendError: Error,
};

/** Waits until every pending promise callback has run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

/** The module that replaces ../lib/toast in tests. */
export const fakeToastModule = {
  ANALYZE_TOAST: 'analyze-unmanaged',
  toast: {
    info: (message: string) => backend.toasts.push({ kind: 'info', message }),
    success: (message: string) => backend.toasts.push({ kind: 'success', message }),
    error: (message: string) => backend.toasts.push({ kind: 'error', message }),
    dismiss: (id: string) => backend.dismissed.push(id),
  },
};
