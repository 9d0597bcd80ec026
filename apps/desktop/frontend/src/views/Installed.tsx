// My Addons: the installed addons with their updates.
import { RefreshCw, Search } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { errorMessage } from '../api';
import { AddonCard } from '../components/AddonCard';
import { openDependencyDialogFor } from '../lib/dependencyFlow';
import { folderName, missingDependencies } from '../lib/installedNames';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Empty, ViewHeader } from './common';

export function InstalledView() {
  const installed = useAddons((s) => s.installed);
  const updates = useAddons((s) => s.updates);
  const scanning = useAddons((s) => s.isScanningUpdates);
  const error = useAddons((s) => s.error);
  const [filter, setFilter] = useState('');

  useEffect(() => {
    const s = useAddons.getState();
    void s.fetchInstalled();
    void s.fetchDependencyGraph();
  }, []);

  const missing = useMemo(() => missingDependencies(installed), [installed]);
  const shown = useMemo(() => {
    const q = filter.trim().toLowerCase();
    const list = q
      ? installed.filter((a) =>
          [a.metadata.name, a.metadata.author, folderName(a.installed_path)].some((v) => (v ?? '').toLowerCase().includes(q)),
        )
      : installed;
    return [...list].sort((a, b) => (a.metadata.name || '').localeCompare(b.metadata.name || ''));
  }, [installed, filter]);

  const install = (id: string) =>
    useAddons
      .getState()
      .install(id)
      .catch((e) => toast.error(`Failed to install: ${errorMessage(e)}`));

  return (
    <div className="view">
      <ViewHeader
        title="My Addons"
        line="Manage your currently installed ESO addons."
        actions={
          <>
            <button className="btn" disabled={scanning} onClick={() => void useAddons.getState().checkUpdates(true)}>
              <RefreshCw size={14} className={scanning ? 'spin' : ''} aria-hidden="true" /> Check Updates
            </button>
            <button className="btn btn-primary" disabled={updates.length === 0} onClick={() => void useAddons.getState().updateAll()}>
              Update All{updates.length > 0 ? ` (${updates.length})` : ''}
            </button>
            {missing.length > 0 && (
              <button className="btn" onClick={() => void openDependencyDialogFor(missing, 'missing')}>
                Resolve Missing Dependencies ({missing.length})
              </button>
            )}
          </>
        }
      />
      {error && <p className="error-text" role="alert">{error}</p>}
      <div className="toolbar">
        <label className="search">
          <Search size={14} aria-hidden="true" />
          <input placeholder="Search installed addons..." value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
      </div>
      {installed.length === 0 ? (
        <Empty title="No Addons Installed" line="Head over to the Browse tab to install addons." />
      ) : shown.length === 0 ? (
        <Empty title="No Addons Found" />
      ) : (
        <div className="card-grid">
          {shown.map((addon) => {
            const update = updates.find((u) => u.id === addon.metadata.id);
            return (
              <AddonCard
                key={addon.installed_path || addon.metadata.id}
                addon={addon}
                update={update}
                onUpdate={update ? () => void install(addon.metadata.id) : undefined}
                onRemove={addon.metadata.id ? () => void useAddons.getState().remove([addon.metadata.id], false) : undefined}
                onOpen={() => useAddons.getState().openDetails(addon)}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}
