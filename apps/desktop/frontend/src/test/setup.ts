// Every state test talks to the in-memory backend instead of a transport.
import { vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridgeModule);
vi.mock('../lib/toast', async () => (await import('./fakeBridge')).fakeToastModule);
