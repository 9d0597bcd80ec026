import { beforeEach, describe, expect, it } from 'vitest';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import { backend, settle } from '../test/fakeBridge';
import { addon, meta, task } from '../test/records';
import { companionState, installCompanion, PROFILER } from './companions';

describe('companion state', () => {
  it.each([
    ['not installed', [addon({ id: 'velkor:velkor-reporter' })], [], 'missing'],
    ['installed with the prefix', [addon({ id: 'velkor:velkor-profiler' })], [], 'installed'],
    ['installed under the bare id', [addon({ id: 'velkor-profiler' })], [], 'installed'],
    ['with an offered update', [addon({ id: 'velkor:velkor-profiler' })], [meta({ id: 'velkor:velkor-profiler' })], 'update'],
    ['an update offered for an addon that is not installed', [], [meta({ id: 'velkor:velkor-profiler' })], 'missing'],
  ])('%s', (_, installed, updates, state) => {
    expect(companionState(PROFILER, installed, updates)).toBe(state);
  });
});

describe('companion install', () => {
  beforeEach(() => {
    backend.reset();
    backend.answer('QueueDownload', null);
    useQueue.setState({ tasks: [task({ id: 'Download-0', target_id: 'velkor:velkor-profiler', status: 'Failed', error: 'old failure' })] });
    useAddons.setState({ isInstalling: {}, upgradingAddons: {}, updates: [] });
  });

  it('reports success only when its download task completed, and a failure with the task error', async () => {
    let done = false;
    const run = installCompanion(PROFILER).then(() => (done = true));
    await settle();
    expect(backend.callsOf('QueueDownload')).toEqual([['velkor:velkor-profiler']]);
    // An older failed task of the same addon is not this install's.
    useQueue.setState((s) => ({ tasks: [...s.tasks, task({ id: 'Download-1', target_id: 'velkor:velkor-profiler', status: 'Running' })] }));
    await settle();
    expect(done).toBe(false);
    expect(backend.toasts).toEqual([]);
    useQueue.setState((s) => ({ tasks: s.tasks.map((t) => (t.id === 'Download-1' ? { ...t, status: 'Completed' as const } : t)) }));
    await run;
    expect(backend.toasts).toEqual([{ kind: 'success', message: 'Velkor Profiler installed successfully! Reload your UI in-game.' }]);

    const again = installCompanion(PROFILER);
    await settle();
    useQueue.setState((s) => ({ tasks: [...s.tasks, task({ id: 'Download-2', target_id: 'velkor:velkor-profiler', status: 'Failed', error: 'checksum mismatch' })] }));
    await again;
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Failed to install Velkor Profiler: checksum mismatch' });
  });
});
