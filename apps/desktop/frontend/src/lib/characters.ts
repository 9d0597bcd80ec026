// The enable switch per character. AddOnSettings.txt holds one section per
// character (and an optional "#Default"); the page shows the state of the
// character the player chose, or of all characters together: on or off when
// they agree, mixed when they do not.
import type { Addon, CharacterSettings } from '../api';
import { folderName } from './installedNames';

export type SwitchState = 'on' | 'off' | 'mixed';

/** '' stands for every character. */
export const ALL_CHARACTERS = '';

export function switchState(addon: Addon, settings: CharacterSettings, character: string): SwitchState {
  const characters = settings.characters ?? [];
  if (characters.length === 0) return addon.is_enabled ? 'on' : 'off';
  // A folder the file does not name is on for everyone.
  const states = settings.enabled?.[folderName(addon.installed_path)];
  if (!states) return 'on';
  if (character !== ALL_CHARACTERS && characters.includes(character)) return states[character] === false ? 'off' : 'on';
  const on = characters.filter((c) => states[c] !== false).length;
  return on === characters.length ? 'on' : on === 0 ? 'off' : 'mixed';
}

/** What a click does: a mixed or off switch turns on, an on switch off. */
export function nextState(state: SwitchState): boolean {
  return state !== 'on';
}

/** The character to show: the chosen one while the file still has it, else all. */
export function validCharacter(settings: CharacterSettings, character: string): string {
  return (settings.characters ?? []).includes(character) ? character : ALL_CHARACTERS;
}

/** "NA Megaserver-Jo'Rakham" reads "Jo'Rakham (NA)"; other names stay as they are. */
export function characterLabel(section: string): string {
  const m = /^(\w+) Megaserver-(.+)$/.exec(section);
  return m ? `${m[2]} (${m[1]})` : section;
}
