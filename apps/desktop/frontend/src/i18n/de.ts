// German texts.
import type { Messages } from './en';
import { nestedDe } from './nested';

export const de: Messages = {
  nav: {
    myAddons: 'Meine Addons',
    browse: 'Durchsuchen',
    impactAnalysis: 'Leistungsanalyse',
    backups: 'Backups',
    profiles: 'Profile',
    taskQueue: 'Aufgabenwarteschlange',
    settings: 'Einstellungen',
    about: 'Über',
  },
  settings: {
    title: 'Einstellungen',
    subtitle: 'Konfiguriere Velkor und deine ESO-Integration.',
    searchPlaceholder: 'Einstellungen suchen...',
    noSettingsFound: 'Keine Einstellungen gefunden.',
    appearance: {
      title: 'Aussehen',
      subtitle: 'Passe das Erscheinungsbild von Velkor an.',
      themeTitle: 'Design',
      themeSubtitle: 'Wähle ein Farbschema.',
      system: 'System',
      languageTitle: 'Anzeigesprache',
      languageSubtitle: 'Wähle deine bevorzugte Anwendungssprache.',
      languageSelect: 'Sprache',
    },
    general: { title: 'Allgemein', subtitle: 'Automatisierungs- und Minion-Migrationstools.' },
    directories: { title: 'Spielverzeichnisse' },
    backups: { title: 'Backups & Cloud' },
    advanced: { title: 'Erweitert' },
  },
  common: { tasks: 'Aufgaben', default: 'Standard', cancel: 'Abbrechen' },
  status: {
    Queued: 'Warteschlange',
    Running: 'Aktiv',
    Completed: 'Abgeschlossen',
    Failed: 'Fehlgeschlagen',
    Cancelled: 'Abgebrochen',
  },
  task: {
    selectLogs: 'Wähle eine Aufgabe aus, um deren Protokolle anzuzeigen.',
    noLogs: 'Keine Protokolle verfügbar...',
  },
  about: {
    description: 'Velkor ist ein moderner Open-Source-Addon-Manager für The Elder Scrolls Online.',
    gitlab: 'Repository anzeigen',
    disclaimer: 'Nicht mit ZeniMax Online Studios oder Bethesda Softworks verbunden.',
    updateAvailable: 'Version {{version}} verfügbar',
    viewChangelog: 'Änderungsprotokoll anzeigen',
    installUpdate: 'Update installieren',
    installing: 'Installieren...',
    checking: 'Überprüfen...',
    checkUpdate: 'Nach App-Update suchen',
    releaseNotes: 'Versionshinweise',
  },
  toast: {
    updateAvailable: 'Update {{version}} ist verfügbar!',
    upToDate: 'Velkor ist auf dem neuesten Stand.',
    checkingUpdates: 'Suche nach Anwendungs-Updates...',
    failedQueue: 'Fehler beim Einreihen der Update-Prüfung: ',
    applyingUpdate: 'Update wird angewendet. Velkor wird in Kürze neu gestartet...',
    failedApply: 'Fehler beim Anwenden des Updates: ',
  },
  updateConsent: {
    title: 'Automatische Updates aktivieren?',
    description:
      'Velkor kann beim Starten der App automatisch nach Updates für Ihre installierten Addons und die Velkor-Anwendung selbst suchen.',
    networkNote:
      'Wenn diese Option aktiviert ist, sendet Velkor regelmäßig Netzwerkanfragen an <0>ESOUI</0> und <1>Velkor CDN / GitLab</1>, um die neuesten Versionsinformationen abzurufen.',
    settingsNote: 'Sie können dies jederzeit im Menü für allgemeine Einstellungen ändern.',
    noThanks: 'Nein, danke',
    enable: 'Automatische Prüfung aktivieren',
    toastEnabled: 'Automatische Updates aktiviert!',
    toastDisabled: 'Automatische Updates deaktiviert.',
  },
  nested: nestedDe,
};
