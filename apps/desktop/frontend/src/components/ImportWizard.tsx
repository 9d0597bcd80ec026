// The import wizard: addons of a shared list or an addon-list file, chosen and queued.
import { useEffect, useState } from 'react';
import { errorMessage } from '../api';
import { toast } from '../lib/toast';
import { useAddons } from '../state/addons';
import { Modal } from './Modal';
import { StatusBadge } from './AddonCard';

export function ImportWizard() {
  const addons = useAddons((s) => s.importWizardAddons);
  const [chosen, setChosen] = useState<Set<string>>(new Set());

  useEffect(() => {
    setChosen(new Set((addons ?? []).filter((a) => a.status === 'available').map((a) => a.metadata.id)));
  }, [addons]);

  if (!addons) return null;
  const close = () => useAddons.getState().closeImportWizard();
  const install = async () => {
    try {
      await useAddons.getState().queueImportSelected([...chosen]);
      toast.success(`Queued ${chosen.size} ${chosen.size === 1 ? 'addon' : 'addons'} for installation.`);
      close();
    } catch (e) {
      toast.error(`Failed to queue the import: ${errorMessage(e)}`);
    }
  };
  return (
    <Modal
      title="Import Addons"
      testId="import-wizard"
      wide
      onClose={close}
      footer={
        <>
          <button className="btn" onClick={close}>
            Cancel
          </button>
          <button className="btn btn-primary" disabled={chosen.size === 0} onClick={() => void install()}>
            Install Selected ({chosen.size})
          </button>
        </>
      }
    >
      <ul className="import-list">
        {addons.map((addon) => {
          const id = addon.metadata.id;
          const installed = addon.status !== 'available';
          return (
            <li key={id} className="import-row">
              <label>
                <input
                  type="checkbox"
                  disabled={installed}
                  checked={chosen.has(id)}
                  onChange={(e) => {
                    const next = new Set(chosen);
                    if (e.target.checked) next.add(id);
                    else next.delete(id);
                    setChosen(next);
                  }}
                />
                <span className="addon-name">{addon.metadata.name || id}</span>
                {addon.metadata.author && <span className="muted"> by {addon.metadata.author}</span>}
              </label>
              <StatusBadge status={addon.status} />
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
