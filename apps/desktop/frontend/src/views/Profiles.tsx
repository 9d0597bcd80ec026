// Profiles: saved loadouts of enabled addons.
import { useEffect, useState } from 'react';
import { errorMessage } from '../api';
import { toast } from '../lib/toast';
import { useProfiles } from '../state/profiles';
import { Empty, ViewHeader } from './common';

export function ProfilesView() {
  const { profiles, loading, error } = useProfiles();
  const [name, setName] = useState('');
  useEffect(() => {
    void useProfiles.getState().fetch();
  }, []);
  const run = (p: Promise<void>, ok: string) => p.then(() => toast.success(ok)).catch((e) => toast.error(errorMessage(e)));
  return (
    <div className="view">
      <ViewHeader title="Addon Profiles" line="Save your currently active addons as a loadout and easily switch between them." />
      <p className="note small">
        The game writes its AddOnSettings.txt when you log out or type /reloadui. Close the game completely before you apply a
        profile, or it will overwrite the change.
      </p>
      <form
        className="card row"
        onSubmit={(e) => {
          e.preventDefault();
          if (!name.trim()) return;
          void run(useProfiles.getState().save(name.trim()), 'Profile saved successfully!');
          setName('');
        }}
      >
        <h3 className="section-title">Save Current Addons as New Profile</h3>
        <input className="input grow" aria-label="Profile name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Raid night" />
        <button className="btn btn-primary" disabled={!name.trim() || loading}>
          Save
        </button>
      </form>
      {error && <p className="error-text">{error}</p>}
      {profiles.length === 0 ? (
        <Empty title="No Profiles Found" />
      ) : (
        <div className="card-grid">
          {profiles.map((p) => (
            <div className="card" key={p.id}>
              <div className="addon-name">{p.name}</div>
              <div className="muted small">Created {new Date(p.created_at).toLocaleString()}</div>
              <div className="row">
                <button
                  className="btn btn-primary btn-small"
                  onClick={() => {
                    if (window.confirm('This will overwrite your current AddOnSettings.txt file. Make sure ESO is completely closed before proceeding!'))
                      void run(useProfiles.getState().apply(p.id), 'Profile applied! Make sure to reload UI or restart the game.');
                  }}
                >
                  Apply Loadout
                </button>
                <button
                  className="btn btn-small"
                  onClick={() => {
                    if (window.confirm('Are you sure you want to delete this profile? This cannot be undone.'))
                      void run(useProfiles.getState().remove(p.id), 'Profile deleted');
                  }}
                >
                  Delete
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
