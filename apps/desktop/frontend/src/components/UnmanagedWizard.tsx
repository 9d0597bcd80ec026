// The unmanaged-addon wizard: links hand-installed folders to catalogue
// entries (confident matches all at once, the others one step each) and
// installs missing dependencies that the automatic resolution left open.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { GameText, stripGameText } from '../lib/gameText';
import { linkedName } from './AddonCard';
import { api, errorMessage, type UnmanagedMatchTask } from '../api';
import { formatDateTime } from '../lib/format';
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

function taskKey(task: UnmanagedMatchTask): string {
  return `${task.isMissingDependency ? 'dep' : 'dir'}:${task.folderName}`;
}

function AnalysisProgress() {
  const { t } = useTranslation();
  // The newest analysis task is the one this wizard waits for.
  const task = useQueue((s) => [...s.tasks].reverse().find((t) => t.name === ANALYSIS_TASK));
  const failed = task?.status === 'Failed';
  return (
    <div className="wizard-analyzing" data-testid="unmanaged-analyzing">
      {!failed && <span className="spinner" aria-hidden="true" />}
      <p role="status">{task?.progress || t('wizard.analysisDefault')}</p>
      {failed && <p className="error-text">{task?.error || t('wizard.analysisFailed')}</p>}
    </div>
  );
}

export function UnmanagedWizard() {
  const { t } = useTranslation();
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
      if (path) toast.success(t('wizard.exported'));
    } catch (e) {
      toast.error(`${t('wizard.exportFailed')}${errorMessage(e)}`);
    }
  };

  let title = t('wizard.title');
  let body;
  if (analyzing) {
    title = t('wizard.analyzing');
    body = <AnalysisProgress />;
  } else if (!step) {
    body = (
      <div className="empty wizard-empty">
        <h3>{t('wizard.caughtUp')}</h3>
        <p className="muted">{t('wizard.caughtUpLine')}</p>
      </div>
    );
  } else {
    if (missingDependency) title = t('deps.missingTitle');
    body = (
      <>
        <p className="wizard-step-count muted">{t('wizard.step', { number, count: allSteps.length })}</p>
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
                {t('wizard.exportJson')}
              </button>
              <button className="btn" disabled={busy} onClick={() => void exportList('csv')}>
                {t('wizard.exportCsv')}
              </button>
            </>
          )}
          <span className="grow" />
          <button className="btn" onClick={close}>
            {t('common.close')}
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
  const { t } = useTranslation();
  // How many links are done while they run: "Linking 12 of 41...".
  const [progress, setProgress] = useState(0);
  const linkAll = async () => {
    setBusy(true);
    setProgress(0);
    const linked: string[] = [];
    // One after the other: each link rewrites a folder's record and announces it.
    for (const [i, task] of tasks.entries()) {
      const best = bestMatch(task);
      const candidate = candidateOf(best?.addon);
      try {
        await api.LinkUnmanagedAddon(task.folderName, candidate.id);
        linked.push(taskKey(task));
      } catch (e) {
        toast.error(t('wizard.linkFailed', { folder: task.folderName }) + errorMessage(e));
      }
      setProgress(i + 1);
    }
    setBusy(false);
    if (linked.length > 0) toast.success(t('wizard.linkedConfident', { count: linked.length }));
    void useAddons.getState().fetchInstalled();
    onLinked(linked);
  };
  return (
    <section data-testid="confident-step">
      <h3>{t('wizard.confidentTitle')}</h3>
      <p className="muted">{t('wizard.confidentLine', { count: tasks.length })}</p>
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
              <span className="addon-name">
                <GameText text={c.name} />
              </span>
              <span className="badge badge-installed">{t('wizard.match', { percent: matchPercent(best?.ratio ?? 0) })}</span>
            </li>
          );
        })}
      </ul>
      <div className="row wizard-actions">
        <button className="btn btn-primary" disabled={busy} onClick={() => void linkAll()}>
          {busy ? t('wizard.linking', { done: progress, count: tasks.length }) : t('wizard.linkAll', { count: tasks.length })}
        </button>
        <button className="btn" disabled={busy} onClick={onSkip}>
          {t('wizard.skip')}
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
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<string | null>(null);
  const [manual, setManual] = useState('');
  const dependency = !!task.isMissingDependency;
  const candidates = (task.matches ?? []).map((m) => ({ ...candidateOf(m.addon), ratio: m.ratio })).filter((c) => c.id);
  const unknown = (v: string) => stripGameText(v) || t('common.unknown');

  const resolve = async (id: string, label: string) => {
    setBusy(true);
    try {
      if (dependency) {
        await useAddons.getState().install(id);
        toast.success(t('wizard.queuedInstall', { name: label }));
      } else {
        await api.LinkUnmanagedAddon(task.folderName, id);
        // Named after the entry it is now linked to, not the typed id.
        toast.success(t('card.linked', { folder: task.folderName, name: await linkedName(task.folderName, label) }));
      }
      onDone();
    } catch (e) {
      toast.error(
        dependency
          ? `${i18n.t('actions.installFailed', { name: label })}${errorMessage(e)}`
          : t('wizard.linkFailed', { folder: task.folderName }) + errorMessage(e),
      );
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
        toast.error(t('wizard.noIdInUrl'));
        return;
      }
      void resolve(id, t('wizard.addonNumber', { id }));
    } else {
      // The backend reads ids, provider ids and page addresses alike.
      void resolve(text, text);
    }
  };

  const chosenCandidate = candidates.find((c) => c.id === chosen);
  const action = dependency ? t('card.install') : t('card.link');
  return (
    <section data-testid="wizard-step" data-folder={task.folderName}>
      <h3>{dependency ? t('wizard.missingDependency') : t('wizard.unmanagedAddon')}</h3>
      <dl className="wizard-facts">
        <dt>{dependency ? t('wizard.dependency') : t('card.folder')}</dt>
        <dd className="path">{task.folderName}</dd>
        <dt>{t('wizard.factTitle')}</dt>
        <dd>{unknown(task.title)}</dd>
        <dt>{t('installed.author')}</dt>
        <dd>{unknown(task.author)}</dd>
        <dt>{t('wizard.version')}</dt>
        <dd>{unknown(task.version)}</dd>
      </dl>
      {candidates.length === 0 ? (
        <p className="muted">{t('wizard.noMatches')}</p>
      ) : (
        <div className="wizard-candidates" role="radiogroup" aria-label={t('wizard.candidates')}>
          {candidates.map((c) => (
            <label key={c.id} className={`wizard-candidate ${chosen === c.id ? 'selected' : ''}`}>
              <input type="radio" name={`match-${task.folderName}`} checked={chosen === c.id} onChange={() => setChosen(c.id)} />
              <span className="wizard-candidate-main">
                <span className="addon-name">{c.name ? <GameText text={c.name} /> : c.id}</span>
                <span className="wizard-candidate-meta">
                  <span className="wizard-ratio">{t('wizard.match', { percent: matchPercent(c.ratio) })}</span>
                  {c.author && (
                    <span>
                      {t('card.by')} <GameText text={c.author} />
                    </span>
                  )}
                  {c.downloads && <span>{t('wizard.downloads', { downloads: c.downloads })}</span>}
                  {c.updated > 0 && <span>{t('wizard.updated', { date: formatDateTime(c.updated) })}</span>}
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
            onClick={() => chosenCandidate && void resolve(chosenCandidate.id, stripGameText(chosenCandidate.name) || chosenCandidate.id)}
          >
            {dependency ? t('wizard.installSelected') : t('wizard.linkSelected')}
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
          {t('wizard.manual')}
        </label>
        <div className="row">
          <input
            id={`manual-${task.folderName}`}
            className="input grow"
            placeholder={t('card.linkPlaceholder')}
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
          {t('wizard.skip')}
        </button>
      </div>
    </section>
  );
}
