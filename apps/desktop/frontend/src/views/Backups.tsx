// Backups: SavedVariables backups with restore and delete.
import { FolderOpen, Plus, RefreshCw } from 'lucide-react';
import { useEffect } from 'react';
import { errorMessage } from '../api';
import { toast } from '../lib/toast';
import { useBackups } from '../state/backups';
import { useSettings } from '../state/settings';
import { Empty, ViewHeader, formatBytes } from './common';

export function BackupsView() {
  const { backups, isLoading, isOperating, error } = useBackups();
  const provider = useSettings((s) => s.config?.cloud_provider);
  useEffect(() => {
    void useBackups.getState().fetch();
  }, []);
  const run = (p: Promise<void>, ok?: string) =>
    p.then(() => ok && toast.success(ok)).catch((e) => toast.error(errorMessage(e)));
  const openLabel = provider === 'gdrive' ? 'Open Google Drive' : provider === 's3' ? 'Open AWS Console' : 'Open Folder';
  return (
    <div className="view">
      <ViewHeader
        title="Data Management"
        line="Backup and restore your ESO SavedVariables (Addon settings & data)."
        actions={
          <>
            <button className="btn" aria-label="Refresh" onClick={() => void useBackups.getState().fetch()}>
              <RefreshCw size={14} aria-hidden="true" />
            </button>
            <button className="btn" onClick={() => void run(useBackups.getState().openFolder())}>
              <FolderOpen size={14} aria-hidden="true" /> {openLabel}
            </button>
            <button className="btn btn-primary" disabled={isOperating} onClick={() => void run(useBackups.getState().create(''), 'Backup task queued successfully!')}>
              <Plus size={14} aria-hidden="true" /> Create Backup
            </button>
          </>
        }
      />
      {error && <p className="error-text">{error}</p>}
      {backups.length === 0 ? (
        <Empty title={isLoading ? 'Loading...' : 'No backups found'} />
      ) : (
        <table className="table">
          <thead>
            <tr>
              <th>Filename</th>
              <th>Date</th>
              <th>Size</th>
              <th>Actions</th>
            </tr>
          </thead>
          <tbody>
            {backups.map((b) => (
              <tr key={b.filename}>
                <td>{b.filename}</td>
                <td>{new Date(b.created_at).toLocaleString()}</td>
                <td>{formatBytes(b.size)}</td>
                <td className="row">
                  <button
                    className="btn btn-small"
                    onClick={() => {
                      if (window.confirm('Restore Backup\n\nWarning: This will overwrite your current SavedVariables. All current addon settings and data will be replaced by the contents of this backup.'))
                        void run(useBackups.getState().restore(b.filename));
                    }}
                  >
                    Restore
                  </button>
                  <button
                    className="btn btn-small"
                    onClick={() => {
                      if (window.confirm(`Are you sure you want to permanently delete the backup "${b.filename}"?`))
                        void run(useBackups.getState().remove(b.filename));
                    }}
                  >
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
