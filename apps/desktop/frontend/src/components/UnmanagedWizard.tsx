// The unmanaged-addon wizard: links hand-installed folders to catalogue
// entries (confident matches all at once, the others one step each) and
// installs missing dependencies that the automatic resolution left open.
import { useEffect, useMemo, useState } from 'react';
import { api, errorMessage, type UnmanagedMatchTask } from '../api';
import { addonCount, formatDateTime } from '../lib/format';
import { withDialog } from '../lib/startup';
import { toast } from '../lib/toast';
import {
  bestMatch,
  candidateOf,
  matchPercent,
  parseDependencyId,
  wizardSteps,
  type WizardStep,
} from '../lib/unmanagedWizard';
import { useAddons } from '../state/addons';
import { useQueue } from '../state/queue';
import { useWizards } from '../state/wizards';
import { Modal } from './Modal';
import './wizards.css';

const ANALYSIS_TASK = 'Analyzing Unmanaged Addons';
const ANALYSIS_DEFAULT = 'Scanning ESOUI for potential matches. This may take a moment.';

function taskKey(task: UnmanagedMatchTask): string {
  return `${task.isMissingDependency ? 'dep' : 'dir'}:${task.folderName}`;
}

function AnalysisProgress() {
  // The newest analysis task is the one this wizard waits for.
  const task = useQueue((s) => [...s.tasks].reverse().find((t) => t.name === ANALYSIS_TASK));
  const failed = task?.status === 'Failed';
  return (
    <div className="wizard-analyzing" data-testid="unmanaged-analyzing">
      {!failed && <span className="spinner" aria-hidden="true" />}
      <p role="status">{task?.progress || ANALYSIS_DEFAULT}</p>
      {failed && <p className="error-text">{task?.error || 'The analysis failed.'}</p>}
    </div>
  );
}

export function UnmanagedWizard() {
  const tasks = useWizards((s) => s.unmanagedTasks);
  const analyzing = useWizards((s) => s.analyzing);
  // Folders linked, installed or skipped in this run of the wizard.
  const [done, setDone] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);

  useEffect(() => setDone(new Set()), [tasks]);

  const open = useMemo(() => (tasks ?? []).filter((t) => !done.has(taskKey(t))), [tasks, done]);
  // The step count stays that of the opened list, so "Step 2 of 3" keeps its meaning while steps are done.
  const allSteps = useMemo(() => wizardSteps(tasks ?? []), [tasks]);
  const steps = useMemo(() => wizardSteps(open), [open]);

  if (tasks === null) return null;
  const close = () => useWizards.getState().closeUnmanaged();
  const finish = (keys: string[]) => {
    const next = new Set(done);
    for (const k of keys) next.add(k);
    setDone(next);
    if ((tasks ?? []).every((t) => next.has(taskKey(t)))) close();
  };
  const step: WizardStep | undefined = steps[0];
  const number = allSteps.length - steps.length + 1;
  const missingDependency = step?.kind === 'task' && !!step.task.isMissingDependency;

  const exportList = async (format: 'json' | 'csv') => {
    try {
      const path = await withDialog({ kind: 'wizardExport', values: { format: format.toUpperCase() } }, (typed) => api.ExportWizardTasks(open, format, typed));
      if (path) toast.success('Exported list successfully!');
    } catch (e) {
      toast.error(`Failed to export list: ${errorMessage(e)}`);
    }
  };

  let title = 'Resolve Unmanaged Addons';
  let body;
  if (analyzing) {
    title = 'Analyzing Addons...';
    body = <AnalysisProgress />;
  } else if (!step) {
    body = (
      <div className="empty wizard-empty">
        <h3>All Caught Up!</h3>
        <p className="muted">No unmanaged addons were found that need resolution.</p>
      </div>
    );
  } else {
    if (missingDependency) title = 'Resolve Missing Dependencies';
    body = (
      <>
        <p className="wizard-step-count muted">
          Step {number} of {allSteps.length}
        </p>
        {step.kind === 'confident' ? (
          <ConfidentStep
            tasks={step.tasks}
            busy={busy}
            setBusy={setBusy}
            onLinked={(keys) => finish(keys)}
            onSkip={() => finish(step.tasks.map(taskKey))}
          />
        ) : (
          <TaskStep
            key={taskKey(step.task)}
            task={step.task}
            busy={busy}
            setBusy={setBusy}
            onDone={() => finish([taskKey(step.task)])}
          />
        )}
      </>
    );
  }

  return (
    <Modal
      title={title}
      testId="unmanaged-wizard"
      wide
      onClose={close}
      footer={
        <>
          {!analyzing && open.length > 0 && (
            <>
              <button className="btn" disabled={busy} onClick={() => void exportList('json')}>
                Export List (JSON)
              </button>
              <button className="btn" disabled={busy} onClick={() => void exportList('csv')}>
                Export List (CSV)
              </button>
            </>
          )}
          <span className="grow" />
          <button className="btn" onClick={close}>
            Close
          </button>
        </>
      }
    >
      {body}
    </Modal>
  );
}

function ConfidentStep({
  tasks,
  busy,
  setBusy,
  onLinked,
  onSkip,
}: {
  tasks: UnmanagedMatchTask[];
  busy: boolean;
  setBusy: (b: boolean) => void;
  onLinked: (keys: string[]) => void;
  onSkip: () => void;
}) {
  const linkAll = async () => {
    setBusy(true);
    const linked: string[] = [];
    // One after the other: each link rewrites a folder's record and announces it.
    for (const task of tasks) {
      const best = bestMatch(task);
      const candidate = candidateOf(best?.addon);
      try {
        await api.LinkUnmanagedAddon(task.folderName, candidate.id);
        linked.push(taskKey(task));
      } catch (e) {
        toast.error(`Failed to link ${task.folderName}: ${errorMessage(e)}`);
      }
    }
    setBusy(false);
    if (linked.length > 0) toast.success(`Successfully linked ${linked.length} confident matches.`);
    onLinked(linked);
  };
  return (
    <section data-testid="confident-step">
      <h3>Confident Matches Found</h3>
      <p className="muted">
        {addonCount(tasks.length)} found with &gt;90% match confidence.
      </p>
      <ul className="plain-list wizard-confident-list">
        {tasks.map((task) => {
          const best = bestMatch(task);
          const c = candidateOf(best?.addon);
          return (
            <li key={taskKey(task)} className="wizard-confident-row">
              <span className="path">{task.folderName}</span>
              <span aria-hidden="true" className="muted">
                →
              </span>
              <span className="addon-name">{c.name}</span>
              <span className="badge badge-installed">Match: {matchPercent(best?.ratio ?? 0)}%</span>
            </li>
          );
        })}
      </ul>
      <div className="row wizard-actions">
        <button className="btn btn-primary" disabled={busy} onClick={() => void linkAll()}>
          {busy ? 'Linking...' : `Auto-Link All Confident (${tasks.length})`}
        </button>
        <button className="btn" disabled={busy} onClick={onSkip}>
          Skip for now
        </button>
      </div>
    </section>
  );
}

function TaskStep({
  task,
  busy,
  setBusy,
  onDone,
}: {
  task: UnmanagedMatchTask;
  busy: boolean;
  setBusy: (b: boolean) => void;
  onDone: () => void;
}) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [manual, setManual] = useState('');
  const dependency = !!task.isMissingDependency;
  const candidates = (task.matches ?? []).map((m) => ({ ...candidateOf(m.addon), ratio: m.ratio })).filter((c) => c.id);
  const unknown = (v: string) => v || 'Unknown';

  const resolve = async (id: string, label: string) => {
    setBusy(true);
    try {
      if (dependency) {
        await useAddons.getState().install(id);
        toast.success(`Queued ${label} for installation.`);
      } else {
        await api.LinkUnmanagedAddon(task.folderName, id);
        toast.success(`Linked ${task.folderName} to ${label}.`);
      }
      onDone();
    } catch (e) {
      toast.error(dependency ? `Failed to install ${label}: ${errorMessage(e)}` : `Failed to link ${task.folderName}: ${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const submitManual = () => {
    const text = manual.trim();
    if (!text) return;
    if (dependency) {
      const id = parseDependencyId(text);
      if (!id) {
        toast.error('Could not find addon ID in the URL. Please ensure it is a valid ESOUI addon URL.');
        return;
      }
      void resolve(id, `addon ${id}`);
    } else {
      // The backend reads ids, provider ids and page addresses alike.
      void resolve(text, text);
    }
  };

  const chosenCandidate = candidates.find((c) => c.id === chosen);
  const action = dependency ? 'Install' : 'Link';
  return (
    <section data-testid="wizard-step" data-folder={task.folderName}>
      <h3>{dependency ? 'Missing Dependency' : 'Unmanaged Addon'}</h3>
      <dl className="wizard-facts">
        <dt>{dependency ? 'Dependency' : 'Folder'}</dt>
        <dd className="path">{task.folderName}</dd>
        <dt>Title</dt>
        <dd>{unknown(task.title)}</dd>
        <dt>Author</dt>
        <dd>{unknown(task.author)}</dd>
        <dt>Version</dt>
        <dd>{unknown(task.version)}</dd>
      </dl>
      {candidates.length === 0 ? (
        <p className="muted">No good matches found on ESOUI.</p>
      ) : (
        <div className="wizard-candidates" role="radiogroup" aria-label="Candidate matches">
          {candidates.map((c) => (
            <label key={c.id} className={`wizard-candidate ${chosen === c.id ? 'selected' : ''}`}>
              <input type="radio" name={`match-${task.folderName}`} checked={chosen === c.id} onChange={() => setChosen(c.id)} />
              <span className="wizard-candidate-main">
                <span className="addon-name">{c.name || c.id}</span>
                <span className="wizard-candidate-meta">
                  <span className="wizard-ratio">Match: {matchPercent(c.ratio)}%</span>
                  {c.author && <span>by {c.author}</span>}
                  {c.downloads && <span>{c.downloads} downloads</span>}
                  {c.updated > 0 && <span>Updated {formatDateTime(c.updated)}</span>}
                </span>
              </span>
            </label>
          ))}
        </div>
      )}
      {candidates.length > 0 && (
        <div className="row">
          <button
            className="btn btn-primary"
            disabled={busy || !chosenCandidate}
            onClick={() => chosenCandidate && void resolve(chosenCandidate.id, chosenCandidate.name || chosenCandidate.id)}
          >
            {action} Selected Match
          </button>
        </div>
      )}
      <form
        className="wizard-manual"
        onSubmit={(e) => {
          e.preventDefault();
          submitManual();
        }}
      >
        <label className="section-title" htmlFor={`manual-${task.folderName}`}>
          Or manually link via ESOUI URL or ID
        </label>
        <div className="row">
          <input
            id={`manual-${task.folderName}`}
            className="input grow"
            placeholder="https://www.esoui.com/downloads/info1234-Name.html or 1234"
            value={manual}
            onChange={(e) => setManual(e.target.value)}
          />
          <button type="submit" className="btn" disabled={busy || manual.trim() === ''}>
            {action}
          </button>
        </div>
      </form>
      <div className="row wizard-actions">
        <button className="btn" disabled={busy} onClick={onDone}>
          Skip for now
        </button>
      </div>
    </section>
  );
}
