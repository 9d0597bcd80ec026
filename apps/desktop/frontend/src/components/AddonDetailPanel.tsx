// The side panel with one addon's details; shown for the addon in `activeAddonDetails`.
import { Copy, ExternalLink, Link2, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, errorMessage, type AddonMetadata } from '../api';
import { openExternal } from '../bridge';
import { buildInstalledNameSet, isDependencySatisfied } from '../lib/installedNames';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { RichText } from './RichText';

/** The catalogue an addon id belongs to: registry ids carry "velkor:". */
export function providerOf(id: string): string {
  return id.startsWith('velkor:') ? 'velkor' : 'esoui';
}

async function share(id: string, which: 'web' | 'uri'): Promise<void> {
  let links;
  try {
    links = await api.GetAddonShareLinks(id);
  } catch (e) {
    toast.error(`Failed to generate share link: ${errorMessage(e)}`);
    return;
  }
  try {
    await navigator.clipboard.writeText(which === 'web' ? links.web : links.uri);
    toast.success(which === 'web' ? 'Share link copied to clipboard!' : 'velkor:// URI copied to clipboard!');
  } catch (e) {
    toast.error(`Failed to share: ${errorMessage(e)}`);
  }
}

export function AddonDetailPanel() {
  const addon = useAddons((s) => s.activeAddonDetails);
  const installed = useAddons((s) => s.installed);
  const close = () => useAddons.getState().openDetails(null);
  const [details, setDetails] = useState<AddonMetadata | null>(null);
  const [error, setError] = useState<string | null>(null);
  const id = addon?.metadata.id ?? '';

  useEffect(() => {
    setDetails(null);
    setError(null);
    if (!id) return;
    let live = true;
    useAddons
      .getState()
      .fetchDetails(id)
      .then((d) => live && setDetails(d))
      .catch((e) => live && setError(errorMessage(e)));
    return () => {
      live = false;
    };
  }, [id]);

  useEffect(() => {
    if (!addon) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [addon]);

  if (!addon) return null;
  const meta = details ?? addon.metadata;
  const names = buildInstalledNameSet(installed);
  const isInstalled = !!addon.installed_path;
  return (
    <aside className="detail-panel" data-testid="detail-panel" aria-label="Addon details">
      <div className="detail-head">
        <h2>{meta.name}</h2>
        <button className="btn btn-small" aria-label="Close" onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="detail-facts">
        {meta.author && (
          <button className="link-button" onClick={() => useAddons.getState().openAuthorDialog(meta.author, providerOf(meta.id))}>
            by {meta.author}
          </button>
        )}
        <span>Version {meta.version || '-'}</span>
        {meta.category && <span>{meta.category}</span>}
        {!!meta.last_updated && <span>Updated {new Date(meta.last_updated).toLocaleDateString()}</span>}
        {isInstalled && <span>{meta.id ? 'Managed by Velkor' : 'Unmanaged (External)'}</span>}
      </div>
      {error && <p className="error-text">{error}</p>}
      <RichText text={meta.description} className="detail-description" />
      {(meta.dependencies?.length ?? 0) > 0 && (
        <section>
          <h3 className="section-title">Dependencies</h3>
          <ul className="plain-list">
            {(meta.dependencies ?? []).map((dep) => (
              <li key={dep}>
                {dep}{' '}
                {!isDependencySatisfied(names, dep) && <span className="badge badge-MissingDependency">Missing</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {meta.changelog && (
        <section>
          <h3 className="section-title">Change Log</h3>
          <RichText text={meta.changelog} className="detail-changelog" />
        </section>
      )}
      <div className="row">
        {meta.url && (
          <button className="btn btn-small" onClick={() => openExternal(meta.url)}>
            <ExternalLink size={14} aria-hidden="true" /> Open addon page
          </button>
        )}
        {meta.id && (
          <>
            <button className="btn btn-small" onClick={() => void share(meta.id, 'web')}>
              <Link2 size={14} aria-hidden="true" /> Share
            </button>
            <button className="btn btn-small" onClick={() => void share(meta.id, 'uri')}>
              <Copy size={14} aria-hidden="true" /> Copy velkor:// URI
            </button>
          </>
        )}
      </div>
    </aside>
  );
}
