// Every state test talks to the in-memory backend instead of a transport.
import { vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridgeModule);
vi.mock('../lib/toast', async () => (await import('./fakeBridge')).fakeToastModule);
// The page's texts come from the language tables, as in the program.
import '../i18n';
