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
import { api, errorMessage, type Addon } from '../api';
import { AddonCard } from '../components/AddonCard';
import { NestedAddonCard, nestedOnCard } from '../components/NestedAddons';
import { WindowedCardGrid } from '../components/WindowedCardGrid';
import '../components/addons.css';
import {
  filterAddons,
  filterChoices,
  isFiltered,
  SORTS,
  removalTargets,
  suggestions,
  type SortKey,
  type Suggestion,
} from '../lib/addonFilter';
import { updateFromCatalogue, useUpdatesById } from '../lib/catalogueCards';
import { openDependencyDialogFor } from '../lib/dependencyFlow';
import { addonCount } from '../lib/format';
import { buildInstalledNameSet, folderName, isDependencySatisfied, missingDependencies } from '../lib/installedNames';
import { cardsWithNested, isNested, loadedCopies, nestedByParent } from '../lib/nestedAddons';
import { withDialog } from '../lib/startup';
import { toast } from '../lib/toast';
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
      `Copied share link for ${addonCount(count)} to clipboard!${skipped > 0 ? ` (${skipped} unmanaged skipped)` : ''}`,
    );
  } catch (e) {
    toast.error(`Failed to share: ${errorMessage(e)}`);
  }
}

async function exportList(format: 'json' | 'csv'): Promise<void> {
  try {
    const saved = await withDialog(`Export addons as ${format.toUpperCase()}`, (path) => api.ExportAddons(format, path));
    if (saved) toast.success('Exported addons successfully!');
  } catch (e) {
    toast.error(`Failed to export addons: ${errorMessage(e)}`);
  }
}

async function importList(): Promise<void> {
  try {
    const addons = await withDialog('Import Addons', (path) => useAddons.getState().previewImport(path));
    if (addons === null) return;
    if (addons.length === 0) {
      toast.error('No addons found in the selected file.');
      return;
    }
    useAddons.getState().openImportWizard(addons);
  } catch (e) {
    toast.error(`Failed to import addons: ${errorMessage(e)}`);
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

function ToolsMenu({ unmanaged }: { unmanaged: number }) {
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
      <button className="btn" aria-haspopup="menu" aria-expanded={open} aria-label="More actions" onClick={() => setOpen(!open)}>
        <MoreVertical size={16} aria-hidden="true" />
      </button>
      {open && (
        <ul className="mya-menu-list" role="menu" aria-label="More actions">
          {item('Import Addons', <FileUp size={14} aria-hidden="true" />, importList)}
          {item('Update Metadata', <RefreshCw size={14} aria-hidden="true" />, () =>
            queued(api.QueueUpdateMetadata, 'Metadata update task queued! Check the task queue for progress.', 'Failed to queue metadata update: '),
          )}
          {item('Export as JSON', <FileDown size={14} aria-hidden="true" />, () => exportList('json'))}
          {item('Export as CSV', <FileDown size={14} aria-hidden="true" />, () => exportList('csv'))}
          <li role="separator">
            <hr />
          </li>
          {item('Share Addon List', <Share2 size={14} aria-hidden="true" />, () => shareList('web'))}
          {item('Copy raw velkor:// URI', <Copy size={14} aria-hidden="true" />, () => shareList('uri'))}
          <li role="separator">
            <hr />
          </li>
          {item(`Auto-Link Unmanaged${unmanaged > 0 ? ` (${unmanaged})` : ''}`, <Link2 size={14} aria-hidden="true" />, () =>
            queued(api.QueueAutoLink, 'Auto-link batch task queued! Check the task queue for progress.', 'Failed to queue auto-link: '),
          )}
          {item('Resolve Matches Wizard', <Wand2 size={14} aria-hidden="true" />, async () => {
            try {
              useWizards.getState().startAnalysis();
              await api.QueueAnalyzeUnmanaged();
              toast.info('Analyzing unmanaged addons... Please wait.');
            } catch (e) {
              useWizards.getState().closeUnmanaged();
              toast.error(`Failed to analyze unmanaged addons: ${errorMessage(e)}`);
            }
          })}
        </ul>
      )}
    </div>
  );
}

/** The search box with its autocomplete (syntax hints, addons, libraries, authors). */
function SearchBox({ installed }: { installed: readonly Addon[] }) {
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
          aria-label="Search installed addons"
          aria-expanded={entries.length > 0}
          aria-controls="mya-suggestions"
          aria-autocomplete="list"
          placeholder="Search... (dep:, is:lib, author:)"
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
          <button className="link-button" aria-label="Clear search" onMouseDown={(e) => e.preventDefault()} onClick={() => set('')}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </label>
      {entries.length > 0 && (
        <ul className="mya-suggest" id="mya-suggestions" role="listbox" aria-label="Suggestions" data-testid="search-suggestions">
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
              <span className="kind">{s.kind === 'hint' ? 'Syntax' : s.kind === 'addon' ? 'Addon' : s.kind === 'library' ? 'Library' : 'Author'}</span>
              <span className="label">{s.label}</span>
              <span className="detail">{s.detail}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function InstalledView() {
  const installed = useAddons((s) => s.installed);
  const nested = useAddons((s) => s.nestedAddons);
  const updates = useAddons((s) => s.updates);
  const scanning = useAddons((s) => s.isScanningUpdates);
  const graph = useAddons((s) => s.dependencyGraph);
  const upgrading = useAddons((s) => s.upgradingAddons);
  const error = useAddons((s) => s.error);
  const tasks = useQueue((s) => s.tasks);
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
        { graph, updateIds: new Set(updateById.keys()), upgrading, tasks },
      ),
    [installed, filters.query, filters.category, filters.author, filters.sort, graph, updateById, upgrading, tasks],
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
        title="My Addons"
        line="Manage your currently installed ESO addons."
        actions={
          <>
            <button className="btn" disabled={scanning} onClick={() => void state().checkUpdates(true)}>
              <RefreshCw size={14} className={scanning ? 'spin' : ''} aria-hidden="true" /> Check Updates
            </button>
            <button className="btn btn-primary" disabled={updates.length === 0} onClick={() => void state().updateAll()}>
              <Download size={14} aria-hidden="true" /> Update All{updates.length > 0 ? ` (${updates.length})` : ''}
            </button>
            {missing.length > 0 && (
              <button
                className="btn"
                onClick={() =>
                  void openDependencyDialogFor(missing, 'missing').catch((e) => toast.error(`Failed to resolve dependencies: ${errorMessage(e)}`))
                }
              >
                <Wrench size={14} aria-hidden="true" /> Resolve Missing Dependencies ({missing.length})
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
        <Empty title="No Addons Installed" line="Head over to the Browse tab to install addons." />
      ) : (
        <>
          <div className="mya-toolbar">
            <SearchBox installed={installed} />
            <select
              className="mya-filter"
              aria-label="Category"
              value={filters.category}
              onChange={(e) => filters.setFilters({ category: e.target.value })}
            >
              <option value="">All Categories</option>
              {choices.categories.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
            <select className="mya-filter" aria-label="Author" value={filters.author} onChange={(e) => filters.setFilters({ author: e.target.value })}>
              <option value="">All Authors</option>
              {choices.authors.map((a) => (
                <option key={a} value={a}>
                  {a}
                </option>
              ))}
            </select>
            <select className="mya-filter" aria-label="Sort" value={filters.sort} onChange={(e) => filters.setFilters({ sort: e.target.value as SortKey })}>
              {SORTS.map(([key, label]) => (
                <option key={key} value={key}>
                  {label}
                </option>
              ))}
            </select>
          </div>
          {isFiltered(filters) && (
            <div className="mya-status" data-testid="filter-status">
              <span>
                Showing {cards.length} of {installed.length} addons
              </span>
              <button className="link-button" onClick={filters.clearFilters}>
                Clear Filters
              </button>
            </div>
          )}
          {cards.length === 0 ? (
            <Empty title="No Addons Found" />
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
  await state.remove(removalTargets(a, state.installed), removeSavedVariables);
}
