// Browse: the catalogues by category or search, and a direct install by link or id.
import { Heart, Search } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type AddonMetadata, type Category } from '../api';
import { AddonCard } from '../components/AddonCard';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { WindowedCardGrid } from '../components/WindowedCardGrid';
import { installWithOutcome } from '../lib/addonActions';
import { directInstallId } from '../lib/directInstall';
import { stripGameText } from '../lib/gameText';
import { runQueuedTask, taskFailure } from '../lib/taskOutcome';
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

import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Empty, ViewHeader } from './common';
import './Browse.css';

const SEARCH_DELAY_MS = 300;

const DIRECT_TOAST = 'direct-install';

function DirectInstall() {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [reinstall, setReinstall] = useState<ConfirmRequest | null>(null);
  const install = async (id: string) => {
    setBusy(true);
    // The archive is read for its libraries before anything is queued: say so meanwhile.
    toast.info(t('browse.fetching', { id }), DIRECT_TOAST);
    try {
      await installWithOutcome(id, id, true);
      setText('');
      toast.dismiss(DIRECT_TOAST);
      if (!useAddons.getState().dependencyDialog.isOpen) toast.info(t('browse.directQueued'));
    } catch (e) {
      toast.dismiss(DIRECT_TOAST);
      toast.error(`${t('deps.installFailed')}${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const submit = () => {
    const id = directInstallId(text);
    if (id === null) {
      setProblem(t('browse.directInvalid'));
      return;
    }
    setProblem(null);
    const installed = useAddons.getState().installed.find((a) => a.metadata?.id === id);
    if (!installed) {
      void install(id);
      return;
    }
    const name = stripGameText(installed.metadata.name) || id;
    setReinstall({
      title: t('browse.reinstallTitle'),
      message: t('browse.reinstallMessage', { name }),
      confirmLabel: t('card.reinstall'),
      onConfirm: () => {
        setText('');
        void runQueuedTask('Reinstall', () => api.QueueReinstall(id, false))
          .then((task) =>
            task.status === 'Completed'
              ? toast.success(t('browse.reinstalled', { name }))
              : toast.error(`${t('browse.reinstallFailed', { name })}${taskFailure(task)}`),
          )
          .catch((e) => toast.error(`${t('browse.reinstallFailed', { name })}${errorMessage(e)}`));
      },
    });
  };
  return (
    <form
      className="card direct-install"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <h3 className="section-title">{t('browse.directTitle')}</h3>
      <div className="row">
        <input
          className="input grow"
          aria-label={t('browse.directInput')}
          aria-invalid={problem !== null}
          placeholder={t('card.linkPlaceholder')}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setProblem(null);
          }}
        />
        <button type="submit" className="btn btn-primary" disabled={busy || !text.trim()}>
          {busy ? t('browse.checking') : t('browse.directButton')}
        </button>
      </div>
      {problem && (
        <p className="error-text small" role="alert">
          {problem}
        </p>
      )}
      <ConfirmDialog request={reinstall} onClose={() => setReinstall(null)} />
    </form>
  );
}

/** The categories as chips: one row and a "More" control while they do not fit, all of them once opened. */
function CategoryChips({ categories, chosen, onChoose }: { categories: Category[]; chosen: string; onChoose: (name: string) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const chips = [...el.querySelectorAll<HTMLElement>('.category-chip')];
      const top = chips[0]?.offsetTop ?? 0;
      setOverflows(chips.some((c) => c.offsetTop > top + 4));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [categories]);
  const all = [{ id: '', name: '' }, ...categories];
  return (
    <div className="category-bar">
    <div className={`category-chips${open ? ' open' : ''}`} ref={box} role="group" aria-label={t('browse.categories')}>
      {all.map((c, i) => (
        <button
          key={`${i}-${c.id}`}
          type="button"
          className={`category-chip${chosen === c.name ? ' active' : ''}`}
          aria-pressed={chosen === c.name}
          onClick={() => onChoose(c.name)}
        >
          {c.name ? stripGameText(c.name) : t('browse.allCategories')}
        </button>
      ))}
    </div>
      {(overflows || open) && (
        <button type="button" className="category-chip more-chip" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {open ? t('browse.fewerCategories') : t('browse.moreCategories', { count: categories.length })}
        </button>
      )}
    </div>
  );
}

export function BrowseView() {
  const { t } = useTranslation();
  const providers = useAddons((s) => s.providers);
  const selected = useAddons((s) => s.selectedProvider);
  const categories = useAddons((s) => s.categories);
  const browsed = useAddons((s) => s.browsedAddons);
  const catalog = useAddons((s) => s.catalog);
  const followedAuthors = useAddons((s) => s.followedAuthors);
  const loading = useAddons((s) => s.isLoading);
  const catalogError = useAddons((s) => s.catalogError);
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
          onInstall={isInstalled ? undefined : () => installFromCatalogue(meta.id, meta.name)}
          onUpdate={update ? () => updateFromCatalogue(meta.id) : undefined}
          onOpen={() => useAddons.getState().openDetails(record)}
        />
      );
    },
    [installedById, updatesById],
  );

  return (
    <div className="view browse">
      <ViewHeader title={t('browse.title')} line={t('browse.line')} />
      <div className="toolbar browse-toolbar">
        <select aria-label={t('browse.provider')} value={selected} onChange={(e) => chooseProvider(e.target.value)}>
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
            aria-label={t('browse.search')}
            placeholder={t('browse.searchPlaceholder')}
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
          <Heart size={14} aria-hidden="true" fill={followingOnly ? 'currentColor' : 'none'} /> {t('browse.following')}
        </button>
        <select aria-label={t('browse.sort')} value={sort} onChange={(e) => setSort(e.target.value as BrowseSort)}>
          {BROWSE_SORTS.map((s) => (
            <option key={s.id} value={s.id}>
              {t(`browse.sorts.${s.id}`)}
            </option>
          ))}
        </select>
      </div>
      <CategoryChips categories={categories} chosen={category} onChoose={chooseCategory} />
      <DirectInstall />
      {catalogError ? (
        <div className="card catalog-error" role="alert" data-testid="catalog-error">
          <h3>{t('browse.catalogFailed')}</h3>
          <p className="error-text">{catalogError}</p>
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              const s = useAddons.getState();
              void Promise.all([s.fetchCategories(), s.browse(category)]);
              if (q.searchText) void s.search(q.searchText);
            }}
          >
            {t('common.retry')}
          </button>
        </div>
      ) : (loading || browsing) && shown.length === 0 ? (
        <p className="muted">{t('browse.loading')}</p>
      ) : shown.length === 0 ? (
        <Empty title={t('browse.empty')} line={followingOnly || q.following ? t('browse.emptyFollowing') : undefined} />
      ) : (
        <>
          <p className="muted small browse-count" data-testid="browse-count">
            {t('common.addonCount', { count: shown.length })}
          </p>
          <WindowedCardGrid
            items={shown}
            limit={limit}
            onEndReached={more}
            renderItem={renderCard}
            itemKey={(a) => a.id || a.name}
            loadingMoreText={t('browse.loadingMore')}
          />
        </>
      )}
    </div>
  );
}
