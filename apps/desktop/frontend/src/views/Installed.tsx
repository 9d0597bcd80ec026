// My Addons: the installed addons with their updates, search, filters, sorts and the list tools.
import {
  Download,
  FileDown,
  FileUp,
  Link2,
  MoreVertical,
  RefreshCw,
  Search,
  Share2,
  Copy,
  Wand2,
  Wrench,
  X,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { removeWithOutcome } from '../lib/addonActions';
import { ALL_CHARACTERS, characterLabel, switchState } from '../lib/characters';
import { runQueuedTask, taskFailure } from '../lib/taskOutcome';
import { api, errorMessage, type Addon } from '../api';
import { AddonCard } from '../components/AddonCard';
import { NestedAddonCard, nestedOnCard } from '../components/NestedAddons';
import { WindowedCardGrid } from '../components/WindowedCardGrid';
import '../components/addons.css';
import {
  filterAddons,
  displayName,
  filterChoices,
  isFiltered,
  SORTS,
  removalTargets,
  suggestions,
  type SortKey,
  type Suggestion,
} from '../lib/addonFilter';
import { updateFromCatalogue, useUpdatesById } from '../lib/catalogueCards';
import { useUpdateReview } from '../state/updateReview';
import { openDependencyDialogFor } from '../lib/dependencyFlow';
import { withoutPinned } from '../lib/history';
import { buildInstalledNameSet, folderName, isDependencySatisfied, missingDependencies } from '../lib/installedNames';
import { cardsWithNested, isNested, loadedCopies, nestedByParent } from '../lib/nestedAddons';
import { withDialog } from '../lib/startup';
import { ANALYZE_TOAST, toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { useInstalledFilters } from '../state/installedFilters';
import { useQueue } from '../state/queue';
import { useWizards } from '../state/wizards';
import { Empty, ViewHeader } from './common';

async function shareList(which: 'web' | 'uri'): Promise<void> {
  try {
    const links = await api.GetInstalledShareLinks();
    await navigator.clipboard.writeText(which === 'web' ? links.web : links.uri);
    const count = links.count ?? 0;
    const skipped = links.skipped_count ?? 0;
    toast.success(
      i18n.t('installed.shareCopied', { count }) + (skipped > 0 ? ` ${i18n.t('installed.shareSkipped', { count: skipped })}` : ''),
    );
  } catch (e) {
    toast.error(`${i18n.t('installed.shareFailed')}${errorMessage(e)}`);
  }
}

async function exportList(format: 'json' | 'csv'): Promise<void> {
  try {
    const saved = await withDialog({ kind: 'exportFile', values: { format: format.toUpperCase() } }, (path) =>
      api.ExportAddons(format, path),
    );
    if (saved) toast.success(i18n.t('installed.exported', { path: saved }));
  } catch (e) {
    toast.error(`${i18n.t('installed.exportFailed')}${errorMessage(e)}`);
  }
}

async function importList(): Promise<void> {
  try {
    const addons = await withDialog({ kind: 'importFile' }, (path) => useAddons.getState().previewImport(path));
    if (addons === null) return;
    if (addons.length === 0) {
      toast.error(i18n.t('installed.importEmpty'));
      return;
    }
    useAddons.getState().openImportWizard(addons);
  } catch (e) {
    toast.error(`${i18n.t('installed.importFailed')}${errorMessage(e)}`);
  }
}

async function queued(run: () => Promise<unknown>, success: string, failure: string): Promise<void> {
  try {
    await run();
    toast.success(success);
  } catch (e) {
    toast.error(`${failure}${errorMessage(e)}`);
  }
}


/** The matching wizard: the analysis runs as a task; its "please wait" goes when the task ends. */
async function analyzeUnmanaged(): Promise<void> {
  const t = i18n.t.bind(i18n);
  try {
    useWizards.getState().startAnalysis();
    const pending = runQueuedTask('AnalyzeUnmanaged', api.QueueAnalyzeUnmanaged);
    toast.info(t('installed.analyzing'), ANALYZE_TOAST);
    const task = await pending;
    toast.dismiss(ANALYZE_TOAST);
    if (task.status !== 'Completed') {
      useWizards.getState().closeUnmanaged();
      toast.error(`${t('installed.analyzeFailed')}${taskFailure(task)}`);
    }
  } catch (e) {
    toast.dismiss(ANALYZE_TOAST);
    useWizards.getState().closeUnmanaged();
    toast.error(`${t('installed.analyzeFailed')}${errorMessage(e)}`);
  }
}

function ToolsMenu({ unmanaged }: { unmanaged: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    ref.current?.querySelector<HTMLButtonElement>('[role=menuitem]')?.focus();
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const item = (label: string, icon: ReactNode, run: () => unknown) => (
    <li role="none">
      <button
        role="menuitem"
        onClick={() => {
          setOpen(false);
          void run();
        }}
      >
        {icon} {label}
      </button>
    </li>
  );
  return (
    <div className="mya-menu" ref={ref}>
      <button className="btn" aria-haspopup="menu" aria-expanded={open} aria-label={t('installed.moreActions')} onClick={() => setOpen(!open)}>
        <MoreVertical size={16} aria-hidden="true" />
      </button>
      {open && (
        <ul className="mya-menu-list" role="menu" aria-label={t('installed.moreActions')}>
          {item(t('installed.import'), <FileUp size={14} aria-hidden="true" />, importList)}
          {item(t('installed.updateMetadata'), <RefreshCw size={14} aria-hidden="true" />, () =>
            queued(api.QueueUpdateMetadata, t('installed.metadataQueued'), t('installed.metadataFailed')),
          )}
          {item(t('installed.exportJson'), <FileDown size={14} aria-hidden="true" />, () => exportList('json'))}
          {item(t('installed.exportCsv'), <FileDown size={14} aria-hidden="true" />, () => exportList('csv'))}
          <li role="separator">
            <hr />
          </li>
          {item(t('installed.shareList'), <Share2 size={14} aria-hidden="true" />, () => shareList('web'))}
          {item(t('installed.copyUri'), <Copy size={14} aria-hidden="true" />, () => shareList('uri'))}
          <li role="separator">
            <hr />
          </li>
          {item(unmanaged > 0 ? t('installed.autoLinkCount', { count: unmanaged }) : t('installed.autoLink'), <Link2 size={14} aria-hidden="true" />, () =>
            queued(api.QueueAutoLink, t('installed.autoLinkQueued'), t('installed.autoLinkFailed')),
          )}
          {item(t('installed.wizard'), <Wand2 size={14} aria-hidden="true" />, analyzeUnmanaged)}
        </ul>
      )}
    </div>
  );
}

/** The search box with its autocomplete (syntax hints, addons, libraries, authors). */
function SearchBox({ installed }: { installed: readonly Addon[] }) {
  const { t } = useTranslation();
  const query = useInstalledFilters((s) => s.query);
  const graph = useAddons((s) => s.dependencyGraph);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const entries = useMemo(() => (open ? suggestions(query, installed, graph) : []), [open, query, installed, graph]);
  const set = (q: string) => useInstalledFilters.getState().setFilters({ query: q });
  const choose = (s: Suggestion) => {
    set(s.query);
    setActive(-1);
    // A hint leaves the box open for the value that follows it.
    setOpen(s.kind === 'hint');
  };
  return (
    <div className="mya-search">
      <label className="search">
        <Search size={14} aria-hidden="true" />
        <input
          role="combobox"
          aria-label={t('installed.search')}
          aria-expanded={entries.length > 0}
          aria-controls="mya-suggestions"
          aria-autocomplete="list"
          placeholder={t('installed.searchPlaceholder')}
          value={query}
          onFocus={() => setOpen(true)}
          onBlur={() => setOpen(false)}
          onChange={(e) => {
            set(e.target.value);
            setOpen(true);
            setActive(-1);
          }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' && entries.length > 0) {
              e.preventDefault();
              setActive((active + 1) % entries.length);
            } else if (e.key === 'ArrowUp' && entries.length > 0) {
              e.preventDefault();
              setActive((active - 1 + entries.length) % entries.length);
            } else if (e.key === 'Enter' && active >= 0 && entries[active]) {
              e.preventDefault();
              choose(entries[active] as Suggestion);
            } else if (e.key === 'Escape' && open) {
              e.stopPropagation();
              setOpen(false);
            }
          }}
        />
        {query && (
          <button className="link-button" aria-label={t('installed.clearSearch')} onMouseDown={(e) => e.preventDefault()} onClick={() => set('')}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </label>
      {entries.length > 0 && (
        <ul className="mya-suggest" id="mya-suggestions" role="listbox" aria-label={t('installed.suggestions')} data-testid="search-suggestions">
          {entries.map((s, i) => (
            <li
              key={`${s.kind}-${s.label}-${i}`}
              role="option"
              aria-selected={i === active}
              data-kind={s.kind}
              // Chosen before the box loses the focus.
              onMouseDown={(e) => {
                e.preventDefault();
                choose(s);
              }}
            >
              <span className="kind">{t(`installed.kind.${s.kind}`)}</span>
              <span className="label">{s.label}</span>
              <span className="detail">{s.detail}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** Which character's switches the cards show, where AddOnSettings.txt has character sections. */
function CharacterSelect() {
  const { t } = useTranslation();
  const characters = useAddons((s) => s.characterSettings.characters ?? []);
  const character = useAddons((s) => s.character);
  if (characters.length === 0) return null;
  return (
    <select
      className="mya-filter mya-character"
      aria-label={t('installed.character')}
      title={t('installed.characterHint')}
      value={character}
      onChange={(e) => useAddons.getState().chooseCharacter(e.target.value)}
    >
      <option value={ALL_CHARACTERS}>{t('installed.allCharacters', { count: characters.length })}</option>
      {characters.map((c) => (
        <option key={c} value={c}>
          {characterLabel(c)}
        </option>
      ))}
    </select>
  );
}

export function InstalledView() {
  const { t } = useTranslation();
  const installed = useAddons((s) => s.installed);
  const nested = useAddons((s) => s.nestedAddons);
  const allUpdates = useAddons((s) => s.updates);
  // Pinned addons stay at their version: left out of "Update All".
  const updates = useMemo(() => withoutPinned(allUpdates, installed), [allUpdates, installed]);
  const scanning = useAddons((s) => s.isScanningUpdates);
  const graph = useAddons((s) => s.dependencyGraph);
  const upgrading = useAddons((s) => s.upgradingAddons);
  const error = useAddons((s) => s.error);
  const tasks = useQueue((s) => s.tasks);
  const characterSettings = useAddons((s) => s.characterSettings);
  const character = useAddons((s) => s.character);
  const filters = useInstalledFilters();

  useEffect(() => {
    const s = useAddons.getState();
    void s.fetchInstalled();
    void s.fetchDependencyGraph();
  }, []);

  const missing = useMemo(() => missingDependencies(installed), [installed]);
  const names = useMemo(() => buildInstalledNameSet(installed), [installed]);
  const choices = useMemo(() => filterChoices(installed), [installed]);
  const updateById = useUpdatesById();
  const shown = useMemo(
    () =>
      filterAddons(
        installed,
        { query: filters.query, category: filters.category, author: filters.author, sort: filters.sort },
        {
          graph,
          updateIds: new Set(updateById.keys()),
          upgrading,
          tasks,
          // Sorting by the switch sorts by what the switches show; a mixed addon counts as on.
          isEnabled: (a) => switchState(a, characterSettings, character) !== 'off',
        },
      ),
    [installed, filters.query, filters.category, filters.author, filters.sort, graph, updateById, upgrading, tasks, characterSettings, character],
  );
  // Addons inside addon folders: under their folder's card; a search also finds them.
  const nestedOf = useMemo(() => nestedByParent(nested), [nested]);
  const loaded = useMemo(() => loadedCopies([...installed, ...nested]), [installed, nested]);
  const cards = useMemo(() => {
    const found = filterAddons(
      nested,
      { query: filters.query, category: filters.category, author: filters.author, sort: filters.sort },
      { graph, updateIds: new Set(), upgrading, tasks },
    );
    return cardsWithNested(shown, found, installed, filters.query.trim() !== '');
  }, [shown, nested, installed, filters.query, filters.category, filters.author, filters.sort, graph, upgrading, tasks]);
  const missingOf = useMemo(() => {
    const map = new Map<Addon, string[]>();
    for (const a of installed) {
      const list = (a.metadata.dependencies ?? []).filter((d) => !isDependencySatisfied(names, d));
      if (list.length > 0) map.set(a, list);
    }
    return map;
  }, [installed, names]);
  const unmanaged = installed.filter((a) => a.status === 'Unmanaged').length;

  const state = useAddons.getState;
  return (
    <div className="view">
      <ViewHeader
        title={t('nav.myAddons')}
        line={t('installed.line')}
        actions={
          <>
            <button className="btn" disabled={scanning} onClick={() => void state().checkUpdates(true)}>
              <RefreshCw size={14} className={scanning ? 'spin' : ''} aria-hidden="true" /> {t('installed.checkUpdates')}
            </button>
            <button className="btn btn-primary" disabled={updates.length === 0} onClick={() => useUpdateReview.getState().open(updates.map((u) => u.id))}>
              <Download size={14} aria-hidden="true" /> {updates.length > 0 ? t('installed.updateAllCount', { count: updates.length }) : t('installed.updateAll')}
            </button>
            {missing.length > 0 && (
              <button
                className="btn"
                onClick={() =>
                  void openDependencyDialogFor(missing, 'missing').catch((e) => toast.error(`${t('installed.resolveFailed')}${errorMessage(e)}`))
                }
              >
                <Wrench size={14} aria-hidden="true" /> {t('installed.resolveMissing', { count: missing.length })}
              </button>
            )}
            <ToolsMenu unmanaged={unmanaged} />
          </>
        }
      />
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {installed.length === 0 ? (
        <Empty title={t('installed.empty')} line={t('installed.emptyLine')} />
      ) : (
        <>
          <div className="mya-toolbar">
            <SearchBox installed={installed} />
            <select
              className="mya-filter"
              aria-label={t('installed.category')}
              value={filters.category}
              onChange={(e) => filters.setFilters({ category: e.target.value })}
            >
              <option value="">{t('browse.allCategories')}</option>
              {choices.categories.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
            <select className="mya-filter" aria-label={t('installed.author')} value={filters.author} onChange={(e) => filters.setFilters({ author: e.target.value })}>
              <option value="">{t('installed.allAuthors')}</option>
              {choices.authors.map((a) => (
                <option key={a} value={a}>
                  {a}
                </option>
              ))}
            </select>
            <select className="mya-filter" aria-label={t('browse.sort')} value={filters.sort} onChange={(e) => filters.setFilters({ sort: e.target.value as SortKey })}>
              {SORTS.map(([key]) => (
                <option key={key} value={key}>
                  {t(`installed.sorts.${key}`)}
                </option>
              ))}
            </select>
            <CharacterSelect />
          </div>
          {isFiltered(filters) && (
            <div className="mya-status" data-testid="filter-status">
              <span>{t('installed.showing', { shown: cards.length, total: installed.length })}</span>
              <button className="link-button" onClick={filters.clearFilters}>
                {t('installed.clearFilters')}
              </button>
            </div>
          )}
          {cards.length === 0 ? (
            <Empty title={t('installed.noneFound')} />
          ) : (
            <div className="mya-grid">
              <WindowedCardGrid
                testId="installed-grid"
                items={cards}
                itemKey={(a) => a.installed_path || a.metadata.id}
                renderItem={(a) => {
                  if (isNested(a)) return <NestedAddonCard addon={a} loaded={loaded} />;
                  const id = a.metadata.id;
                  const update = id ? updateById.get(id) : undefined;
                  return (
                    <AddonCard
                      addon={a}
                      update={update}
                      enableSwitch
                      linkControls
                      missingDependencies={missingOf.get(a)}
                      onUpdate={update ? () => updateFromCatalogue(id) : undefined}
                      onIgnore={update ? () => void state().ignoreUpdate(id, true) : undefined}
                      onReinstall={id ? (sv) => void state().reinstall(id, sv) : undefined}
                      onRemove={(sv) => void removeAddon(a, sv)}
                      onOpen={() => state().openDetails(a)}
                      extra={nestedOnCard(a, nestedOf.get(folderName(a.installed_path)) ?? [], loaded)}
                    />
                  );
                }}
              />
            </div>
          )}
        </>
      )}
    </div>
  );
}

async function removeAddon(a: Addon, removeSavedVariables: boolean): Promise<void> {
  const state = useAddons.getState();
  await removeWithOutcome(removalTargets(a, state.installed), removeSavedVariables, displayName(a));
}
