// The application shell: start-up gate, theme, language, frame and dialogs.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Toaster } from 'sonner';
import { api } from './api';
import { logLine } from './bridge';
import { AddonDetailPanel } from './components/AddonDetailPanel';
import { AuthorDialog } from './components/AuthorDialog';
import { DependencyDialog } from './components/DependencyDialog';
import { ImportWizard } from './components/ImportWizard';
import { AppUpdateDialog, PathPromptDialog, UpdateConsentDialog } from './components/ShellDialogs';
import { UpdateChangesDialog } from './components/UpdateChangesDialog';
import { Sidebar } from './components/Sidebar';
import { UnmanagedWizard } from './components/UnmanagedWizard';
import { setLanguage } from './i18n';
import { ensureInitialRoute, navigate, useRoute } from './lib/router';
import { runAutomaticCheckOnce, startApp } from './lib/startup';
import { applyTheme, themeBase } from './lib/theme';
import { useSettings } from './state/settings';
import { AboutView } from './views/About';
import { BackupsView } from './views/Backups';
import { BrowseView } from './views/Browse';
import { HistoryView } from './views/History';
import { InstalledView } from './views/Installed';
import { PerformanceView } from './views/Performance';
import { ProfilesView } from './views/Profiles';
import { QueueView } from './views/Queue';
import { SettingsView } from './views/Settings';
import { SetupWizard } from './views/SetupWizard';

function useTheme(theme: string | undefined) {
  useEffect(() => {
    const chosen = theme || 'system';
    const media = window.matchMedia('(prefers-color-scheme: dark)');
    const apply = () => applyTheme(document.documentElement, chosen, media.matches);
    apply();
    api.SetWindowTheme(themeBase(chosen)).catch(() => {
      // Older shells without window themes: the page still draws its own colours.
    });
    if (chosen !== 'system') return;
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);
}

function Frame() {
  const route = useRoute();
  const main = useRef<HTMLElement>(null);
  const page = (() => {
    switch (route.view) {
      case 'browse':
        return <BrowseView />;
      case 'performance':
        return <PerformanceView tab={route.subView} />;
      case 'queue':
        return <QueueView selectedId={route.subView} />;
      case 'backups':
        return <BackupsView />;
      case 'profiles':
        return <ProfilesView />;
      case 'history':
        return <HistoryView />;
      case 'about':
        return <AboutView />;
      case 'settings':
        return <SettingsView section={route.subView} />;
      default:
        return <InstalledView />;
    }
  })();
  return (
    <div className="frame">
      <Sidebar
        view={route.view}
        onReselect={() => main.current?.scrollTo({ top: 0, behavior: 'smooth' })}
        onOpenTask={(id) => navigate('queue', id)}
      />
      <main className="main" ref={main} data-view={route.view}>
        {page}
      </main>
      <AddonDetailPanel />
    </div>
  );
}

export function App() {
  const { t } = useTranslation();
  const config = useSettings((s) => s.config);
  const isLoading = useSettings((s) => s.isLoading);
  const error = useSettings((s) => s.error);

  useEffect(() => {
    ensureInitialRoute();
    startApp().catch((e) => logLine('error', `Start-up failed: ${String(e)}`));
  }, []);
  useTheme(config?.theme);
  useEffect(() => setLanguage(config?.locale), [config?.locale]);
  useEffect(() => {
    if (config) runAutomaticCheckOnce();
  }, [config]);

  let body;
  if (!config) {
    body = (
      <div className="loading" data-testid="loading">
        <span className="spinner" aria-hidden="true" />
        <span>{t('app.loading')}</span>
        {!isLoading && error && <p className="error-text">{error}</p>}
      </div>
    );
  } else if (!config.setup_complete) {
    body = <SetupWizard />;
  } else {
    body = (
      <>
        <Frame />
        <UpdateConsentDialog />
        <AppUpdateDialog />
        <AuthorDialog />
        <DependencyDialog />
        <ImportWizard />
        <UnmanagedWizard />
        <UpdateChangesDialog />
      </>
    );
  }
  return (
    <>
      {body}
      <PathPromptDialog />
      <Toaster
        position="bottom-right"
        closeButton
        toastOptions={{
          style: {
            background: 'var(--color-charcoal-light)',
            color: 'var(--color-light)',
            border: '1px solid var(--color-gold-dim)',
          },
        }}
      />
    </>
  );
}
