// Small record builders for tests.
import type { Addon, AddonMetadata, Config, Task } from '../api';

export function meta(patch: Partial<AddonMetadata> = {}): AddonMetadata {
  return {
    id: '',
    name: '',
    author: '',
    version: '1.0',
    description: '',
    category: '',
    download_url: '',
    url: '',
    dependencies: null,
    changelog_url: '',
    ...patch,
  };
}

export function addon(patch: Partial<AddonMetadata> & { path?: string; manifest?: string; status?: string } = {}): Addon {
  const { path, manifest, status, ...m } = patch;
  return {
    metadata: meta(m),
    status: status ?? 'installed',
    installed_path: path ?? '',
    is_enabled: true,
    ...(manifest !== undefined ? { manifest_name: manifest } : {}),
  };
}

export function task(patch: Partial<Task>): Task {
  return { id: 'Download-1', type: 'Download', name: '', status: 'Queued', progress: '', logs: [], ...patch };
}

export function config(patch: Partial<Config> = {}): Config {
  return {
    addon_path: '',
    saved_variables_path: '',
    contexts: {},
    default_context: '',
    backup_path: '',
    cloud_provider: 'local',
    cloud_backup_prefix: '',
    s3_config: { endpoint: '', region: '', bucket: '', access_key: '', secret_key: '' },
    gdrive_token: '',
    active_backend: '',
    api_keys: {},
    version: '',
    setup_complete: true,
    ignored_app_version: '',
    update_check_prompted: false,
    auto_check_updates: false,
    last_update_check: 0,
    theme: 'dark',
    locale: 'en',
    queue_concurrent_downloads: 3,
    queue_concurrent_update_checks: 3,
    queue_concurrent_auto_links: 3,
    queue_update_check_delay_ms: 1000,
    catalog_cache_ttl: 3600,
    enable_notifications: true,
    followed_authors: null,
    author_links: null,
    ...patch,
  };
}
