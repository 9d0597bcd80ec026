// Profiles: saved loadouts of the enabled addons (copies of AddOnSettings.txt),
// saved from the current state, applied and deleted after a confirmation.
import { Play, Save, Trash2 } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { errorMessage } from '../api';
import { ConfirmDialog, type ConfirmRequest } from '../components/ConfirmDialog';
import { formatDateTime } from '../lib/format';
import { toast } from '../lib/toast';
import { useProfiles } from '../state/profiles';
import { Empty, ViewHeader } from './common';

export function ProfilesView() {
  const { profiles, loading, error } = useProfiles();
  const [name, setName] = useState('');
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const formTitleId = useId();
  const nameId = useId();
  useEffect(() => {
    void useProfiles.getState().fetch();
  }, []);
  const run = (p: Promise<void>, ok: string) => p.then(() => toast.success(ok)).catch((e) => toast.error(errorMessage(e)));
  const state = useProfiles.getState;
  const trimmed = name.trim();

  const askApply = (id: string, profileName: string) =>
    setConfirm({
      title: `Apply Loadout: ${profileName}`,
      message: 'This will overwrite your current AddOnSettings.txt file. Make sure ESO is completely closed before proceeding!',
      confirmLabel: 'Apply Loadout',
      onConfirm: () => void run(state().apply(id), 'Profile applied! Make sure to reload UI or restart the game.'),
    });
  const askDelete = (id: string, profileName: string) =>
    setConfirm({
      title: `Delete Profile: ${profileName}`,
      message: 'Are you sure you want to delete this profile? This cannot be undone.',
      confirmLabel: 'Delete',
      danger: true,
      onConfirm: () => void run(state().remove(id), 'Profile deleted'),
    });

  return (
    <div className="view">
      <ViewHeader title="Addon Profiles" line="Save your currently active addons as a loadout and easily switch between them." />
      <p className="note small">
        The game writes its AddOnSettings.txt when you log out or type /reloadui, so it would overwrite an applied profile.
        Close the game completely before you apply one.
      </p>
      <form
        className="card profile-form"
        aria-labelledby={formTitleId}
        onSubmit={(e) => {
          e.preventDefault();
          if (!trimmed) return;
          void run(state().save(trimmed), 'Profile saved successfully!');
          setName('');
        }}
      >
        <h3 className="section-title" id={formTitleId}>
          Save Current Addons as New Profile
        </h3>
        <div className="row">
          <label htmlFor={nameId} className="sr-only">
            Profile name
          </label>
          <input
            id={nameId}
            className="input grow"
            value={name}
            maxLength={100}
            onChange={(e) => setName(e.target.value)}
            placeholder="e.g. Raid night"
          />
          <button type="submit" className="btn btn-primary" disabled={!trimmed || loading}>
            <Save size={14} aria-hidden="true" /> Save Profile
          </button>
        </div>
      </form>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {profiles.length === 0 ? (
        <Empty title={loading ? 'Loading...' : 'No Profiles Found'} />
      ) : (
        <ul className="card-grid plain-list" aria-label="Profiles">
          {profiles.map((p) => (
            <li className="card profile-card" key={p.id} data-testid="profile-card">
              <div className="addon-name">{p.name}</div>
              <div className="muted small">Created {formatDateTime(p.created_at)}</div>
              <div className="row">
                <button
                  className="btn btn-primary btn-small"
                  aria-label={`Apply Loadout ${p.name}`}
                  disabled={loading}
                  onClick={() => askApply(p.id, p.name)}
                >
                  <Play size={13} aria-hidden="true" /> Apply Loadout
                </button>
                <button
                  className="btn btn-small"
                  aria-label={`Delete ${p.name}`}
                  disabled={loading}
                  onClick={() => askDelete(p.id, p.name)}
                >
                  <Trash2 size={13} aria-hidden="true" /> Delete
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
    </div>
  );
}
