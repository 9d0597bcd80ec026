// One addon as a card: used by My Addons, Browse, the author dialog and the dependency dialog.
import { ArrowRight, Download, RefreshCw, Trash2 } from 'lucide-react';
import type { Addon, AddonMetadata } from '../api';
import { addonTaskState } from '../lib/taskProgress';
import { folderName } from '../lib/installedNames';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import { plainText } from './RichText';

const BADGES: Record<string, string> = {
  installed: 'Installed',
  update_ready: 'Update Available',
  available: 'Not Installed',
  upgrading: 'Upgrading',
  queued: 'Queued',
  Unmanaged: 'Unmanaged',
  Conflict: 'Conflict',
  MissingDependency: 'Missing Dependency',
};

export function StatusBadge({ status }: { status: string }) {
  return <span className={`badge badge-${status}`}>{BADGES[status] ?? status}</span>;
}

export function AddonCard({
  addon,
  update,
  onInstall,
  onUpdate,
  onRemove,
  onOpen,
}: {
  addon: Addon;
  update?: AddonMetadata;
  onInstall?: () => void;
  onUpdate?: () => void;
  onRemove?: () => void;
  onOpen?: () => void;
}) {
  const tasks = useQueue((s) => s.tasks);
  const installing = useAddons((s) => !!s.isInstalling[addon.metadata.id]);
  const upgrading = useAddons((s) => !!s.upgradingAddons[addon.metadata.id]);
  const folder = folderName(addon.installed_path);
  const taskState = addonTaskState(tasks, addon.metadata.id, folder);
  const status = upgrading || taskState === 'upgrading' ? 'upgrading' : taskState === 'queued' ? 'queued' : update ? 'update_ready' : addon.status;
  const meta = addon.metadata;
  const busy = installing || taskState !== null;
  return (
    <div
      className="card addon-card"
      data-testid="addon-card"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen?.();
      }}
    >
      <div className="addon-card-head">
        <div className="addon-card-title">
          <span className="addon-name">{meta.name || folder}</span>
          <StatusBadge status={status} />
        </div>
        <div className="addon-meta">
          {meta.author && <span>by {meta.author}</span>}
          <span className="addon-version">
            {meta.version}
            {update && (
              <>
                {' '}
                <ArrowRight size={12} aria-hidden="true" /> {update.version}
              </>
            )}
          </span>
        </div>
      </div>
      {meta.description && <p className="addon-description">{plainText(meta.description)}</p>}
      <div className="addon-actions" onClick={(e) => e.stopPropagation()}>
        {onInstall && (
          <button className="btn btn-primary btn-small" disabled={busy} onClick={onInstall}>
            <Download size={14} aria-hidden="true" /> {busy ? 'Installing...' : 'Install'}
          </button>
        )}
        {onUpdate && update && (
          <button className="btn btn-primary btn-small" disabled={busy} onClick={onUpdate}>
            <RefreshCw size={14} aria-hidden="true" /> Update
          </button>
        )}
        {onRemove && (
          <button className="btn btn-small" disabled={busy} onClick={onRemove} aria-label="Uninstall">
            <Trash2 size={14} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
