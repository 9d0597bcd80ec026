// The dialog that lists an addon's libraries before it is installed.
import { Search, X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { api, errorMessage, type AddonMetadata } from '../api';
import { GameText, stripGameText } from '../lib/gameText';
import { confirmDependencyDialog, dropDependencyEntry, repointDependencyEntry } from '../lib/dependencyFlow';
import { toast } from '../lib/toast';
import { useAddons, type DependencyEntry } from '../state/addons';
import { Modal } from './Modal';

// The placeholder texts of entries the catalogue did not answer for come from the dependency flow in English.
function placeholderText(text: string, t: (key: string) => string): string {
  const keys: Record<string, string> = {
    'N/A': 'deps.na',
    Installed: 'badge.installed',
    'Dependency not found in catalog.': 'deps.notFound',
    'Failed to search dependency.': 'deps.searchFailed',
  };
  return keys[text] ? t(keys[text] as string) : text;
}

/** Lets the user point an entry at another catalogue addon. */
function Repoint({ index, onDone }: { index: number; onDone: () => void }) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<AddonMetadata[] | null>(null);
  const search = async () => {
    const { providers, selectedProvider } = useAddons.getState();
    const provider = providers.find((p) => p.id === selectedProvider) ?? { id: selectedProvider, name: '' };
    try {
      setResults(((await api.SearchAddons(query.trim(), provider)) ?? []).slice(0, 8));
    } catch (e) {
      toast.error(`${t('card.searchFailed')}${errorMessage(e)}`);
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
        <input className="input grow" autoFocus aria-label={t('deps.searchCatalogue')} placeholder={t('deps.searchPlaceholder')} value={query} onChange={(e) => setQuery(e.target.value)} />
        <button className="btn btn-small" aria-label={t('common.search')}>
          <Search size={14} aria-hidden="true" />
        </button>
      </form>
      {results && results.length === 0 && <p className="muted small">{t('deps.noResults')}</p>}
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
                <GameText text={m.name} />
              </button>{' '}
              <span className="muted small">
                <GameText text={m.author} /> · {m.version}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Entry({ entry, index, droppable }: { entry: DependencyEntry; index: number; droppable: boolean }) {
  const { t } = useTranslation();
  const [changing, setChanging] = useState(false);
  return (
    <li className="dep-entry-wrap">
    <div className="dep-entry" data-testid="dependency-entry">
      <div className="grow">
        <div className="addon-name">
          <GameText text={entry.metadata.name} />
        </div>
        <div className="muted small">
          {entry.metadata.author && (
            <>
              {t('card.by')} <GameText text={entry.metadata.author} /> ·{' '}
            </>
          )}
          {placeholderText(entry.metadata.version, t)}
        </div>
        {entry.metadata.description && entry.status === 'available' && !entry.metadata.id && (
          <div className="error-text small">{placeholderText(entry.metadata.description, t)}</div>
        )}
      </div>
      <button className="btn btn-small" onClick={() => setChanging(!changing)}>
        {t('deps.change')}
      </button>
      {droppable && (
        <button
          className="btn btn-small"
          aria-label={t('deps.removeNamed', { name: stripGameText(entry.metadata.name) })}
          onClick={() => dropDependencyEntry(index)}
        >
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
      toast.error(`${t('deps.installFailed')}${errorMessage(e)}`);
    }
  };
  // The one-library variant installs that library itself: it has no parent whose libraries these are.
  const title = t(dialog.variant === 'missing' ? 'deps.missingTitle' : dialog.variant === 'single' ? 'deps.singleTitle' : 'deps.title');
  const line =
    dialog.variant === 'missing'
      ? t('deps.missingLine')
      : dialog.variant === 'single'
        ? t('deps.singleLine', { name: stripGameText(dialog.addonName) })
        : t('deps.line', { name: stripGameText(dialog.addonName) });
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
              {t('deps.installOnly')}
            </button>
            <button className="btn btn-primary" onClick={() => void confirm(true)}>
              {t('deps.installWith')}
            </button>
          </>
        ) : (
          <>
            <button className="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button className="btn btn-primary" onClick={() => void confirm(true)}>
              {t('deps.confirm')}
            </button>
          </>
        )
      }
    >
      <p>{line}</p>
      {missing.length > 0 && (
        <section>
          <h3 className="section-title">{t(dialog.variant === 'single' ? 'deps.willInstall' : 'deps.missingSection')}</h3>
          <ul className="dep-list">
            {missing.map(({ entry, index }) => (
              <Entry key={index} entry={entry} index={index} droppable />
            ))}
          </ul>
        </section>
      )}
      {satisfied.length > 0 && (
        <section>
          <h3 className="section-title">{t(dialog.variant === 'single' ? 'deps.alreadyInstalled' : 'deps.satisfiedSection')}</h3>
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
