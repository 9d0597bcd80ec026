// The dialog that lists an addon's libraries before it is installed.
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { errorMessage } from '../api';
import { confirmDependencyDialog, dropDependencyEntry } from '../lib/dependencyFlow';
import { toast } from '../lib/toast';
import { useAddons, type DependencyEntry } from '../state/addons';
import { Modal } from './Modal';

function Entry({ entry, index, droppable }: { entry: DependencyEntry; index: number; droppable: boolean }) {
  return (
    <li className="dep-entry" data-testid="dependency-entry">
      <div>
        <div className="addon-name">{entry.metadata.name}</div>
        <div className="muted small">
          {entry.metadata.author && <>by {entry.metadata.author} · </>}
          {entry.metadata.version}
        </div>
        {entry.metadata.description && entry.status === 'available' && !entry.metadata.id && (
          <div className="error-text small">{entry.metadata.description}</div>
        )}
      </div>
      {droppable && (
        <button className="btn btn-small" aria-label={`Remove ${entry.metadata.name}`} onClick={() => dropDependencyEntry(index)}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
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
