import { describe, expect, it } from 'vitest';
import type { UnmanagedMatchTask } from '../api';
import { meta } from '../test/records';
import { candidateOf, isConfident, matchPercent, parseDependencyId, wizardSteps } from './unmanagedWizard';

function task(folderName: string, ratios: number[], extra: Partial<UnmanagedMatchTask> = {}): UnmanagedMatchTask {
  return {
    folderName,
    title: folderName,
    author: '',
    version: '',
    description: '',
    matches: ratios.length ? ratios.map((ratio, i) => ({ addon: { UID: `${folderName}-${i}`, UIName: folderName }, ratio })) : null,
    ...extra,
  };
}

describe('confident matches', () => {
  it.each([
    ['exactly 90 %', [0.9], true],
    ['89 %', [0.89], false],
    ['just under 90 %', [0.8999999], false],
    ['a ratio above 1 (repeated words)', [4 / 3], true],
    ['the best of several, not the first', [0.6, 0.95], true],
    ['no candidates', [], false],
  ])('%s', (_, ratios, confident) => {
    expect(isConfident(task('A', ratios))).toBe(confident);
  });

  it('never counts a missing dependency or a candidate without an id', () => {
    expect(isConfident(task('LibX', [1], { isMissingDependency: true }))).toBe(false);
    expect(isConfident({ ...task('B', []), matches: [{ addon: { UID: '', UIName: 'B' }, ratio: 1 }] })).toBe(false);
  });
});

describe('wizard steps', () => {
  it('puts every confident match into step 1 and keeps the others in list order', () => {
    const steps = wizardSteps([task('Low', [0.7]), task('Sure', [0.9]), task('None', []), task('Also', [1]), task('Almost', [0.89])]);
    expect(steps.map((s) => (s.kind === 'confident' ? `confident:${s.tasks.map((t) => t.folderName).join(',')}` : s.task.folderName))).toEqual([
      'confident:Sure,Also',
      'Low',
      'None',
      'Almost',
    ]);
  });

  it('has no confident step without confident matches, and no step at all without tasks', () => {
    expect(wizardSteps([task('Low', [0.5])]).map((s) => s.kind)).toEqual(['task']);
    expect(wizardSteps([])).toEqual([]);
  });
});

describe('shown match percentage', () => {
  it.each([
    [0.9, 90],
    [0.904, 90],
    [0.89, 89],
    [8 / 9, 89],
    [0.897, 89],
    [0.8999, 89],
    [0.29, 29],
    [0.555, 56],
    [1, 100],
    [4 / 3, 100],
    [0, 0],
  ])('%f shows %i %%', (ratio, percent) => {
    expect(matchPercent(ratio)).toBe(percent);
  });
});

describe('candidates of both record shapes', () => {
  it('reads the file-list entry and the stored conflict metadata alike', () => {
    expect(
      candidateOf({ UID: '2060', UIName: '|cFFAA00Map|r Pins', UIAuthorName: 'Hoft', UIDownloadTotal: '1200', UIDate: 1700000000000 }),
    ).toEqual({ id: '2060', name: 'Map Pins', author: 'Hoft', downloads: '1200', updated: 1700000000000 });
    expect(
      candidateOf(meta({ id: '2060', name: 'Map Pins', author: 'Hoft', last_updated: 1700000000 })),
    ).toEqual({ id: '2060', name: 'Map Pins', author: 'Hoft', downloads: '', updated: 1700000000000 });
  });
});

describe('id of a missing dependency typed by the user', () => {
  it.each([
    ['1798', '1798'],
    ['  57 ', '57'],
    ['https://www.esoui.com/downloads/info1798-LibMapPins.html', '1798'],
    ['https://www.esoui.com/downloads/fileinfo.php?id=2060', '2060'],
    ['https://www.esoui.com/downloads/download.php?fileid=7', '7'],
    ['https://www.esoui.com/downloads/search.php', null],
    ['LibMapPins', null],
    ['', null],
  ])('%s', (text, id) => {
    expect(parseDependencyId(text)).toBe(id);
  });
});
