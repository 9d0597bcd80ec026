import { describe, expect, it } from 'vitest';
import { addRow, initialRows, isComplete, removeRow, rowsFromDetection, setupProblem, type SetupRow } from './setupRows';

const row = (name: string, path: string): SetupRow => ({ name, path });

describe('setup rows', () => {
  it('start with one "Live" row, add "Context n" by position and keep the last row', () => {
    expect(initialRows()).toEqual([row('Live', '')]);
    let rows = addRow(addRow(initialRows()));
    expect(rows.map((r) => r.name)).toEqual(['Live', 'Context 2', 'Context 3']);
    rows = removeRow(rows, 1);
    expect(rows.map((r) => r.name)).toEqual(['Live', 'Context 3']);
    expect(addRow(rows).at(-1)?.name).toBe('Context 3');
    rows = removeRow(removeRow(rows, 0), 0);
    expect(rows.map((r) => r.name)).toEqual(['Context 3']);
  });

  it.each<[string, SetupRow[], boolean]>([
    ['one full row', [row('Live', '/a/AddOns')], true],
    ['two full rows', [row('Live', '/a'), row('PTS', '/b')], true],
    ['no rows', [], false],
    ['a folder missing', [row('Live', '/a'), row('PTS', '')], false],
    ['a name of spaces', [row('  ', '/a')], false],
    ['a folder of spaces', [row('Live', '   ')], false],
    ['the same name twice after trimming', [row('Live', '/a'), row(' Live ', '/b')], false],
  ])('are complete with %s: %s', (_, rows, complete) => {
    expect(isComplete(rows)).toBe(complete);
    expect(setupProblem(rows) === null).toBe(complete);
  });

  it.each<[Record<string, string>, SetupRow[] | null]>([
    [{ Live: '/l', PTS: '/p' }, [row('Live', '/l'), row('PTS', '/p')]],
    [{ live: '/l' }, [row('Live', '/l')]],
    [{ pts: '/p', other: '/o' }, [row('PTS', '/p')]],
    [{ Live: '' }, null],
    [{}, null],
  ])('come from the detection %j', (found, rows) => {
    expect(rowsFromDetection(found)).toEqual(rows);
  });
});
