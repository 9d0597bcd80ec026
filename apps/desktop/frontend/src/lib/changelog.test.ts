import { describe, expect, it } from 'vitest';
import { changesBetween, sameVersion, splitChangelog, versionHeading } from './changelog';
import cases from './changelog_cases.json';

describe('version headings', () => {
  it.each<[string, string | null]>([
    ['2.0 r44 (consoles only)', '2.0 r44'],
    ['2.0 r43', '2.0 r43'],
    ['[b]v1.4.2[/b] (2024-03-01)', '1.4.2'],
    ['[size=4][b]Version 3.1[/b][/size] - 12/05/2023', '3.1'],
    ['1.2.3:', '1.2.3'],
    ['### 1.0.0-beta.2', '1.0.0-beta.2'],
    ['v12', '12'],
    ['- fixed 1.2 crash', null],
    ['[*]1.2 fixed the menu', null],
    ['3 new options were added', null],
    ['1.5 is the version that broke everything', null],
    ['Updated for API 101044', null],
    ['', null],
  ])('%j -> %j', (line, expected) => {
    expect(versionHeading(line)).toBe(expected);
  });
});

describe('splitChangelog', () => {
  it('puts text before the first heading into an overview and keeps mark-up inside sections', () => {
    const text = 'Thanks to all testers.\n\n[b]1.1[/b]\n[list]\n[*]fixed [i]menus[/i]\n[/list]\n\n1.0 (2023-01-01)\n- first release\n';
    expect(splitChangelog(text)).toEqual([
      { title: 'Overview', version: '', body: 'Thanks to all testers.' },
      { title: '1.1', version: '1.1', body: '[list]\n[*]fixed [i]menus[/i]\n[/list]' },
      { title: '1.0 (2023-01-01)', version: '1.0', body: '- first release' },
    ]);
  });

  it.each<[string | undefined, number]>([
    [undefined, 0],
    ['   ', 0],
    ['Only prose, no versions.', 1],
    ['2.0 r2\n- b\n2.0 r1\n- a', 2],
  ])('%j has %d sections', (text, count) => {
    expect(splitChangelog(text)).toHaveLength(count);
  });
});

describe('sameVersion', () => {
  it.each<[string, string, boolean]>([
    ['2.0 r34', '2.0 r34', true],
    ['v1.2', '1.2', true],
    ['Version 1.2', '1.2', true],
    ['1.2', '1.20', false],
    ['', '', false],
  ])('%j vs %j', (a, b, expected) => {
    expect(sameVersion(a, b)).toBe(expected);
  });
});

// The table the core's tests read too (tests/manager/changelog_test.cpp).

describe('shared change-log cases', () => {
  it.each(cases.headings as [string, string | null][])('heading %j -> %j', (line, expected) => {
    expect(versionHeading(line)).toBe(expected);
  });
  it.each(cases.splits.map((c) => [c.text, c.sections] as const))('split %j', (text, sections) => {
    expect(splitChangelog(text)).toEqual(sections);
  });
  it.each(cases.changes.map((c) => [c.about, c] as const))('%s', (_about, c) => {
    expect(changesBetween(c.text, c.installed, c.latest).map((s) => s.version)).toEqual(c.versions);
  });
});
