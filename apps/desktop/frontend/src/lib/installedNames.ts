// Which dependency names the installed addons satisfy.
import type { Addon } from '../api';

// A trailing version suffix: a hyphen, digits, and any number of ".digits"
// groups at the very end ("LibAddonMenu-2.0"). Only one suffix is removed.
const VERSION_SUFFIX = /-[0-9]+(\.[0-9]+)*$/;

export function stripVersionSuffix(name: string): string {
  return name.replace(VERSION_SUFFIX, '');
}

/** Lower case without a trailing version suffix, as the backend normalises names. */
export function normalizeDependencyName(name: string): string {
  return stripVersionSuffix(name).toLowerCase();
}

/** The last component of a path, split on either slash. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? '';
}

function namesOf(addon: Addon): string[] {
  return [addon.metadata?.name ?? '', addon.manifest_name ?? '', folderName(addon.installed_path ?? '')];
}

export function buildInstalledNameSet(installed: readonly Addon[]): Set<string> {
  const set = new Set<string>();
  for (const addon of installed) {
    for (const name of namesOf(addon)) {
      if (!name) continue;
      const lower = name.toLowerCase();
      set.add(lower);
      set.add(stripVersionSuffix(lower));
    }
  }
  return set;
}

export function isDependencySatisfied(set: ReadonlySet<string>, dependency: string): boolean {
  if (dependency === '') return true;
  const lower = dependency.toLowerCase();
  return set.has(lower) || set.has(stripVersionSuffix(lower));
}

/** The installed addon a dependency name refers to (metadata, manifest or folder name, any case). */
export function findInstalledByName(installed: readonly Addon[], dependency: string): Addon | undefined {
  const lower = dependency.toLowerCase();
  const stripped = stripVersionSuffix(lower);
  const exact = installed.find((a) => namesOf(a).some((n) => n !== '' && n.toLowerCase() === lower));
  if (exact) return exact;
  return installed.find((a) =>
    namesOf(a).some((n) => n !== '' && stripVersionSuffix(n.toLowerCase()) === stripped),
  );
}

/** Distinct dependency names that no installed addon satisfies. */
export function missingDependencies(installed: readonly Addon[]): string[] {
  const set = buildInstalledNameSet(installed);
  const seen = new Set<string>();
  const out: string[] = [];
  for (const addon of installed) {
    for (const dep of addon.metadata?.dependencies ?? []) {
      if (isDependencySatisfied(set, dep)) continue;
      const key = dep.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(dep);
    }
  }
  return out;
}
