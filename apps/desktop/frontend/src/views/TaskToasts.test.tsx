// Toasts that report an outcome wait for the task's outcome: a task that
// fails is reported as a failure, never as a success.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Task } from '../api';
import { useBackups } from '../state/backups';
import { useProfiles } from '../state/profiles';
import { useQueue } from '../state/queue';
import { backend, settle } from '../test/fakeBridge';
import { task } from '../test/records';
import { BackupsView } from './Backups';
import { ProfilesView } from './Profiles';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement;

function mount(node: JSX.Element) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
}

function click(el: Element | null | undefined) {
  if (!el) throw new Error('no element to click');
  act(() => (el as HTMLElement).click());
}

function button(text: string, within: ParentNode = document): HTMLButtonElement {
  const found = [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

/** Lists the tasks, as a "queue-update" does, and reports the finished ones as the queue does. */
function publish(...tasks: Task[]) {
  act(() => useQueue.setState({ tasks }));
  for (const t of tasks) if (t.status === 'Failed' || t.status === 'Completed') act(() => backend.emit('queue-task-finished', t));
}

beforeEach(() => {
  backend.reset();
  useQueue.setState({ tasks: [task({ id: 'SaveProfile-1', type: 'SaveProfile', status: 'Completed' })] });
  backend.answer('ListProfiles', []);
  backend.answer('GetBackups', []);
  useProfiles.getState().installListeners();
  useBackups.getState().installListeners();
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
});

describe('outcome toasts', () => {
  it('a profile save reports the failure of its task, and success only when it completed', async () => {
    backend.answer('QueueSaveProfile', null);
    mount(<ProfilesView />);
    await act(settle);
    const input = host.querySelector('input') as HTMLInputElement;
    const type = (v: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('Raid');
    click(button('Save Profile'));
    await act(settle);
    // Queued, running: nothing said yet. The old task of the same type is not this one.
    expect(backend.toasts).toEqual([]);
    publish(task({ id: 'SaveProfile-1', type: 'SaveProfile', status: 'Completed' }), task({ id: 'SaveProfile-2', type: 'SaveProfile', status: 'Running' }));
    await act(settle);
    expect(backend.toasts).toEqual([]);
    publish(
      task({ id: 'SaveProfile-2', type: 'SaveProfile', status: 'Failed', error: 'AddOnSettings.txt not found. Have you logged into the game yet?' }),
    );
    await act(settle);
    expect(backend.toasts).toEqual([
      { kind: 'error', message: 'Failed to save profile: AddOnSettings.txt not found. Have you logged into the game yet?' },
    ]);

    backend.toasts = [];
    type('Solo');
    click(button('Save Profile'));
    await act(settle);
    publish(task({ id: 'SaveProfile-3', type: 'SaveProfile', status: 'Completed' }));
    await act(settle);
    expect(backend.toasts).toEqual([{ kind: 'success', message: 'Profile saved successfully!' }]);
  });

  it('a backup reports its outcome; a refused call is a failure at once', async () => {
    let refuse = false;
    backend.answer('QueueCreateBackup', () => {
      if (refuse) throw new Error('store not initialized');
      return null;
    });
    mount(<BackupsView />);
    await act(settle);
    click(button('Create Backup'));
    await act(settle);
    expect(backend.toasts).toEqual([]);
    publish(task({ id: 'CreateBackup-1', type: 'CreateBackup', status: 'Failed', error: 'SavedVariables directory does not exist' }));
    await act(settle);
    expect(backend.toasts).toEqual([{ kind: 'error', message: 'Failed to create backup: SavedVariables directory does not exist' }]);

    backend.toasts = [];
    refuse = true;
    click(button('Create Backup'));
    await act(settle);
    expect(backend.toasts).toEqual([{ kind: 'error', message: 'Failed to create backup: store not initialized' }]);
  });
});
