import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { askForPath, type PathRequest } from '../state/shell';
import { PathPromptDialog } from './ShellDialogs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('the typed-path dialog', () => {
  it.each<[PathRequest, string, string, string, string]>([
    [{ kind: 'addons', current: '/games/live/AddOns' }, 'Select ESO AddOns Directory', 'AddOns folder', '/home/me/Documents/Elder Scrolls Online/live/AddOns', '/games/live/AddOns'],
    [{ kind: 'savedVariables', current: '/games/live/SavedVariables' }, 'Select ESO SavedVariables Directory', 'SavedVariables folder', '/home/me/Documents/Elder Scrolls Online/live/SavedVariables', '/games/live/SavedVariables'],
    [{ kind: 'exportFile', values: { format: 'CSV' } }, 'Export addons as CSV', 'File to write', '/home/me/velkor-addons.json', ''],
    [{ kind: 'backup', current: '' }, 'Select Backup Directory', 'Backup folder', '/home/me/VelkorBackups', ''],
  ])('%j has its own title, label, example and current value', async (request, title, label, placeholder, value) => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<PathPromptDialog />));
    let answer: Promise<string | undefined> | null = null;
    act(() => {
      answer = askForPath(request);
    });
    const dialog = document.querySelector('[data-testid=path-prompt]');
    expect(dialog?.querySelector('h2')?.textContent).toBe(title);
    expect(dialog?.querySelector('label span')?.textContent).toBe(label);
    const input = dialog?.querySelector('input') as HTMLInputElement;
    expect(input.placeholder).toBe(placeholder);
    expect(input.value).toBe(value);
    expect(dialog?.textContent).not.toContain('folder or file');
    act(() => [...(dialog?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Cancel')?.click());
    await expect(answer).resolves.toBeUndefined();
  });

  it('offers a file path typed before for the same use, and only for that use', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<PathPromptDialog />));
    const input = () => document.querySelector('[data-testid=path-prompt] input') as HTMLInputElement;
    const ok = () => [...document.querySelectorAll('[data-testid=path-prompt] button')].find((b) => b.textContent === 'OK') as HTMLElement;
    let answer: Promise<string | undefined> | null = null;
    act(() => {
      answer = askForPath({ kind: 'importFile' });
    });
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(), '/tmp/list.json');
      input().dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => ok().click());
    await expect(answer).resolves.toBe('/tmp/list.json');
    act(() => void askForPath({ kind: 'importFile' }));
    expect(input().value).toBe('/tmp/list.json');
    act(() => [...document.querySelectorAll('[data-testid=path-prompt] button')].find((b) => b.textContent === 'Cancel')?.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    act(() => void askForPath({ kind: 'minion' }));
    expect(input().value).toBe('');
  });
});
