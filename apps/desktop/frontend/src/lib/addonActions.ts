// Installs and removals started from a screen, with a toast that reports how
// the task ended.
import { errorMessage, type Task } from '../api';
import i18n from '../i18n';
import { useAddons } from '../state/addons';
import { startInstallFlow } from './dependencyFlow';
import { nextTaskFor, runQueuedTask, taskFailure } from './taskOutcome';
import { toast } from './toast';

function report(task: Task, ok: string, failed: string): void {
  if (task.status === 'Completed') toast.success(ok);
  else if (task.status === 'Cancelled') toast.info(i18n.t('actions.cancelled', { name: task.name }));
  else toast.error(`${failed}${taskFailure(task)}`);
}

/**
 * The install of a catalogue entry or a typed id: the dependency flow, then a
 * toast when its download has ended. Raises when the flow cannot start.
 */
export async function installWithOutcome(id: string, name: string, fromUrl: boolean): Promise<void> {
  const ended = nextTaskFor(id, ['Download']);
  await startInstallFlow(id, fromUrl);
  void ended.then((task) =>
    report(task, i18n.t('actions.installed', { name }), i18n.t('actions.installFailed', { name })),
  );
}

/** Removes addons (by folder names or ids) and reports the outcome. */
export async function removeWithOutcome(ids: string[], removeSavedVariables: boolean, name: string): Promise<void> {
  try {
    const task = await runQueuedTask('Remove', async () => {
      useAddons.setState({ error: null });
      await useAddons.getState().remove(ids, removeSavedVariables);
      const failed = useAddons.getState().error;
      if (failed) throw new Error(failed);
    });
    report(task, i18n.t('actions.removed', { name }), i18n.t('actions.removeFailed', { name }));
  } catch (e) {
    toast.error(`${i18n.t('actions.removeFailed', { name })}${errorMessage(e)}`);
  }
}
