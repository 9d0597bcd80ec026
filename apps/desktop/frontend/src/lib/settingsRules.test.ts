import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import {
  applyDetected,
  cloudPrefix,
  contextNameProblem,
  detectionMessage,
  matchingSections,
  parseConcurrency,
  parseDelay,
  prefixAfterProviderChange,
  shownConcurrency,
  shownDelay,
  visibleSection,
} from './settingsRules';

// Labels as the English page shows them.
const label = (key: string) => key.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], en) as string;

describe('settings search', () => {
  it.each([
    ['', ['general', 'appearance', 'directories', 'backups', 'advanced']],
    ['   ', ['general', 'appearance', 'directories', 'backups', 'advanced']],
    ['THEME', ['appearance']],
    ['drive', ['backups']], // inside the keyword "google drive"
    ['s3', ['backups']],
    ['backup', ['backups']],
    ['game dir', ['directories']], // the label "Game Directories"
    ['saved', ['directories']],
    ['minion', ['general']],
    ['link', ['advanced']],
    ['e', ['general', 'appearance', 'directories', 'backups', 'advanced']],
    ['nothing like it', []],
  ])('"%s" shows %j', (search, ids) => {
    expect(matchingSections(search, label).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    ['the routed section while it matches', 'backups', 'cloud', 'backups'],
    ['the first match when the search hides the routed one', 'general', 'theme', 'appearance'],
    ['nothing when nothing matches', 'general', 'xyz', null],
  ] as const)('shows %s', (_, routed, search, shown) => {
    expect(visibleSection(routed, matchingSections(search, label))).toBe(shown);
  });
});

describe('typed numbers', () => {
  it.each([
    ['4', 4],
    [' 10 ', 10],
    ['11', 10],
    ['0', 1],
    ['-5', 1],
    ['2.6', 3],
    ['', 3],
    ['abc', 3],
    ['1e1', 10],
  ])('concurrency "%s" saves as %d', (typed, saved) => {
    expect(parseConcurrency(typed)).toBe(saved);
  });

  it.each([
    ['1500', 1500],
    ['1549', 1500],
    ['1550', 1600],
    ['0', 0],
    ['-100', 0],
    ['9000', 5000],
    ['', 1000],
    ['soon', 1000],
  ])('update check delay "%s" saves as %d', (typed, saved) => {
    expect(parseDelay(typed)).toBe(saved);
  });

  it.each([
    [undefined, 3, 1000],
    [null, 3, 1000],
    [0, 3, 1000],
    [-1, 3, 1000],
    [7, 7, 7],
  ])('a stored %s shows as %d (pools) and %d (delay)', (stored, pool, delay) => {
    expect([shownConcurrency(stored), shownDelay(stored)]).toEqual([pool, delay]);
  });
});

describe('cloud prefix', () => {
  it.each([
    ['s3', '', 'VelkorBackups/'],
    ['s3', '   ', 'VelkorBackups/'],
    ['gdrive', '', 'VelkorBackups'],
    ['gdrive', ' Saves/ESO ', 'Saves/ESO'],
    ['s3', 'team-a/', 'team-a/'],
  ])('%s with "%s" stores "%s"', (provider, typed, stored) => {
    expect(cloudPrefix(provider, typed)).toBe(stored);
  });

  it.each([
    ['s3', '', 'VelkorBackups/'],
    ['gdrive', 'VelkorBackups/', 'VelkorBackups'],
    ['s3', 'VelkorBackups', 'VelkorBackups/'],
    ['s3', 'mine', 'mine'],
    ['local', 'VelkorBackups/', 'VelkorBackups/'],
    ['local', '', ''],
  ])('choosing %s with the prefix "%s" leaves "%s"', (next, current, after) => {
    expect(prefixAfterProviderChange(next, current)).toBe(after);
  });
});

describe('context names', () => {
  it.each([
    ['EU', null],
    ['', 'Enter a name for the context.'],
    ['  ', 'Enter a name for the context.'],
    ['live', 'A context named "live" already exists.'],
    [' PTS ', 'A context named "PTS" already exists.'],
    ['../x', 'A context name cannot contain \\ / : * ? " < > | or be "." or "..".'],
    ['a\\b', 'A context name cannot contain \\ / : * ? " < > | or be "." or "..".'],
    ['..', 'A context name cannot contain \\ / : * ? " < > | or be "." or "..".'],
  ])('"%s" gives %s', (name, problem) => {
    expect(contextNameProblem(name, ['Live', 'PTS'])).toBe(problem);
  });
});

describe('auto-detection', () => {
  const live = { name: 'Live', addon_path: '/h/live/AddOns', saved_variables_path: '/h/live/SV' };

  it.each([
    ['the same folder changes nothing', { Live: live }, 'Live', { Live: '/h/live/AddOns' }, ['Live'], 'Live', 0],
    ['a new context is added', { Live: live }, 'Live', { Live: '/h/live/AddOns', PTS: '/h/pts/AddOns' }, ['Live', 'PTS'], 'Live', 1],
    ['a moved folder is updated', { Live: live }, 'Live', { Live: '/d/live/AddOns' }, ['Live'], 'Live', 1],
    ['the first found becomes the default when there is none', {}, '', { PTS: '/h/pts/AddOns' }, ['PTS'], 'PTS', 1],
  ])('%s', (_, contexts, def, detected, names, defAfter, changed) => {
    const r = applyDetected(contexts, def, detected);
    expect([Object.keys(r.contexts), r.defaultContext, r.changed]).toEqual([names, defAfter, changed]);
    // A known context keeps its SavedVariables folder.
    if (r.contexts.Live) expect(r.contexts.Live.saved_variables_path).toBe('/h/live/SV');
  });

  it.each([
    [0, 'Scan complete. No new environments found.'],
    [2, 'Auto-detect found and updated 2 environment(s)!'],
  ])('%d changes: "%s"', (n, text) => {
    expect(detectionMessage(n)).toBe(text);
  });
});
