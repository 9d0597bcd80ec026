// Browse: the catalogues by category or search, and a direct install by link or id.
import { Heart, Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { errorMessage, type AddonMetadata } from '../api';
import { AddonCard } from '../components/AddonCard';
import { WindowedCardGrid } from '../components/WindowedCardGrid';
import {
  BROWSE_PAGE_SIZE,
  BROWSE_SORTS,
  DEFAULT_BROWSE_SORT,
  filterAddons,
  followedNames,
  parseBrowseQuery,
  sortAddons,
  unionAddons,
  type BrowseSort,
} from '../lib/browseList';
import { catalogueRecord, installFromCatalogue, updateFromCatalogue, useInstalledById, useUpdatesById } from '../lib/catalogueCards';
import { startInstallFlow } from '../lib/dependencyFlow';
import { addonCount } from '../lib/format';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Empty, ViewHeader } from './common';
import './Browse.css';

const SEARCH_DELAY_MS = 300;

function DirectInstall() {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    const value = text.trim();
    if (!value) return;
    setBusy(true);
    try {
      await startInstallFlow(value, true);
      setText('');
      if (!useAddons.getState().dependencyDialog.isOpen) toast.success('Download queued. Check the task queue for progress.');
    } catch (e) {
      toast.error(`Failed to install: ${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="card direct-install"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h3 className="section-title">Direct Install via URL or ID</h3>
      <div className="row">
        <input
          className="input grow"
          aria-label="ESOUI URL or addon ID"
          placeholder="https://www.esoui.com/downloads/info7-LibAddonMenu.html or 7"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={busy || !text.trim()}>
          {busy ? 'Installing...' : 'Download & Install'}
        </button>
      </div>
    </form>
  );
}

export function BrowseView() {
  const providers = useAddons((s) => s.providers);
  const selected = useAddons((s) => s.selectedProvider);
  const categories = useAddons((s) => s.categories);
  const browsed = useAddons((s) => s.browsedAddons);
  const catalog = useAddons((s) => s.catalog);
  const followedAuthors = useAddons((s) => s.followedAuthors);
  const loading = useAddons((s) => s.isLoading);
  const error = useAddons((s) => s.error);
  const installedById = useInstalledById();
  const updatesById = useUpdatesById();
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('');
  const [sort, setSort] = useState<BrowseSort>(DEFAULT_BROWSE_SORT);
  const [followingOnly, setFollowingOnly] = useState(false);
  const [limit, setLimit] = useState(BROWSE_PAGE_SIZE);
  const [browsing, setBrowsing] = useState(true);

  // A provider (at start: the default one) shows its categories and its whole catalogue.
  useEffect(() => {
    let live = true;
    void (async () => {
      setBrowsing(true);
      const s = useAddons.getState();
      if (s.providers.length === 0) {
        await s.fetchProviders();
        // A provider chosen now runs this again for itself.
        if (useAddons.getState().selectedProvider !== selected) return;
      }
      await Promise.all([useAddons.getState().fetchCategories(), useAddons.getState().browse('')]);
      if (live) setBrowsing(false);
    })();
    return () => {
      live = false;
    };
  }, [selected]);

  const q = useMemo(() => parseBrowseQuery(query), [query]);

  // The catalogue search runs once typing has paused.
  useEffect(() => {
    const text = q.searchText;
    const timer = setTimeout(() => {
      if (text) void useAddons.getState().search(text);
      else useAddons.setState({ catalog: [], searchQuery: '', isLoading: false });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [q.searchText, selected]);

  // Back to the first page whenever what is shown changes.
  useEffect(() => setLimit(BROWSE_PAGE_SIZE), [query, category, sort, followingOnly, selected]);

  const base = useMemo(() => (q.active ? unionAddons(browsed, catalog) : browsed), [q.active, browsed, catalog]);
  const sorted = useMemo(() => sortAddons(base, sort), [base, sort]);
  const followed = useMemo(() => followedNames(followedAuthors, selected), [followedAuthors, selected]);
  const shown = useMemo(() => filterAddons(sorted, q, followingOnly, followed), [sorted, q, followingOnly, followed]);

  const chooseCategory = (name: string) => {
    setCategory(name);
    void useAddons.getState().browse(name);
  };
  const chooseProvider = (id: string) => {
    setCategory('');
    useAddons.getState().selectProvider(id);
  };
  const more = useCallback(() => setLimit((l) => l + BROWSE_PAGE_SIZE), []);
  const renderCard = useCallback(
    (meta: AddonMetadata) => {
      const record = catalogueRecord(meta, installedById);
      const isInstalled = record.installed_path !== '';
      const update = isInstalled ? updatesById.get(meta.id) : undefined;
      return (
        <AddonCard
          addon={record}
          update={update}
          onInstall={isInstalled ? undefined : () => installFromCatalogue(meta.id)}
          onUpdate={update ? () => updateFromCatalogue(meta.id) : undefined}
          onOpen={() => useAddons.getState().openDetails(record)}
        />
      );
    },
    [installedById, updatesById],
  );

  return (
    <div className="view browse">
      <ViewHeader title="Browse Addons" line="Explore categories or search the global ESOUI catalog to discover and install addons." />
      <div className="toolbar browse-toolbar">
        <select aria-label="Provider" value={selected} onChange={(e) => chooseProvider(e.target.value)}>
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name || p.id}
            </option>
          ))}
        </select>
        <label className="search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            aria-label="Search addons"
            placeholder="Search addons... (author:name, following:true)"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <button
          type="button"
          className={`btn following-toggle${followingOnly ? ' active' : ''}`}
          aria-pressed={followingOnly}
          onClick={() => setFollowingOnly((v) => !v)}
        >
          <Heart size={14} aria-hidden="true" fill={followingOnly ? 'currentColor' : 'none'} /> Following
        </button>
        <select aria-label="Sort" value={sort} onChange={(e) => setSort(e.target.value as BrowseSort)}>
          {BROWSE_SORTS.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </div>
      <div className="category-chips" role="group" aria-label="Categories">
        {[{ id: '', name: '' }, ...categories].map((c, i) => (
          <button
            key={`${i}-${c.id}`}
            type="button"
            className={`category-chip${category === c.name ? ' active' : ''}`}
            aria-pressed={category === c.name}
            onClick={() => chooseCategory(c.name)}
          >
            {c.name || 'All Categories'}
          </button>
        ))}
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <DirectInstall />
      {(loading || browsing) && shown.length === 0 ? (
        <p className="muted">Loading addons...</p>
      ) : shown.length === 0 ? (
        <Empty title="No addons found" line={followingOnly || q.following ? 'Follow creators from their addon details to see their work here.' : undefined} />
      ) : (
        <>
          <p className="muted small browse-count" data-testid="browse-count">
            {addonCount(shown.length)}
          </p>
          <WindowedCardGrid
            items={shown}
            limit={limit}
            onEndReached={more}
            renderItem={renderCard}
            itemKey={(a) => a.id || a.name}
            loadingMoreText="Loading more addons..."
          />
        </>
      )}
    </div>
  );
}
