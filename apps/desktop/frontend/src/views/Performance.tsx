// Impact Analysis: load impact of the installed addons, the Lua errors the
// reporter companion collected and the hooks the inspector companion saw.
import { Copy, ExternalLink, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { switchState } from '../lib/characters';
import { stripGameText } from '../lib/gameText';
import { api, errorMessage, type ErrorLogEntry, type HookCollision, type LoadMetrics } from '../api';
import { openExternal } from '../bridge';
import { toggleEnabled } from '../components/AddonCard';
import { FilterBar } from '../components/FilterBar';
import { companionState, installCompanion, INSPECTOR, PROFILER, REPORTER, type Companion, type CompanionState } from '../lib/companions';
import { formatDateTime, formatLoadMs } from '../lib/format';
import { folderName } from '../lib/installedNames';
import { navigate } from '../lib/router';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Empty, ViewHeader } from './common';
import './Performance.css';

type Tab = 'load' | 'errors' | 'hooks';
const TABS: ReadonlyArray<[Tab, string]> = [
  ['load', 'performance.loadImpact'],
  ['errors', 'performance.errorLogs'],
  ['hooks', 'performance.hookConflicts'],
];

const LEVELS = ['Low', 'Medium', 'High', 'Very High'];

/** Game time stamps are seconds since the epoch; larger numbers are taken as milliseconds. */
function gameTime(stamp: number): string {
  if (!stamp) return i18n.t('common.unknown');
  return formatDateTime(stamp < 1e11 ? stamp * 1000 : stamp);
}

const contains = (text: string | undefined, q: string) => (text ?? '').toLowerCase().includes(q);

/** The installed list, fetched once when the screen opens; `loaded` tells "not installed" from "not known yet". */
function useInstalledList() {
  const installed = useAddons((s) => s.installed);
  const updates = useAddons((s) => s.updates);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    void useAddons
      .getState()
      .fetchInstalled()
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);
  return { installed, updates, loaded };
}

function CompanionCard({
  companion,
  state,
  purpose,
  onInstalled,
}: {
  companion: Companion;
  state: CompanionState;
  purpose: string;
  onInstalled?: () => void;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  if (state === 'installed') return null;
  const run = async () => {
    setBusy(true);
    await installCompanion(companion);
    setBusy(false);
    onInstalled?.();
  };
  return (
    <div className="card companion-card" data-testid="companion-card" data-companion={companion.id}>
      <div className="grow">
        <h3>
          {state === 'missing'
            ? t('performance.notInstalled', { name: companion.name })
            : t('performance.updateAvailable', { name: t(`performance.companion.${companion.short}`) })}
        </h3>
        <p className="muted">{purpose}</p>
      </div>
      <button className="btn btn-primary" disabled={busy} onClick={() => void run()}>
        {busy
          ? t('card.installing')
          : t(state === 'missing' ? 'performance.install' : 'performance.update', { name: t(`performance.companion.${companion.short}`) })}
      </button>
    </div>
  );
}

function LoadImpactTab() {
  const { t } = useTranslation();
  const { installed, updates, loaded } = useInstalledList();
  // The switches follow the character chosen on My Addons, as the cards do.
  const characterSettings = useAddons((s) => s.characterSettings);
  const character = useAddons((s) => s.character);
  const nested = useAddons((s) => s.nestedAddons);
  const [metrics, setMetrics] = useState<Record<string, LoadMetrics> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [query, setQuery] = useState('');
  const [level, setLevel] = useState('');
  // Only the latest of overlapping runs (a retry while one is running) is shown.
  const run = useRef(0);
  const analyze = async () => {
    const mine = ++run.current;
    setRunning(true);
    setError(null);
    try {
      const result = (await api.AnalyzeLoadImpact()) ?? {};
      if (mine === run.current) setMetrics(result);
    } catch (e) {
      if (mine === run.current) setError(errorMessage(e));
    } finally {
      if (mine === run.current) setRunning(false);
    }
  };
  useEffect(() => {
    void analyze();
  }, []);

  // Nested addons are rows of their own; a top-level folder of the same name keeps its row.
  const byFolder = useMemo(
    () => new Map([...nested, ...installed].map((a) => [folderName(a.installed_path), a])),
    [installed, nested],
  );
  const rows = useMemo(
    () =>
      Object.entries(metrics ?? {})
        .map(([folder, m]) => {
          const addon = byFolder.get(folder);
          const state = addon ? switchState(addon, characterSettings, character) : 'on';
          return { folder, m, addon, name: stripGameText(addon?.metadata.name) || folder, enabled: state !== 'off', mixed: state === 'mixed' };
        })
        .sort((a, b) => b.m.impact_score - a.m.impact_score || a.name.localeCompare(b.name)),
    [metrics, byFolder, characterSettings, character],
  );
  // A nested addon's files are counted in its top-level folder's figures already.
  const total = rows.reduce((sum, r) => sum + (r.enabled && !r.addon?.parent ? r.m.impact_score : 0), 0);
  const q = query.trim().toLowerCase();
  const shown = rows.filter((r) => (!q || contains(r.name, q) || contains(r.folder, q)) && (!level || r.m.impact_level === level));
  const profiler = companionState(PROFILER, installed, updates);

  return (
    <div role="tabpanel" id="tab-load" aria-labelledby="tab-button-load">
      {loaded && (
        <CompanionCard
          companion={PROFILER}
          state={profiler}
          purpose={t('performance.profilerPurpose')}
          onInstalled={() => void analyze()}
        />
      )}
      {running ? (
        <div className="perf-state" role="status">
          <span className="spinner" aria-hidden="true" />
          <span>{t('performance.analyzing')}</span>
        </div>
      ) : error ? (
        <div className="card perf-failed" role="alert">
          <h3>{t('performance.failed')}</h3>
          <p className="error-text">{error}</p>
          <button className="btn" onClick={() => void analyze()}>
            {t('performance.retry')}
          </button>
        </div>
      ) : (
        <>
          <div className="perf-summary">
            <div className="card perf-score" data-testid="total-impact">
              <span className="muted small">{t('performance.total')}</span>
              <span className="perf-score-value">{total}</span>
            </div>
            <button className="btn" onClick={() => void analyze()}>
              <RefreshCw size={14} aria-hidden="true" /> {t('performance.rerun')}
            </button>
          </div>
          <FilterBar
            query={query}
            onQuery={setQuery}
            placeholder={t('performance.filter')}
            choices={[
              {
                label: t('performance.level'),
                value: level,
                onChange: setLevel,
                options: [['', t('performance.allLevels')], ...LEVELS.map((l): [string, string] => [l, t(`performance.levels.${l}`, l)])],
              },
            ]}
            summary={shown.length !== rows.length ? t('installed.showing', { shown: shown.length, total: rows.length }) : undefined}
          />
          {rows.length === 0 ? (
            <Empty title={t('installed.empty')} line={t('installed.emptyLine')} />
          ) : (
            <div className="perf-table-wrap">
              <table className="table perf-table" data-testid="impact-table">
                <thead>
                  <tr>
                    <th>{t('installed.kind.addon')}</th>
                    <th>{t('performance.enabled')}</th>
                    <th>{t('performance.score')}</th>
                    <th className="num">SavedVars</th>
                    <th className="num">{t('performance.luaFiles')}</th>
                    <th className="num">{t('performance.measuredLoad')}</th>
                  </tr>
                </thead>
                <tbody>
                  {shown.map((r) => (
                    <tr key={r.folder} data-folder={r.folder}>
                      <td>
                        <span className="addon-name">{r.name}</span>
                        {r.name !== r.folder && <span className="path perf-folder">{r.folder}</span>}
                        {r.addon?.parent && (
                          <span className="muted small perf-nested" data-testid="nested-note">
                            {t('nested.impactNote', { parent: r.addon.parent })}
                          </span>
                        )}
                      </td>
                      <td>
                        <input
                          type="checkbox"
                          role="switch"
                          className="perf-switch"
                          aria-label={t(r.enabled && !r.mixed ? 'performance.disableNamed' : 'performance.enableNamed', { name: r.name })}
                          aria-checked={r.mixed ? 'mixed' : r.enabled}
                          checked={r.enabled && !r.mixed}
                          disabled={!r.addon}
                          onChange={() => r.addon && void toggleEnabled(r.addon, r.name)}
                        />
                      </td>
                      <td>
                        <span className={`impact impact-${r.m.impact_level.replace(/\s+/g, '-').toLowerCase()}`}>
                          {t(`performance.levels.${r.m.impact_level}`, r.m.impact_level)} ({r.m.impact_score})
                        </span>
                      </td>
                      <td className="num">{(r.m.sv_size_bytes / 1024).toFixed(1)} KB</td>
                      <td className="num">{r.m.lua_file_count}</td>
                      <td className="num">{formatLoadMs(r.m.measured_load_ms)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </div>
  );
}

/** A companion's state and what its reader gives, read once the companion is known to be installed. */
function useCompanion<T>(companion: Companion, read: () => Promise<T[] | null>) {
  const { installed, updates, loaded } = useInstalledList();
  const state = companionState(companion, installed, updates);
  const ready = loaded && state !== 'missing';
  const [items, setItems] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      setItems((await read()) ?? []);
    } catch (e) {
      setError(errorMessage(e));
      setItems([]);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    if (ready) void load();
  }, [ready]);
  return { state, loaded, ready, items: items ?? [], error, loading, load };
}

function ReadFailure({ error, onRetry }: { error: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="card perf-failed" role="alert">
      <p className="error-text">{error}</p>
      <button className="btn" onClick={onRetry}>
        {t('common.retry')}
      </button>
    </div>
  );
}

/** A tab that needs a companion addon: its install card, and the tab's content once it is installed. */
function CompanionPanel({
  tab,
  companion,
  purpose,
  data,
  children,
}: {
  tab: Tab;
  companion: Companion;
  purpose: string;
  data: { state: CompanionState; loaded: boolean; ready: boolean; load: () => Promise<void> };
  children: ReactNode;
}) {
  return (
    <div role="tabpanel" id={`tab-${tab}`} aria-labelledby={`tab-button-${tab}`}>
      {data.loaded && (
        <CompanionCard companion={companion} state={data.state} purpose={purpose} onInstalled={() => void data.load()} />
      )}
      {data.ready && children}
    </div>
  );
}

function ErrorLogsTab() {
  const { t } = useTranslation();
  const data = useCompanion<ErrorLogEntry>(REPORTER, () => api.GetErrorLogs());
  const { items, error, loading, load } = data;
  const [query, setQuery] = useState('');
  const [suspect, setSuspect] = useState('');
  const [selected, setSelected] = useState(0);
  const UNKNOWN = t('performance.systemUnknown');
  const entries = useMemo(() => items.map((e, index) => ({ ...e, index, addon: e.suspected_addon || UNKNOWN })), [items, UNKNOWN]);
  const suspects = useMemo(() => [...new Set(entries.map((e) => e.addon))].sort((a, b) => a.localeCompare(b)), [entries]);
  const q = query.trim().toLowerCase();
  const shown = entries.filter((e) => (!q || contains(e.message, q) || contains(e.addon, q)) && (!suspect || e.addon === suspect));
  // The first shown entry is selected whenever the list changes under the selection.
  const current = shown.find((e) => e.index === selected) ?? shown[0];
  useEffect(() => setSelected(0), [items]);

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast.success(t('performance.copied'));
    } catch (e) {
      toast.error(`${t('performance.copyFailed')}${errorMessage(e)}`);
    }
  };

  return (
    <CompanionPanel
      tab="errors"
      companion={REPORTER}
      data={data}
      purpose={t('performance.reporterPurpose')}
    >
      <>
        <FilterBar
          query={query}
          onQuery={setQuery}
          placeholder={t('performance.searchErrors')}
          choices={[
            {
              label: t('performance.suspected'),
              value: suspect,
              onChange: setSuspect,
              options: [['', t('performance.allAddons')], ...suspects.map((s): [string, string] => [s, s])],
            },
          ]}
          summary={loading ? t('common.loading') : undefined}
        />
        {error && <ReadFailure error={error} onRetry={() => void load()} />}
        {!loading && !error && shown.length === 0 ? (
          <Empty title={t('performance.noErrors')} line={entries.length > 0 ? t('performance.noErrorMatch') : undefined} />
        ) : (
          shown.length > 0 && (
            <div className="perf-split">
              <ul className="plain-list perf-list" aria-label={t('performance.errors')}>
                {shown.map((e) => (
                  <li key={e.index}>
                    <button
                      className={`perf-item ${current?.index === e.index ? 'selected' : ''}`}
                      aria-pressed={current?.index === e.index}
                      onClick={() => setSelected(e.index)}
                    >
                      <span className="perf-item-head">
                        <span className="addon-name">{e.addon}</span>
                        <span className="badge">x{e.count}</span>
                      </span>
                      <span className="perf-item-line">{e.message.split('\n')[0]}</span>
                      <span className="muted small">{t('performance.lastOccurred', { time: gameTime(e.timestamp) })}</span>
                    </button>
                  </li>
                ))}
              </ul>
              {current && (
                <div className="card perf-detail" data-testid="error-detail">
                  <div className="perf-detail-head">
                    <h3>{current.addon}</h3>
                    <div className="row">
                      <button className="btn btn-small" onClick={() => void copy(current.message)}>
                        <Copy size={14} aria-hidden="true" /> {t('performance.copyTrace')}
                      </button>
                      {current.suspected_addon && (
                        <button
                          className="btn btn-small"
                          onClick={() =>
                            openExternal(`https://www.google.com/search?q=${encodeURIComponent(`${current.suspected_addon} ESO addon error`)}`)
                          }
                        >
                          <ExternalLink size={14} aria-hidden="true" /> {t('performance.searchWeb')}
                        </button>
                      )}
                    </div>
                  </div>
                  <pre className="logs perf-trace">{current.message}</pre>
                </div>
              )}
            </div>
          )
        )}
      </>
    </CompanionPanel>
  );
}

function HookConflictsTab() {
  const { t } = useTranslation();
  const data = useCompanion<HookCollision>(INSPECTOR, () => api.GetHookCollisions());
  const { items, error, loading, load } = data;
  const [query, setQuery] = useState('');
  const q = query.trim().toLowerCase();
  const shown = items.filter((c) => !q || contains(c.target, q) || (c.callers ?? []).some((k) => contains(k.addon, q)));
  return (
    <CompanionPanel
      tab="hooks"
      companion={INSPECTOR}
      data={data}
      purpose={t('performance.inspectorPurpose')}
    >
      <>
        <FilterBar query={query} onQuery={setQuery} placeholder={t('performance.searchHooks')} summary={loading ? t('common.loading') : undefined} />
        {error && <ReadFailure error={error} onRetry={() => void load()} />}
        {!loading && !error && shown.length === 0 ? (
          <Empty title={t('performance.noHooks')} line={items.length > 0 ? t('performance.noHookMatch') : undefined} />
        ) : (
          <div className="perf-hooks">
            {shown.map((c, i) => (
              <div key={`${c.target}-${i}`} className="card perf-hook" data-testid="hook-collision">
                <div className="perf-item-head">
                  <span className="addon-name perf-target">{c.target}</span>
                  {c.type && <span className="badge">{c.type}</span>}
                </div>
                <p className="muted small perf-hook-line">{t('performance.hookedBy', { count: (c.callers ?? []).length })}</p>
                <ul className="plain-list perf-callers">
                  {(c.callers ?? []).map((k, j) => (
                    <li key={`${k.addon}-${j}`} className="perf-caller">
                      <span className="addon-name">{k.addon || t('common.unknown')}</span>
                      <span className="badge">x{k.count}</span>
                      <span className="muted small">{gameTime(k.timestamp)}</span>
                      {k.line && <code className="perf-caller-line">{k.line}</code>}
                    </li>
                  ))}
                </ul>
              </div>
            ))}
          </div>
        )}
      </>
    </CompanionPanel>
  );
}

/** The tab is the route's sub view ("#/performance/errors"), so it survives a visit to another screen. */
export function PerformanceView({ tab: subView }: { tab?: string }) {
  const { t: tr } = useTranslation();
  const tab: Tab = TABS.find(([t]) => t === subView)?.[0] ?? 'load';
  const setTab = (t: Tab) => navigate('performance', t === 'load' ? undefined : t);
  // Arrow keys move between the tabs, as in any tab list.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const i = TABS.findIndex(([t]) => t === tab);
    const next = TABS[(i + (e.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length]?.[0] ?? 'load';
    setTab(next);
    document.getElementById(`tab-button-${next}`)?.focus();
  };
  return (
    <div className="view">
      <ViewHeader title={tr('performance.title')} line={tr('performance.line')} />
      <div className="tabs" role="tablist" aria-label={tr('performance.diagnostics')} onKeyDown={onKey}>
        {TABS.map(([id, label]) => (
          <button
            key={id}
            id={`tab-button-${id}`}
            className={`tab ${tab === id ? 'active' : ''}`}
            role="tab"
            aria-selected={tab === id}
            aria-controls={`tab-${id}`}
            tabIndex={tab === id ? 0 : -1}
            onClick={() => setTab(id)}
          >
            {tr(label)}
          </button>
        ))}
      </div>
      {tab === 'load' ? <LoadImpactTab /> : tab === 'errors' ? <ErrorLogsTab /> : <HookConflictsTab />}
    </div>
  );
}
