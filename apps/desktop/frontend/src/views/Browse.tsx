// Browse: the catalogues by category or search, and a direct install by link or id.
import { Search } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorMessage, type AddonMetadata } from '../api';
import { AddonCard } from '../components/AddonCard';
import { startInstallFlow } from '../lib/dependencyFlow';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Empty, ViewHeader } from './common';

export function BrowseView() {
  const providers = useAddons((s) => s.providers);
  const selected = useAddons((s) => s.selectedProvider);
  const categories = useAddons((s) => s.categories);
  const browsed = useAddons((s) => s.browsedAddons);
  const catalog = useAddons((s) => s.catalog);
  const installed = useAddons((s) => s.installed);
  const loading = useAddons((s) => s.isLoading);
  const error = useAddons((s) => s.error);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('');
  const [searched, setSearched] = useState(false);
  const [direct, setDirect] = useState('');

  useEffect(() => {
    void (async () => {
      const s = useAddons.getState();
      if (s.providers.length === 0) await s.fetchProviders();
      await useAddons.getState().fetchCategories();
      await useAddons.getState().browse('');
    })();
  }, [selected]);

  const install = (id: string, fromUrl: boolean) =>
    startInstallFlow(id, fromUrl).catch((e) => toast.error(`Failed to install: ${errorMessage(e)}`));
  const list: AddonMetadata[] = searched ? catalog : browsed;
  const installedIds = new Set(installed.map((a) => a.metadata.id));

  return (
    <div className="view">
      <ViewHeader title="Browse Addons" line="Find and install addons from ESOUI and the Velkor registry." />
      <div className="toolbar">
        {providers.length > 1 && (
          <select aria-label="Catalogue" value={selected} onChange={(e) => useAddons.getState().selectProvider(e.target.value)}>
            {providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name || p.id}
              </option>
            ))}
          </select>
        )}
        <select
          aria-label="Category"
          value={category}
          onChange={(e) => {
            setCategory(e.target.value);
            setSearched(false);
            void useAddons.getState().browse(e.target.value);
          }}
        >
          <option value="">All Categories</option>
          {categories.map((c) => (
            <option key={c.id} value={c.name}>
              {c.name}
            </option>
          ))}
        </select>
        <form
          className="search"
          onSubmit={(e) => {
            e.preventDefault();
            setSearched(query.trim() !== '');
            if (query.trim()) void useAddons.getState().search(query.trim());
          }}
        >
          <Search size={14} aria-hidden="true" />
          <input placeholder="Search addons..." value={query} onChange={(e) => setQuery(e.target.value)} />
        </form>
      </div>
      {error && <p className="error-text" role="alert">{error}</p>}
      <div className="card direct-install">
        <h3 className="section-title">Direct Install via URL or ID</h3>
        <div className="row">
          <input className="input grow" aria-label="ESOUI URL or addon ID" placeholder="https://www.esoui.com/downloads/info7-LibAddonMenu.html or 7" value={direct} onChange={(e) => setDirect(e.target.value)} />
          <button className="btn btn-primary" disabled={!direct.trim()} onClick={() => void install(direct.trim(), true)}>
            Download &amp; Install
          </button>
        </div>
      </div>
      {loading && list.length === 0 ? (
        <p className="muted">Loading addons...</p>
      ) : list.length === 0 ? (
        <Empty title="No addons found" />
      ) : (
        <div className="card-grid">
          {list.slice(0, 60).map((meta) => (
            <AddonCard
              key={meta.id}
              addon={{ metadata: meta, status: installedIds.has(meta.id) ? 'installed' : 'available', installed_path: '', is_enabled: false }}
              onInstall={installedIds.has(meta.id) ? undefined : () => void install(meta.id, false)}
              onOpen={() => useAddons.getState().openDetails({ metadata: meta, status: 'available', installed_path: '', is_enabled: false })}
            />
          ))}
        </div>
      )}
    </div>
  );
}
