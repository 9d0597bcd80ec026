import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../api';
import { useShell } from '../state/shell';
import { backend, settle } from '../test/fakeBridge';
import { AppUpdateDialog } from './ShellDialogs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const release: UpdateInfo = {
  version: '0.2.0',
  release_date: '2027-02-01',
  release_notes: '- faster',
  platforms: {
    'linux-amd64': { filename: 'velkor-0.2.0-linux-x86_64.tar.gz', checksum: 'a'.repeat(64) },
    'linux-amd64-deb': { filename: 'velkor_0.2.0_amd64.deb', checksum: 'b'.repeat(64) },
  },
};
const debLink = 'https://releases.example/velkor/velkor_0.2.0_amd64.deb';

let root: Root | null = null;
const buttons = () => [...document.body.querySelectorAll('button')].map((b) => b.textContent?.trim());
const button = (name: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);

async function show() {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => useShell.setState({ pendingAppUpdate: release, appUpdateDismissed: false, progressOpen: false }));
  act(() => root?.render(<AppUpdateDialog />));
  await act(settle);
}

beforeEach(() => {
  backend.reset();
  backend.answer('ApplyAppUpdate', null);
});
afterEach(() => {
  if (root) act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  useShell.setState({ pendingAppUpdate: null, appUpdateDismissed: false, progressOpen: false });
});

describe('the application update dialog', () => {
  it('offers the Debian package instead of installing when the program cannot replace itself', async () => {
    const message = 'Velkor 0.2.0 is available. This copy was installed from a package and does not replace itself';
    backend.answer('GetAppUpdateInstructions', { message, link: debLink });
    await show();
    expect(backend.callsOf('GetAppUpdateInstructions')).toEqual([[release]]);
    expect(document.body.querySelector('[data-testid="app-update-instructions"]')?.textContent).toBe(message);
    expect(buttons()).not.toContain('Update');
    act(() => button('Download package')?.click());
    expect(backend.opened).toEqual([debLink]);
    expect(backend.callsOf('ApplyAppUpdate')).toEqual([]);
  });

  it('shows only the text when the release names no package', async () => {
    backend.answer('GetAppUpdateInstructions', { message: 'update velkor through your package manager', link: '' });
    await show();
    expect(buttons()).not.toContain('Update');
    expect(buttons()).not.toContain('Download package');
    expect(document.body.textContent).toContain('update velkor through your package manager');
  });

  it('installs the release itself when the program can replace itself', async () => {
    backend.answer('GetAppUpdateInstructions', null);
    await show();
    expect(document.body.querySelector('[data-testid="app-update-instructions"]')).toBeNull();
    act(() => button('Update')?.click());
    await act(settle);
    expect(backend.callsOf('ApplyAppUpdate')).toEqual([[release]]);
  });
});
