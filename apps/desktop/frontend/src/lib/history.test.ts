import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../api';
import { changeText, isChangeTask, newestUndoable, orderEntries, withoutPinned } from './history';

const entry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  time: 0,
  context: 'Live',
  operation: 'update',
  args: [],
  addons: [],
  targets: [],
  state: 'complete',
  snapshot_bytes: 0,
  ...over,
});

describe('change history', () => {
  it('describes what a change did', () => {
    const cases: [Partial<HistoryEntry>, string][] = [
      [{ addons: [{ id: '1', name: 'Foo', folders: ['Foo'], old_version: '1.0', new_version: '2.0' }] }, 'Foo 1.0 → 2.0'],
      [{ addons: [{ id: '1', name: 'Foo', folders: ['Foo'], old_version: '', new_version: '2.0' }] }, 'Foo 2.0'],
      [{ addons: [{ id: '', name: 'Bar', folders: ['Bar'], old_version: '3', new_version: '' }] }, 'Bar 3 (removed)'],
      [{ targets: [{ kind: 'settings_file', existed: true }] }, 'AddOnSettings.txt'],
      [{ targets: [{ kind: 'metadata_file', name: 'Bar', existed: false }] }, 'AddOns/Bar/velkor.json'],
    ];
    for (const [over, text] of cases) expect(changeText(entry('1', over))).toBe(text);
  });

  it('puts interrupted entries first, then the newest; the toast offers the newest open one', () => {
    const list = [entry('2'), entry('10'), entry('3', { state: 'incomplete' }), entry('11', { state: 'incomplete', running: true })];
    expect(orderEntries(list).map((e) => e.id)).toEqual(['3', '11', '10', '2']);
    expect(newestUndoable([entry('4'), entry('9', { undone: true }), entry('5')])?.id).toBe('5');
    expect(newestUndoable([])).toBeNull();
  });

  it('offers Undo after completed changes only', () => {
    expect(isChangeTask({ type: 'Download', status: 'Completed' })).toBe(true);
    expect(isChangeTask({ type: 'Download', status: 'Failed' })).toBe(false);
    expect(isChangeTask({ type: 'UpdateCheck', status: 'Completed' })).toBe(false);
    expect(isChangeTask(null)).toBe(true); // the event that follows switching an addon on or off
    expect(isChangeTask(undefined)).toBe(false);
  });
});

describe('pins', () => {
  it('leave pinned addons out of the updates', () => {
    const installed = [
      { metadata: { id: '1', pinned: true } },
      { metadata: { id: '2' } },
      { metadata: { id: '', pinned: true } },
    ];
    expect(withoutPinned([{ id: '1' }, { id: '2' }, { id: '3' }], installed).map((u) => u.id)).toEqual(['2', '3']);
  });
});
