import { describe, expect, it } from 'vitest';
import type { Config } from '../api';
import { errorLogLine } from '../components/ErrorBoundary';
import { useAddons } from '../state/addons';
import { useSettings } from '../state/settings';
import { useShell } from '../state/shell';
import { backend, settle } from '../test/fakeBridge';
import { config } from '../test/records';
import { answerConsent, applyAppUpdate, offerAppUpdate, runAutomaticCheckOnce, skipAppUpdate, startApp } from './startup';

const info = (version: string) => ({ version, release_date: '2026-12-01', release_notes: 'Fixes', platforms: {} });

function reset(c: Partial<Config>) {
  backend.reset();
  backend.keepSettings(config(c));
  backend.answer('QueueUpdateCheck', null).answer('QueueAppUpdateCheck', null);
  useSettings.setState({ config: config(c), error: null });
  useShell.setState({ autoCheckDone: false, consentOpen: false, pendingAppUpdate: null, appUpdateDismissed: false, progressOpen: false });
  useAddons.setState({ isScanningUpdates: false });
}

describe('the automatic check', () => {
  it.each([
    ['auto-check on: scans addons (forced) and the application', { auto_check_updates: true }, [['QueueUpdateCheck', [true]], ['QueueAppUpdateCheck', []]], false],
    ['never asked: shows the consent dialog', { auto_check_updates: false, update_check_prompted: false }, [], true],
    ['asked and declined: nothing', { auto_check_updates: false, update_check_prompted: true }, [], false],
    ['setup not complete: nothing at all', { setup_complete: false, auto_check_updates: true }, [], false],
  ])('%s', async (_, c, calls, consent) => {
    reset(c);
    runAutomaticCheckOnce();
    runAutomaticCheckOnce(); // once per page life
    await settle();
    expect(backend.calls.map((x) => [x.method, x.args])).toEqual(calls);
    expect(useShell.getState().consentOpen).toBe(consent);
  });

  it.each([
    [true, 'Automatic updates enabled!', ['QueueUpdateCheck', 'QueueAppUpdateCheck']],
    [false, 'Automatic updates disabled.', []],
  ])('consent %s saves both flags, toasts and scans only when enabled', async (enable, text, scans) => {
    reset({});
    await answerConsent(enable);
    const saved = backend.callsOf('SaveSettings')[0]?.[0] as Config;
    expect([saved.update_check_prompted, saved.auto_check_updates]).toEqual([true, enable]);
    expect(backend.toasts.map((t) => t.message)).toContain(text);
    expect(backend.calls.map((c) => c.method).filter((m) => m !== 'SaveSettings' && m !== 'GetSettings')).toEqual(scans);
  });
});

describe('application updates', () => {
  it('an offered update for the skipped version shows nothing', () => {
    reset({ ignored_app_version: '2.0.0' });
    offerAppUpdate(info('2.0.0'));
    expect(useShell.getState().pendingAppUpdate).toBeNull();
    offerAppUpdate(info('2.1.0'));
    expect(useShell.getState().pendingAppUpdate?.version).toBe('2.1.0');
  });

  it('Skip hides it and saves the version; a failing apply toasts and closes the progress dialog', async () => {
    reset({});
    await skipAppUpdate(info('2.1.0'));
    expect(useShell.getState().appUpdateDismissed).toBe(true);
    expect((backend.callsOf('SaveSettings')[0]?.[0] as Config).ignored_app_version).toBe('2.1.0');

    backend.answer('ApplyAppUpdate', () => {
      throw new Error('checksum mismatch');
    });
    await applyAppUpdate(info('2.1.0'));
    expect(useShell.getState().progressOpen).toBe(false);
    expect(backend.toasts.at(-1)).toEqual({ kind: 'error', message: 'Failed to apply update: checksum mismatch' });
  });
});

describe('start-up', () => {
  it('fetches settings, handles the initial link, and follows events', async () => {
    reset({});
    useSettings.setState({ config: null });
    backend
      .answer('GetSettings', config({ ignored_app_version: '9.9.9', auto_check_updates: true }))
      .answer('GetActiveContext', 'Live')
      .answer('GetInitialURI', () => {
        throw new Error('no window');
      })
      .answer('GetShellInfo', { mode: 'browser', nativeDialogs: false })
      .answer('ListInstalledAddons', [])
      .answer('GetFollowedAuthors', [])
      .answer('GetDependencyGraph', null);
    await startApp();
    await settle();
    expect(useSettings.getState().activeContextName).toBe('Live');
    expect(backend.logs).toEqual([{ level: 'error', message: 'Failed to get initial URI: no window' }]);

    backend.emit('app-update-found', info('9.9.9'));
    expect(useShell.getState().pendingAppUpdate).toBeNull();
    backend.emit('app-update-progress', 'Downloading update...');
    expect(useShell.getState().progressMessage).toBe('Downloading update...');

    useAddons.setState({ updates: [{ ...info('x'), id: '7' } as never] });
    backend.emit('context-changed', 'PTS');
    await settle();
    expect(useAddons.getState().updates).toEqual([]);
    expect(backend.callsOf('ListInstalledAddons')).toHaveLength(1);
    expect(backend.callsOf('GetDependencyGraph')).toHaveLength(1);
    expect(backend.callsOf('QueueUpdateCheck')).toEqual([[true]]);
  });

  it('logs rendering failures with the message and the component stack', () => {
    expect(errorLogLine(new Error('boom'), '\n    at Card')).toBe('Frontend rendering error: boom\nStack: \n    at Card');
  });
});
