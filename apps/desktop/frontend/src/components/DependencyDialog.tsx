// The dialog that lists an addon's libraries before it is installed.
import { Search, X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type AddonMetadata } from '../api';
import { confirmDependencyDialog, dropDependencyEntry, repointDependencyEntry } from '../lib/dependencyFlow';
import { toast } from '../lib/toast';
import { useAddons, type DependencyEntry } from '../state/addons';
import { Modal } from './Modal';

/** Lets the user point an entry at another catalogue addon. */
function Repoint({ index, onDone }: { index: number; onDone: () => void }) {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<AddonMetadata[] | null>(null);
  const search = async () => {
    const { providers, selectedProvider } = useAddons.getState();
    const provider = providers.find((p) => p.id === selectedProvider) ?? { id: selectedProvider, name: '' };
    try {
      setResults(((await api.SearchAddons(query.trim(), provider)) ?? []).slice(0, 8));
    } catch (e) {
      toast.error(`Search failed: ${errorMessage(e)}`);
    }
  };
  return (
    <div className="repoint">
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          if (query.trim()) void search();
        }}
      >
        <input className="input grow" autoFocus aria-label="Search the catalogue" placeholder="Search the catalogue..." value={query} onChange={(e) => setQuery(e.target.value)} />
        <button className="btn btn-small" aria-label="Search">
          <Search size={14} aria-hidden="true" />
        </button>
      </form>
      {results && results.length === 0 && <p className="muted small">No results found.</p>}
      {results && results.length > 0 && (
        <ul className="plain-list">
          {results.map((m) => (
            <li key={m.id}>
              <button
                className="link-button"
                onClick={() => {
                  repointDependencyEntry(index, m);
                  onDone();
                }}
              >
                {m.name}
              </button>{' '}
              <span className="muted small">
                {m.author} · {m.version}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Entry({ entry, index, droppable }: { entry: DependencyEntry; index: number; droppable: boolean }) {
  const [changing, setChanging] = useState(false);
  return (
    <li className="dep-entry-wrap">
    <div className="dep-entry" data-testid="dependency-entry">
      <div className="grow">
        <div className="addon-name">{entry.metadata.name}</div>
        <div className="muted small">
          {entry.metadata.author && <>by {entry.metadata.author} · </>}
          {entry.metadata.version}
        </div>
        {entry.metadata.description && entry.status === 'available' && !entry.metadata.id && (
          <div className="error-text small">{entry.metadata.description}</div>
        )}
      </div>
      <button className="btn btn-small" onClick={() => setChanging(!changing)}>
        Change
      </button>
      {droppable && (
        <button className="btn btn-small" aria-label={`Remove ${entry.metadata.name}`} onClick={() => dropDependencyEntry(index)}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
    {changing && <Repoint index={index} onDone={() => setChanging(false)} />}
    </li>
  );
}

export function DependencyDialog() {
  const { t } = useTranslation();
  const dialog = useAddons((s) => s.dependencyDialog);
  const close = useAddons((s) => s.closeDependencyDialog);
  if (!dialog.isOpen) return null;
  const indexed = dialog.dependencies.map((entry, index) => ({ entry, index }));
  const missing = indexed.filter((e) => e.entry.status === 'available');
  const satisfied = indexed.filter((e) => e.entry.status === 'installed');
  const confirm = async (withDeps: boolean) => {
    try {
      await confirmDependencyDialog(withDeps);
    } catch (e) {
      toast.error(`Failed to install: ${errorMessage(e)}`);
    }
  };
  const title = dialog.variant === 'missing' ? 'Resolve Missing Dependencies' : 'Dependencies Required';
  const line =
    dialog.variant === 'missing'
      ? 'Unresolved library dependencies were found in your installed addons.'
      : `${dialog.addonName} depends on the following libraries.`;
  return (
    <Modal
      title={title}
      testId="dependency-dialog"
      onClose={close}
      wide
      footer={
        dialog.hasParentAddon ? (
          <>
            <button className="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button className="btn" onClick={() => void confirm(false)}>
              Install Only
            </button>
            <button className="btn btn-primary" onClick={() => void confirm(true)}>
              Install with Dependencies
            </button>
          </>
        ) : (
          <>
            <button className="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button className="btn btn-primary" onClick={() => void confirm(true)}>
              Confirm &amp; Install
            </button>
          </>
        )
      }
    >
      <p>{line}</p>
      {missing.length > 0 && (
        <section>
          <h3 className="section-title">Missing Dependencies (Will be Installed)</h3>
          <ul className="dep-list">
            {missing.map(({ entry, index }) => (
              <Entry key={index} entry={entry} index={index} droppable />
            ))}
          </ul>
        </section>
      )}
      {satisfied.length > 0 && (
        <section>
          <h3 className="section-title">Satisfied Dependencies (Already Installed)</h3>
          <ul className="dep-list">
            {satisfied.map(({ entry, index }) => (
              <Entry key={index} entry={entry} index={index} droppable={false} />
            ))}
          </ul>
        </section>
      )}
    </Modal>
  );
}
