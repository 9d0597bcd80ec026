// The side panel with one addon's details; shown for the addon in `activeAddonDetails`.
import { ChevronLeft, ChevronRight, Copy, ExternalLink, Link2, Search, User, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { GameText, stripGameText } from '../lib/gameText';
import { api, errorMessage, type Addon, type AddonMetadata, type AddonScreenshot, type LoadMetrics } from '../api';
import { isSafeExternalUrl, openExternal } from '../bridge';
import { sameVersion, splitChangelog } from '../lib/changelog';
import { formatBytes, formatLoadMs } from '../lib/format';
import { buildInstalledNameSet, folderName, isDependencySatisfied } from '../lib/installedNames';
import { navigate } from '../lib/router';
import { toast } from '../lib/toast';
import { PinMark, PinToggle, PreviousVersions } from './HistoryControls';
import { useAddons } from '../state/addons';
import { useInstalledFilters } from '../state/installedFilters';
import { RichText } from './RichText';
import './addons.css';

/** The catalogue an addon id belongs to: registry ids carry "velkor:". */
export function providerOf(id: string): string {
  return id.startsWith('velkor:') ? 'velkor' : 'esoui';
}

async function share(id: string, which: 'web' | 'uri'): Promise<void> {
  let links;
  try {
    links = await api.GetAddonShareLinks(id);
  } catch (e) {
    toast.error(`${i18n.t('detail.shareLinkFailed')}${errorMessage(e)}`);
    return;
  }
  try {
    await navigator.clipboard.writeText(which === 'web' ? links.web : links.uri);
    toast.success(i18n.t(which === 'web' ? 'detail.linkCopied' : 'detail.uriCopied'));
  } catch (e) {
    toast.error(`${i18n.t('installed.shareFailed')}${errorMessage(e)}`);
  }
}

/** Pictures are shown only from web addresses or inline images, never from other schemes. */
function safeImage(url: string | undefined): string | null {
  if (!url) return null;
  if (isSafeExternalUrl(url) || /^data:image\/(png|jpeg|gif|webp);/i.test(url)) return url;
  return null;
}

function ScreenshotViewer({
  shots,
  index,
  onIndex,
  onClose,
}: {
  shots: AddonScreenshot[];
  index: number;
  onIndex: (i: number) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const shot = shots[index];
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => closeRef.current?.focus(), []);
  if (!shot) return null;
  const src = safeImage(shot.url) ?? safeImage(shot.thumbnail_url);
  const step = (d: number) => onIndex((index + d + shots.length) % shots.length);
  return createPortal(
    <div className="dp-viewer" role="dialog" aria-modal="true" aria-label={t('detail.viewer')} data-testid="screenshot-viewer" onClick={onClose}>
      {src && <img src={src} alt={shot.title || t('detail.screenshotN', { n: index + 1 })} onClick={(e) => e.stopPropagation()} />}
      <div className="dp-viewer-bar" onClick={(e) => e.stopPropagation()}>
        <button className="btn btn-small" aria-label={t('detail.previous')} onClick={() => step(-1)} disabled={shots.length < 2}>
          <ChevronLeft size={16} aria-hidden="true" />
        </button>
        <span data-testid="screenshot-position">
          {index + 1} / {shots.length}
          {shot.title ? ` · ${shot.title}` : ''}
        </span>
        <button className="btn btn-small" aria-label={t('detail.next')} onClick={() => step(1)} disabled={shots.length < 2}>
          <ChevronRight size={16} aria-hidden="true" />
        </button>
        <button ref={closeRef} className="btn btn-small" aria-label={t('detail.closeViewer')} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>,
    document.body,
  );
}

function Changelog({ text, installedVersion, offeredVersion }: { text: string; installedVersion: string; offeredVersion: string }) {
  const { t } = useTranslation();
  const sections = useMemo(() => splitChangelog(text), [text]);
  const [chosen, setChosen] = useState('all');
  if (sections.length === 0) return null;
  const marks = (version: string) => ({
    installed: version !== '' && sameVersion(version, installedVersion),
    offered: version !== '' && sameVersion(version, offeredVersion) && !sameVersion(version, installedVersion),
  });
  const shown = chosen === 'all' ? sections : sections.filter((_, i) => String(i) === chosen);
  return (
    <section className="dp-section" data-testid="changelog">
      <div className="dp-changelog-head">
        <h3 className="section-title">{t('detail.changelog')}</h3>
        {sections.length > 1 && (
          <select aria-label={t('detail.changelogVersion')} value={chosen} onChange={(e) => setChosen(e.target.value)}>
            <option value="all">{t('detail.allVersions')}</option>
            {sections.map((s, i) => {
              const m = marks(s.version);
              return (
                <option key={i} value={String(i)}>
                  {s.title}
                  {m.installed ? ` (${t('badge.installed')})` : m.offered ? ` (${t('detail.available')})` : ''}
                </option>
              );
            })}
          </select>
        )}
      </div>
      {shown.map((s) => {
        const m = marks(s.version);
        return (
          <div key={`${s.title}-${s.version}`} className="dp-changelog-section" data-version={s.version || undefined}>
            <div className="dp-version">
              <span>{s.title}</span>
              {m.installed && <span className="dp-mark">{t('badge.installed')}</span>}
              {m.offered && <span className="dp-mark offered">{t('detail.available')}</span>}
            </div>
            <RichText text={s.body} className="dp-version-body" />
          </div>
        );
      })}
    </section>
  );
}

function Metrics({ metrics }: { metrics: LoadMetrics }) {
  const { t } = useTranslation();
  return (
    <section className="dp-section" data-testid="load-metrics">
      <h3 className="section-title">{t('performance.loadImpact')}</h3>
      <dl className="dp-metrics">
        <dt>{t('performance.measuredLoad')}</dt>
        <dd>{formatLoadMs(metrics.measured_load_ms)}</dd>
        <dt>{t('detail.impact')}</dt>
        <dd>
          {metrics.impact_level} ({metrics.impact_score})
        </dd>
        <dt>{t('detail.folderSize')}</dt>
        <dd>{formatBytes(metrics.folder_size_bytes)}</dd>
        <dt>SavedVariables</dt>
        <dd>{formatBytes(metrics.sv_size_bytes)}</dd>
        <dt>{t('performance.luaFiles')}</dt>
        <dd>{metrics.lua_file_count}</dd>
      </dl>
    </section>
  );
}

/** Shows the addons of My Addons that declare this dependency. */
function showDependents(name: string): void {
  useInstalledFilters.getState().setFilters({ query: `depends:${name}`, category: '', author: '' });
  useAddons.getState().openDetails(null);
  navigate('installed');
}

function useDetails(addon: Addon | null): { details: AddonMetadata | null; changelog: string; error: string | null } {
  const [details, setDetails] = useState<AddonMetadata | null>(null);
  const [changelog, setChangelog] = useState('');
  const [error, setError] = useState<string | null>(null);
  const id = addon?.metadata.id ?? '';
  useEffect(() => {
    setDetails(null);
    setError(null);
    setChangelog('');
    if (!id) return;
    let live = true;
    useAddons
      .getState()
      .fetchDetails(id)
      .then(async (d) => {
        if (!live) return;
        setDetails(d);
        if (d.changelog) {
          setChangelog(d.changelog);
          return;
        }
        const text = await api.GetChangeLog(id).catch(() => '');
        if (live) setChangelog(text ?? '');
      })
      .catch((e) => live && setError(errorMessage(e)));
    return () => {
      live = false;
    };
  }, [id]);
  return { details, changelog, error };
}

export function AddonDetailPanel() {
  const { t } = useTranslation();
  const addon = useAddons((s) => s.activeAddonDetails);
  const installed = useAddons((s) => s.installed);
  const updates = useAddons((s) => s.updates);
  const graph = useAddons((s) => s.dependencyGraph);
  const close = () => useAddons.getState().openDetails(null);
  const { details, changelog, error } = useDetails(addon);
  const [viewer, setViewer] = useState<number | null>(null);
  const [metrics, setMetrics] = useState<LoadMetrics | null>(null);
  const panelRef = useRef<HTMLElement>(null);
  const folder = folderName(addon?.installed_path ?? '');
  const isInstalled = !!addon?.installed_path;
  const meta = details ?? addon?.metadata;
  const shots = (meta?.screenshots ?? []).filter((s) => safeImage(s.thumbnail_url) || safeImage(s.url));

  useEffect(() => {
    setViewer(null);
    setMetrics(addon?.load_metrics ?? null);
    if (!addon?.installed_path || addon.load_metrics) return;
    let live = true;
    api
      .AnalyzeLoadImpact()
      .then((all) => live && setMetrics(all?.[folder] ?? null))
      .catch(() => {
        // The figures are a bonus; the panel works without them.
      });
    return () => {
      live = false;
    };
  }, [addon, folder]);

  useEffect(() => {
    if (addon) panelRef.current?.focus();
  }, [addon?.installed_path, addon?.metadata.id]);

  useEffect(() => {
    if (!addon) return;
    const onKey = (e: KeyboardEvent) => {
      // An open dialog has the keys to itself.
      if (document.querySelector('.modal-backdrop')) return;
      if (viewer !== null) {
        if (e.key === 'Escape') setViewer(null);
        else if (e.key === 'ArrowRight') setViewer((viewer + 1) % shots.length);
        else if (e.key === 'ArrowLeft') setViewer((viewer - 1 + shots.length) % shots.length);
        else return;
        e.preventDefault();
        return;
      }
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [addon, viewer, shots.length]);

  if (!addon || !meta) return null;
  const names = buildInstalledNameSet(installed);
  const installedRecord = installed.find((a) => (folder && folderName(a.installed_path) === folder) || (meta.id && a.metadata.id === meta.id));
  const installedVersion = isInstalled ? addon.metadata.version : installedRecord?.metadata.version ?? '';
  const offered = updates.find((u) => u.id === meta.id)?.version ?? (installedRecord ? '' : meta.version);
  const requiredBy = (isInstalled ? graph?.nodes?.[folder]?.dependent_dirs : null) ?? [];
  const dependencies = meta.dependencies ?? [];
  const managed = isInstalled && addon.status !== 'Unmanaged' && !!addon.metadata.id;
  return (
    <aside className="detail-panel" data-testid="detail-panel" aria-label={t('detail.label')} tabIndex={-1} ref={panelRef}>
      <div className="detail-head">
        <h2>
          <GameText text={meta.name || addon.manifest_name || folder} />
        </h2>
        <button className="btn btn-small" aria-label={t('common.close')} onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="detail-facts">
        {meta.author && (
          <button
            className="link-button"
            aria-label={t('detail.showAuthor', { name: stripGameText(meta.author) })}
            onClick={() => useAddons.getState().openAuthorDialog(meta.author, providerOf(meta.id))}
          >
            <User size={13} aria-hidden="true" /> <GameText text={meta.author} />
          </button>
        )}
        <span>{t('detail.version', { version: (isInstalled ? addon.metadata.version : meta.version) || '-' })}</span>
        {meta.category && <span>{meta.category}</span>}
        {!!meta.last_updated && <span>{t('wizard.updated', { date: new Date(meta.last_updated).toLocaleDateString() })}</span>}
        {isInstalled && <span data-testid="management-state">{managed ? t('detail.managed') : t('detail.unmanaged')}</span>}
      </div>
      {error && <p className="error-text">{error}</p>}
      <RichText text={meta.description} className="detail-description" />

      {shots.length > 0 && (
        <section className="dp-section">
          <h3 className="section-title">{t('detail.screenshots')}</h3>
          <div className="dp-shots">
            {shots.map((s, i) => (
              <button key={`${s.url}-${i}`} className="dp-thumb" aria-label={t('detail.screenshotN', { n: i + 1 })} onClick={() => setViewer(i)}>
                <img src={(safeImage(s.thumbnail_url) ?? safeImage(s.url)) as string} alt={s.title || ''} loading="lazy" />
              </button>
            ))}
          </div>
        </section>
      )}

      {dependencies.length > 0 && (
        <section className="dp-section">
          <h3 className="section-title">{t('detail.dependencies')}</h3>
          <ul className="plain-list dp-deps">
            {dependencies.map((dep) => (
              <li key={dep}>
                <span className="dp-dep-name">{dep}</span>
                {!isDependencySatisfied(names, dep) && <span className="badge badge-MissingDependency">{t('detail.missing')}</span>}
                <button
                  className="btn btn-small"
                  aria-label={t('detail.findDependents', { name: dep })}
                  title={t('detail.findDependentsHint')}
                  onClick={() => showDependents(dep)}>
                  <Search size={13} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      {requiredBy.length > 0 && (
        <section className="dp-section" data-testid="required-by">
          <h3 className="section-title">{t('detail.requiredBy')}</h3>
          <ul className="plain-list dp-deps">
            {requiredBy.map((dir) => (
              <li key={dir}>
                <span className="dp-dep-name">{dir}</span>
              </li>
            ))}
          </ul>
        </section>
      )}

      {isInstalled && metrics && <Metrics metrics={metrics} />}

      {isInstalled && (
        <div className="row">
          <PinMark addon={addon} />
          <PinToggle addon={addon} name={meta.name || folder} withLabel />
        </div>
      )}
      {managed && <PreviousVersions addon={addon} />}

      {/* Another addon starts again at "All Versions". */}
      <Changelog key={meta.id || folder} text={changelog} installedVersion={installedVersion} offeredVersion={offered} />

      <div className="row dp-actions">
        {isSafeExternalUrl(meta.url) && (
          <button className="btn btn-small" onClick={() => openExternal(meta.url)}>
            <ExternalLink size={14} aria-hidden="true" /> {t('detail.openPage')}
          </button>
        )}
        {meta.id && (
          <>
            <button className="btn btn-small" onClick={() => void share(meta.id, 'web')}>
              <Link2 size={14} aria-hidden="true" /> {t('detail.share')}
            </button>
            <button className="btn btn-small" onClick={() => void share(meta.id, 'uri')}>
              <Copy size={14} aria-hidden="true" /> {t('detail.copyUri')}
            </button>
          </>
        )}
      </div>
      {viewer !== null && <ScreenshotViewer shots={shots} index={viewer} onIndex={setViewer} onClose={() => setViewer(null)} />}
    </aside>
  );
}
