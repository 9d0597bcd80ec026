// English texts (the default and the fallback).
import { nestedEn } from './nested';
export const en = {
  nav: {
    myAddons: 'My Addons',
    browse: 'Browse',
    impactAnalysis: 'Impact Analysis',
    backups: 'Backups',
    profiles: 'Profiles',
    taskQueue: 'Task Queue',
    settings: 'Settings',
    about: 'About',
  },
  settings: {
    title: 'Settings',
    subtitle: 'Configure Velkor and your ESO integration.',
    searchPlaceholder: 'Search settings...',
    noSettingsFound: 'No settings found.',
    appearance: {
      title: 'Appearance',
      subtitle: 'Customize the look and feel of Velkor.',
      themeTitle: 'Theme',
      themeSubtitle: 'Select a color scheme.',
      system: 'System',
      languageTitle: 'Display Language',
      languageSubtitle: 'Select your preferred application language.',
      languageSelect: 'Language',
    },
    general: { title: 'General', subtitle: 'Automation and minion migration tools.' },
    directories: { title: 'Game Directories' },
    backups: { title: 'Backups & Cloud' },
    advanced: { title: 'Advanced' },
  },
  common: { tasks: 'Tasks', default: 'Default', cancel: 'Cancel' },
  status: {
    Queued: 'Queued',
    Running: 'Running',
    Completed: 'Completed',
    Failed: 'Failed',
    Cancelled: 'Cancelled',
  },
  task: { selectLogs: 'Select a task to view its logs.', noLogs: 'No logs available...' },
  about: {
    description: 'Velkor is a modern, open-source addon manager for The Elder Scrolls Online.',
    gitlab: 'View Repository',
    disclaimer: 'Not affiliated with ZeniMax Online Studios or Bethesda Softworks.',
    updateAvailable: 'Version {{version}} Available',
    viewChangelog: 'View Changelog',
    installUpdate: 'Install Update',
    installing: 'Installing...',
    checking: 'Checking...',
    checkUpdate: 'Check for App Update',
    releaseNotes: 'Release Notes',
  },
  toast: {
    updateAvailable: 'Update {{version}} is available!',
    upToDate: 'Velkor is up to date.',
    checkingUpdates: 'Checking for application updates...',
    failedQueue: 'Failed to queue update check: ',
    applyingUpdate: 'Applying update. Velkor will restart shortly...',
    failedApply: 'Failed to apply update: ',
  },
  updateConsent: {
    title: 'Enable Automatic Updates?',
    description:
      'Velkor can automatically check for updates to both your installed addons and the Velkor application itself when you start the app.',
    networkNote:
      'If enabled, Velkor will periodically send network requests to <0>ESOUI</0> and <1>Velkor CDN / GitLab</1> to fetch the latest version information.',
    settingsNote: 'You can change this at any time in the General Settings menu.',
    noThanks: 'No, Thanks',
    enable: 'Enable Auto-Check',
    toastEnabled: 'Automatic updates enabled!',
    toastDisabled: 'Automatic updates disabled.',
  },
  nested: nestedEn,
};

type Shape<T> = { [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };
export type Messages = Shape<typeof en>;
