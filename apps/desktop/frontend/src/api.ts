// Typed records and methods of the backend, written once. The JSON keys are the
// program's own; a list that may be absent is typed `T[] | null`.
import { call, on } from './bridge';

export type AddonStatus =
  | 'installed'
  | 'Conflict'
  | 'Unmanaged'
  | 'Uninstalled'
  | 'available'
  | 'MissingDependency'
  | 'Nested'
  | (string & {});

export type ProviderID = 'esoui' | 'velkor' | (string & {});

export interface AddonDependency {
  name: string;
  provider?: string;
  id?: string;
  url?: string;
  version_requirement?: string;
  optional?: boolean;
}

export interface AddonScreenshot {
  url: string;
  thumbnail_url: string;
  title?: string;
}

export interface AddonMetadata {
  id: string;
  name: string;
  author: string;
  version: string;
  description: string;
  category: string;
  download_url: string;
  url: string;
  dependencies: string[] | null;
  structured_deps?: AddonDependency[];
  changelog?: string;
  changelog_url: string;
  ignored?: boolean;
  /** Kept at its version: no update is offered or applied. */
  pinned?: boolean;
  has_conflict?: boolean;
  conflicts?: AddonMetadata[];
  last_updated?: number;
  provider_name?: string;
  install_date?: number;
  screenshots?: AddonScreenshot[];
}

export interface LoadMetrics {
  folder_size_bytes: number;
  lua_file_count: number;
  sv_size_bytes: number;
  impact_score: number;
  impact_level: string;
  measured_load_ms?: number;
}

export interface Addon {
  metadata: AddonMetadata;
  status: AddonStatus;
  installed_path: string;
  is_enabled: boolean;
  manifest_name?: string;
  load_metrics?: LoadMetrics;
  /** An addon inside another addon's folder: the top-level folder's name. */
  parent?: string;
  /** The manifest's "## AddOnVersion" (nested addons, and every copy of a name installed twice). */
  addon_version?: number;
  /** Another copy of this addon name is the one the game loads: its path. */
  shadowed?: boolean;
  shadowed_by?: string;
}

/** AddOnSettings.txt per character: the characters in file order, and per folder each one's state. */
export interface CharacterSettings {
  characters: string[] | null;
  enabled: Record<string, Record<string, boolean>> | null;
}

export interface Category {
  id: string;
  name: string;
}

export interface ProviderInfo {
  id: ProviderID;
  name: string;
  is_default?: boolean;
}

export interface FollowedAuthor {
  provider: string;
  name: string;
}

export interface AuthorLink {
  id: string;
  alias: string;
  authors: FollowedAuthor[] | null;
}

export interface DependencyNode {
  addon: Addon;
  dependent_dirs: string[] | null;
  dependency_dirs: string[] | null;
}

export interface DependencyGraph {
  nodes: Record<string, DependencyNode>;
  orphans: Addon[] | null;
}

export interface HookCaller {
  addon: string;
  line: string;
  count: number;
  timestamp: number;
}

export interface HookCollision {
  target: string;
  type: string;
  callers: HookCaller[] | null;
}

export interface ErrorLogEntry {
  message: string;
  timestamp: number;
  count: number;
  suspected_addon?: string;
}

export interface Context {
  name: string;
  addon_path: string;
  saved_variables_path: string;
}

export interface S3Config {
  endpoint: string;
  region: string;
  bucket: string;
  access_key: string;
  secret_key: string;
}

export type Theme = 'system' | 'dark' | 'light' | 'midnight' | (string & {});

export interface Config {
  addon_path: string;
  saved_variables_path: string;
  contexts: Record<string, Context>;
  default_context: string;
  backup_path: string;
  cloud_provider: string;
  cloud_backup_prefix: string;
  s3_config: S3Config;
  gdrive_token: string;
  active_backend: string;
  api_keys: Record<string, string>;
  version: string;
  setup_complete: boolean;
  ignored_app_version: string;
  update_check_prompted: boolean;
  auto_check_updates: boolean;
  last_update_check: number;
  theme: Theme;
  locale: string;
  queue_concurrent_downloads: number;
  queue_concurrent_update_checks: number;
  queue_concurrent_auto_links: number;
  queue_update_check_delay_ms: number;
  window_width?: number;
  window_height?: number;
  window_pos_x?: number;
  window_pos_y?: number;
  window_maximized?: boolean;
  catalog_cache_ttl: number;
  enable_notifications: boolean;
  /** "off", "startup", "daily" or "before_changes". */
  auto_backup?: string;
  /** How many automatic backups are kept (10 when unset). */
  auto_backup_keep?: number;
  history_max_entries?: number;
  history_max_bytes?: number;
  followed_authors: FollowedAuthor[] | null;
  author_links: AuthorLink[] | null;
}

export interface HistoryAddonChange {
  id: string;
  name: string;
  folders: string[];
  old_version: string;
  new_version: string;
}

export interface HistoryTarget {
  kind: 'addon_folder' | 'metadata_file' | 'settings_file' | 'saved_variables_file' | 'saved_variables_folder';
  name?: string;
  existed: boolean;
}

/** One recorded change of the active context (the change history). */
export interface HistoryEntry {
  id: string;
  time: number;
  context: string;
  operation: string;
  args: string[];
  addons: HistoryAddonChange[];
  targets: HistoryTarget[];
  state: 'incomplete' | 'complete' | 'failed' | (string & {});
  error?: string;
  undoes?: string;
  snapshot_bytes: number;
  undone?: boolean;
  running?: boolean;
}

export interface HistoryUsage {
  bytes: number;
  entries: number;
  max_entries: number;
  max_bytes: number;
}

export interface KeptVersion {
  version: string;
  entry_id: string;
  time: number;
}

export type TaskStatus = 'Queued' | 'Running' | 'Completed' | 'Failed' | 'Cancelled';
export type TaskType =
  | 'Download'
  | 'Reinstall'
  | 'UpdateCheck'
  | 'Remove'
  | 'UpdateMetadata'
  | 'AutoLink'
  | 'AnalyzeUnmanaged'
  | 'ResolveDependencies'
  | 'CreateBackup'
  | 'RestoreBackup'
  | 'DeleteBackup'
  | 'SaveProfile'
  | 'ApplyProfile'
  | 'DeleteProfile'
  | 'ImportAddons'
  | 'MinionImport'
  | (string & {});

export interface Task {
  id: string;
  type: TaskType;
  target_id?: string;
  name: string;
  status: TaskStatus;
  progress: string;
  error?: string;
  logs: string[];
}

export interface BackupMeta {
  filename: string;
  size: number;
  created_at: string;
  /** An automatic backup ("auto-<date>-<time>.zip"). */
  automatic?: boolean;
}

/** A file a restore would add, remove or keep; `addon` is its name before ".lua". */
export interface RestoreFile {
  path: string;
  addon: string;
  size: number;
}

export interface RestoreChange {
  path: string;
  addon: string;
  old_size: number;
  new_size: number;
}

/** What restoring a backup would do to the SavedVariables folder. */
export interface RestorePreview {
  added: RestoreFile[];
  changed: RestoreChange[];
  removed: RestoreFile[];
  kept: RestoreFile[];
  unchanged: number;
}

export interface Profile {
  id: string;
  name: string;
  created_at: string;
}

export interface SharePayload {
  kind: 'addon' | 'list' | (string & {});
  addon_id?: string;
  addon_ids?: string[];
}

export interface ShareLinksResult {
  web: string;
  uri: string;
  count?: number;
  skipped_count?: number;
}

/** An entry of the ESOUI file list, as analysis results carry it (the site's own keys). */
export interface EsouiAddonRecord {
  UID: string;
  UIName: string;
  UIAuthorName?: string;
  UIVersion?: string;
  UIDescription?: string;
  UICATID?: string;
  /** Milliseconds since the epoch. */
  UIDate?: number;
  UIDownloadTotal?: string;
  UIFileInfoURL?: string;
  UIDir?: string[] | null;
}

/** A candidate of an unmanaged folder: a file-list entry from the analysis, or stored conflict metadata. */
export interface MatchScore {
  addon: EsouiAddonRecord | AddonMetadata;
  ratio: number;
}

export interface UnmanagedMatchTask {
  folderName: string;
  title: string;
  author: string;
  version: string;
  description: string;
  matches: MatchScore[] | null;
  isMissingDependency?: boolean;
}

export interface DependencyResolution {
  results: AddonMetadata[] | null;
  best_match_id: string;
}

export interface PlatformUpdateInfo {
  filename: string;
  checksum: string;
}

/** How to get a release the program cannot install itself (a program of the Debian package). */
export interface AppUpdateInstructions {
  message: string;
  /** The release's Debian package; empty when the release names none. */
  link: string;
}

export interface UpdateInfo {
  version: string;
  release_date: string;
  release_notes: string;
  platforms: Record<string, PlatformUpdateInfo>;
}

export interface ShellInfo {
  mode: 'window' | 'browser';
  nativeDialogs: boolean;
}

/** Every event the page listens to, with its payload. */
export interface EventPayloads {
  'queue-update': Task[] | null;
  'queue-task-finished': Task | null;
  'addon-state-changed': Addon;
  'update-check-finished': undefined;
  'update-found': AddonMetadata;
  'updates-ready': AddonMetadata[] | null;
  'analyze-unmanaged-complete': UnmanagedMatchTask[] | null;
  'context-changed': string;
  'velkor-uri': string;
  'app-update-found': UpdateInfo;
  'app-update-not-found': null | undefined;
  'app-update-progress': string;
}
export type EventName = keyof EventPayloads;

export function onEvent<N extends EventName>(name: N, handler: (data: EventPayloads[N]) => void): () => void {
  return on(name, handler as (data: unknown) => void);
}

// Dialog methods take the path the user typed as an optional last argument,
// which browser mode needs (there is no native dialog there).
const typed = (path?: string): unknown[] => (path === undefined ? [] : [path]);

/** The answer of CheckAddonFolder: `problem` is empty when the folder can be used. */
export interface AddonFolderCheck {
  path: string;
  exists: boolean;
  can_create: boolean;
  problem: string;
}

/** The answer of CheckDirectInstall: the id the text names and whether an installed addon carries it. */
export interface DirectInstallCheck {
  id: string;
  installed: boolean;
  installed_name: string;
  installed_version: string;
}

export const api = {
  GetShellInfo: () => call<ShellInfo>('GetShellInfo'),
  GetSettings: () => call<Config>('GetSettings'),
  SaveSettings: (config: Config) => call<null>('SaveSettings', config),
  GetActiveContext: () => call<string>('GetActiveContext'),
  SetActiveContext: (name: string) => call<null>('SetActiveContext', name),
  AutoDetectContexts: (drives: string[]) => call<Record<string, string> | null>('AutoDetectContexts', drives),
  GetAvailableDrives: () => call<string[] | null>('GetAvailableDrives'),
  CheckAddonFolder: (path: string) => call<AddonFolderCheck>('CheckAddonFolder', path),
  CreateAddonFolder: (path: string) => call<null>('CreateAddonFolder', path),
  CheckDirectInstall: (text: string) => call<DirectInstallCheck>('CheckDirectInstall', text),
  SetWindowTheme: (theme: string) => call<null>('SetWindowTheme', theme),
  SelectAddonDir: (path?: string) => call<string>('SelectAddonDir', ...typed(path)),
  SelectSavedVariablesDir: (path?: string) => call<string>('SelectSavedVariablesDir', ...typed(path)),
  SelectBackupDir: (path?: string) => call<string>('SelectBackupDir', ...typed(path)),
  GetVersion: () => call<string>('GetVersion'),
  GetInitialURI: () => call<string>('GetInitialURI'),
  GetProviders: () => call<ProviderInfo[] | null>('GetProviders'),
  SearchAddons: (query: string, provider: ProviderInfo) => call<AddonMetadata[] | null>('SearchAddons', query, provider),
  GetCategories: (provider: ProviderInfo) => call<Category[] | null>('GetCategories', provider),
  BrowseAddons: (category: string, provider: ProviderInfo) =>
    call<AddonMetadata[] | null>('BrowseAddons', category, provider),
  GetChangeLog: (id: string) => call<string>('GetChangeLog', id),
  GetAddonDetails: (idOrLink: string) => call<AddonMetadata>('GetAddonDetails', idOrLink),
  ListInstalledAddons: () => call<Addon[] | null>('ListInstalledAddons'),
  /** Without a character (or with '') every section of AddOnSettings.txt is switched. */
  SetAddonEnabled: (folder: string, on: boolean, character?: string) =>
    character ? call<null>('SetAddonEnabled', folder, on, character) : call<null>('SetAddonEnabled', folder, on),
  GetCharacterSettings: () => call<CharacterSettings | null>('GetCharacterSettings'),
  IgnoreUpdate: (id: string, ignored: boolean) => call<null>('IgnoreUpdate', id, ignored),
  RelinkAllAddons: () => call<null>('RelinkAllAddons'),
  LinkUnmanagedAddon: (folder: string, id: string) => call<null>('LinkUnmanagedAddon', folder, id),
  LinkUnmanagedWithConflict: (folder: string, id: string, conflicts: AddonMetadata[]) =>
    call<null>('LinkUnmanagedWithConflict', folder, id, conflicts),
  ResolveConflict: (folder: string, id: string) => call<null>('ResolveConflict', folder, id),
  SearchDependency: (name: string) => call<DependencyResolution | null>('SearchDependency', name),
  GetDependencyGraph: () => call<DependencyGraph | null>('GetDependencyGraph'),
  FollowAuthor: (provider: string, name: string) => call<null>('FollowAuthor', provider, name),
  UnfollowAuthor: (provider: string, name: string) => call<null>('UnfollowAuthor', provider, name),
  GetFollowedAuthors: () => call<FollowedAuthor[] | null>('GetFollowedAuthors'),
  GetAuthorAddons: (provider: string, name: string) => call<AddonMetadata[] | null>('GetAuthorAddons', provider, name),
  LinkAuthors: (alias: string, authors: FollowedAuthor[]) => call<null>('LinkAuthors', alias, authors),
  AnalyzeLoadImpact: () => call<Record<string, LoadMetrics> | null>('AnalyzeLoadImpact'),
  GetErrorLogs: () => call<ErrorLogEntry[] | null>('GetErrorLogs'),
  GetHookCollisions: () => call<HookCollision[] | null>('GetHookCollisions'),
  OpenLocalFolder: (folder: string) => call<null>('OpenLocalFolder', folder),
  ListProfiles: () => call<Profile[] | null>('ListProfiles'),
  GetBackups: () => call<BackupMeta[] | null>('GetBackups'),
  AuthenticateGDrive: () => call<null>('AuthenticateGDrive'),
  OpenBackupFolder: () => call<null>('OpenBackupFolder'),
  GetAddonShareLinks: (id: string) => call<ShareLinksResult>('GetAddonShareLinks', id),
  GetInstalledShareLinks: () => call<ShareLinksResult>('GetInstalledShareLinks'),
  ParseShareLink: (link: string) => call<SharePayload>('ParseShareLink', link),
  PreviewSharedAddons: (ids: string[]) => call<Addon[] | null>('PreviewSharedAddons', ids),
  ExportAddons: (format: 'json' | 'csv', path?: string) => call<string>('ExportAddons', format, ...typed(path)),
  ExportWizardTasks: (tasks: UnmanagedMatchTask[], format: 'json' | 'csv', path?: string) =>
    call<string>('ExportWizardTasks', tasks, format, ...typed(path)),
  PreviewImportAddons: (path?: string) => call<Addon[] | null>('PreviewImportAddons', ...typed(path)),
  QueueImportAddons: (path?: string) => call<null>('QueueImportAddons', ...typed(path)),
  QueueImportSelected: (ids: string[]) => call<null>('QueueImportSelected', ids),
  ImportMinionConfig: (path?: string) => call<null>('ImportMinionConfig', ...typed(path)),
  QueueDownload: (idOrLink: string) => call<null>('QueueDownload', idOrLink),
  UpdateAllAddons: (ids: string[]) => call<null>('UpdateAllAddons', ids),
  QueueReinstall: (id: string, removeSavedVariables: boolean) => call<null>('QueueReinstall', id, removeSavedVariables),
  QueueRemove: (ids: string[], removeSavedVariables: boolean) => call<null>('QueueRemove', ids, removeSavedVariables),
  QueueUpdateCheck: (force: boolean) => call<null>('QueueUpdateCheck', force),
  QueueUpdateMetadata: () => call<null>('QueueUpdateMetadata'),
  QueueAutoLink: () => call<null>('QueueAutoLink'),
  QueueAnalyzeUnmanaged: () => call<null>('QueueAnalyzeUnmanaged'),
  QueueResolveDependencies: (names: string[]) => call<null>('QueueResolveDependencies', names),
  QueueSaveProfile: (name: string) => call<null>('QueueSaveProfile', name),
  QueueApplyProfile: (id: string) => call<null>('QueueApplyProfile', id),
  QueueDeleteProfile: (id: string) => call<null>('QueueDeleteProfile', id),
  QueueCreateBackup: (name: string) => call<null>('QueueCreateBackup', name),
  /** The whole backup, or only the named addons' files. */
  QueueRestoreBackup: (filename: string, addons?: string[]) =>
    addons ? call<null>('QueueRestoreBackup', filename, addons) : call<null>('QueueRestoreBackup', filename),
  PreviewRestore: (filename: string) => call<RestorePreview>('PreviewRestore', filename),
  QueueDeleteBackup: (filename: string) => call<null>('QueueDeleteBackup', filename),
  CancelTask: (id: string) => call<null>('CancelTask', id),
  GetHistory: () => call<HistoryEntry[]>('GetHistory'),
  GetHistoryUsage: () => call<HistoryUsage>('GetHistoryUsage'),
  GetUndoPlan: (id: string) => call<HistoryEntry[]>('GetUndoPlan', id),
  QueueUndo: (id: string, laterFirst: boolean) => call<null>('QueueUndo', id, laterFirst),
  GetAddonVersions: (addon: string) => call<KeptVersion[]>('GetAddonVersions', addon),
  QueueRollback: (addon: string, version: string) => call<null>('QueueRollback', addon, version),
  SetAddonPinned: (id: string, pinned: boolean) => call<null>('SetAddonPinned', id, pinned),
  CheckForAppUpdates: () => call<UpdateInfo | null>('CheckForAppUpdates'),
  QueueAppUpdateCheck: () => call<null>('QueueAppUpdateCheck'),
  GetAppUpdateInstructions: (info: UpdateInfo) => call<AppUpdateInstructions | null>('GetAppUpdateInstructions', info),
  ApplyAppUpdate: (info: UpdateInfo) => call<null>('ApplyAppUpdate', info),
};

/** The message of a failure: the error's message, else its text. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
