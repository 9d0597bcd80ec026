import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import '../i18n';
import type { Addon, LoadMetrics } from '../api';
import { useAddons } from '../state/addons';
import { backend, settle } from '../test/fakeBridge';
import { addon } from '../test/records';
import { PerformanceView } from './Performance';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const metrics = (score: number, level: string, extra: Partial<LoadMetrics> = {}): LoadMetrics => ({
  folder_size_bytes: 0,
  lua_file_count: 3,
  sv_size_bytes: 1536,
  impact_score: score,
  impact_level: level,
  ...extra,
});

let root: Root | null = null;

describe('Load Impact', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    const installed: Addon[] = [
      addon({ id: 'velkor:velkor-profiler', name: 'Velkor Profiler', path: '/a/AddOns/VelkorProfiler' }),
      addon({ id: '1', name: 'Light', path: '/a/AddOns/Light' }),
      { ...addon({ id: '2', name: 'Heavy Off', path: '/a/AddOns/HeavyOff' }), is_enabled: false },
      addon({ id: '3', name: 'Heavy', path: 'C:\\AddOns\\Heavy' }),
    ];
    backend.answer('ListInstalledAddons', installed);
    backend.answer('GetFollowedAuthors', []);
    let calls = 0;
    backend.answer('AnalyzeLoadImpact', () => {
      calls += 1;
      if (calls === 1) throw new Error('failed to get config: unreadable');
      return {
        Light: metrics(2, 'Low'),
        HeavyOff: metrics(600, 'Very High'),
        Heavy: metrics(163, 'High', { measured_load_ms: 0 }),
        VelkorProfiler: metrics(0, 'Low', { measured_load_ms: 12 }),
      };
    });
    useAddons.setState({ installed: [], updates: [] });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
  });

  it('offers a retry after a failed analysis, then lists by score with the total of the enabled addons', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root?.render(<PerformanceView />);
      await settle();
    });
    expect(host.textContent).toContain('Analysis Failed');
    expect(host.textContent).toContain('failed to get config: unreadable');
    const retry = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Retry Analysis');
    await act(async () => {
      retry?.click();
      await settle();
    });
    const rows = [...host.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    const names = [...host.querySelectorAll('tbody tr .addon-name')].map((n) => n.textContent);
    expect(names).toEqual(['Heavy Off', 'Heavy', 'Light', 'Velkor Profiler']);
    expect(rows[1]?.slice(2)).toEqual(['High (163)', '1.5 KB', '3', '0 ms']);
    expect(rows[2]?.[5]).toBe('N/A');
    expect(host.querySelector('[data-testid="total-impact"]')?.textContent).toContain('165');
    // The profiler is installed: no card for it.
    expect(host.textContent).not.toContain('Velkor Profiler Not Installed');
  });
});

describe('Load Impact of addons inside addon folders', () => {
  beforeEach(() => {
    backend.reset();
    document.body.innerHTML = '';
    backend.answer('ListInstalledAddons', [
      addon({ id: '1', name: 'PersonalAssistant', path: '/a/AddOns/PersonalAssistant' }),
      { ...addon({ name: 'PA Junk', path: '/a/AddOns/PersonalAssistant/PersonalAssistantJunk', status: 'Nested' }), parent: 'PersonalAssistant', is_enabled: false },
      { ...addon({ name: 'PA Bank', path: '/a/AddOns/PersonalAssistant/PersonalAssistantBanking', status: 'Nested' }), parent: 'PersonalAssistant' },
    ]);
    backend.answer('GetFollowedAuthors', []);
    backend.answer('SetAddonEnabled', null);
    backend.answer('AnalyzeLoadImpact', {
      PersonalAssistant: metrics(40, 'Medium'),
      PersonalAssistantJunk: metrics(30, 'Medium'),
      PersonalAssistantBanking: metrics(9, 'Low'),
    });
    useAddons.setState({ installed: [], nestedAddons: [], updates: [] });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
  });

  it('lists them with their own switch and counts their files once, in their folder', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root?.render(<PerformanceView />);
      await settle();
    });
    const names = [...host.querySelectorAll('tbody tr .addon-name')].map((n) => n.textContent);
    expect(names).toEqual(['PersonalAssistant', 'PA Junk', 'PA Bank']);
    const junk = host.querySelector<HTMLElement>('tbody tr[data-folder=PersonalAssistantJunk]') as HTMLElement;
    expect(junk.querySelector('[data-testid=nested-note]')?.textContent).toBe('inside PersonalAssistant, counted in its folder');
    expect(host.querySelector('[data-testid="total-impact"]')?.textContent).toContain('40');
    await act(async () => {
      junk.querySelector<HTMLInputElement>('input[role=switch]')?.click();
      await settle();
    });
    expect(backend.callsOf('SetAddonEnabled')).toEqual([['PersonalAssistantJunk', true]]);
  });
});
