// My Addons on a real player's AddOns folder and AddOnSettings.txt (from the
// shared fixtures, copied into the test home): the listing of ~90 folders,
// titles and authors without the game's text codes, an author filter without
// fragments, and the enable switch per character. Skipped when the fixtures
// are not there.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, settings } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = process.env.VELKOR_FIXTURES_DIR || path.resolve(here, '..', '..', '..', '..', '..', 'shared', 'fixtures');
const TREE = 'dannystewart-eso-2022';
const addonsSource = path.join(FIXTURES, 'addons', TREE, 'AddOns');
const settingsSource = path.join(FIXTURES, 'addonsettings', TREE, 'AddOnSettings.txt');

const card = (page, folder) => page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await settings(ctx)).theme === theme, `the ${theme} theme to be saved`);
}

async function openMyAddons(page) {
  await page.locator('.sidebar [data-view="queue"]').click();
  await page.locator('.sidebar [data-view="installed"]').click();
  await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
}

async function search(page, text) {
  const box = page.getByRole('combobox', { name: 'Search installed addons' });
  await box.fill(text);
  await box.blur();
}

/** The switch of a folder's card, found by searching for the folder. */
async function switchOf(page, folder) {
  await search(page, folder);
  const sw = card(page, folder).getByRole('switch');
  await sw.waitFor();
  return sw;
}

export const scenarios = [
  {
    name: 'real tree: a player\'s AddOns folder, its character sections and its authors',
    needsSetup: true,
    needs: ['GetCharacterSettings'],
    skipUnless: () => (existsSync(addonsSource) && existsSync(settingsSource) ? null : `no real tree in ${FIXTURES}`),
    retry: false,
    async run(ctx) {
      const { page } = ctx;
      // A game folder of its own; the fixtures themselves are only read.
      const game = path.join(ctx.home, 'Documents', 'Elder Scrolls Online', 'real');
      const addons = path.join(game, 'AddOns');
      mkdirSync(game, { recursive: true });
      cpSync(addonsSource, addons, { recursive: true });
      cpSync(settingsSource, path.join(game, 'AddOnSettings.txt'));
      const settingsFile = path.join(game, 'AddOnSettings.txt');

      const before = await settings(ctx);
      const previous = (await ctx.backend('GetActiveContext')).result;
      const saved = await ctx.backend('SaveSettings', {
        ...before,
        contexts: { ...before.contexts, Real: { name: 'Real', addon_path: addons, saved_variables_path: '' } },
      });
      assert.equal(saved.error, undefined, saved.error);
      assert.equal((await ctx.backend('SetActiveContext', 'Real')).error, undefined);
      // The page reads the settings afresh, as after a switch in its own context menu.
      await page.reload();
      await page.locator('.sidebar').waitFor();
      try {
        const list = (await ctx.backend('ListInstalledAddons')).result ?? [];
        const top = list.length;
        assert.ok(top >= 80, `the real tree lists its folders (got ${top})`);
        const chars = (await ctx.backend('GetCharacterSettings')).result;
        assert.ok(chars.characters.length >= 10, `the file's character sections (got ${chars.characters.length})`);

        await openMyAddons(page);

        // Titles and authors show without the game's codes.
        const grid = page.getByTestId('installed-grid');
        await grid.waitFor();
        const shownText = await page.locator('main').innerText();
        assert.doesNotMatch(shownText, /\|c[0-9a-f]{6}|\|t\d|\|r\b|\|u\d/i, 'no raw text codes on My Addons');

        // The author filter: one entry per author whatever the letter case, no fragments.
        const authors = await page.getByRole('combobox', { name: 'Author' }).locator('option').allInnerTexts();
        const lower = authors.map((a) => a.toLowerCase());
        assert.equal(new Set(lower).size, lower.length, `authors listed once: ${authors.join(' | ')}`);
        for (const a of authors.slice(1)) {
          assert.doesNotMatch(a, /[()]|^et al|^current:|\|c|:$/i, `"${a}" is a fragment`);
        }

        // The character selector lists every character section.
        const selector = page.getByRole('combobox', { name: 'Character' });
        await selector.waitFor();
        assert.equal(await selector.locator('option').count(), chars.characters.length + 1);

        // An addon "#Default" turns off but every character has on shows on;
        // one the characters disagree about shows the mixed mark.
        const byFolder = new Map(list.map((a) => [a.installed_path.split(/[\\/]/).pop(), a]));
        const entries = Object.entries(chars.enabled).filter(([f]) => byFolder.has(f));
        const allOn = entries.find(([f, s]) => Object.values(s).every(Boolean) && byFolder.get(f).is_enabled === false);
        const mixed = entries.find(([, s]) => Object.values(s).some(Boolean) && !Object.values(s).every(Boolean));
        assert.ok(mixed, 'the real file has an addon the characters disagree about');
        if (allOn) {
          assert.equal(await (await switchOf(page, allOn[0])).getAttribute('aria-checked'), 'true', `${allOn[0]} is on for every character`);
        }
        const [folder, states] = mixed;
        let sw = await switchOf(page, folder);
        assert.equal(await sw.getAttribute('aria-checked'), 'mixed');
        await ctx.shot('real-tree-my-addons-dark');
        await setTheme(ctx, 'light');
        await openMyAddons(page);
        await switchOf(page, folder);
        await ctx.shot('real-tree-my-addons-light');
        await setTheme(ctx, 'dark');
        await openMyAddons(page);

        // One character chosen: its own state, and a click changes only its section.
        const offFor = Object.keys(states).find((c) => states[c] === false);
        await page.getByRole('combobox', { name: 'Character' }).selectOption(offFor);
        sw = await switchOf(page, folder);
        assert.equal(await sw.getAttribute('aria-checked'), 'false');
        const fileBefore = readFileSync(settingsFile, 'utf8');
        await sw.click();
        await eventually(async () => (await sw.getAttribute('aria-checked')) === 'true', 'the switch to turn on for that character');
        const now = (await ctx.backend('GetCharacterSettings')).result.enabled[folder];
        for (const [c, on] of Object.entries(now)) assert.equal(on, c === offFor ? true : states[c], `${folder} for ${c}`);
        const changed = readFileSync(settingsFile, 'utf8');
        assert.notEqual(changed, fileBefore);
        // Every other line of the file stays as it was.
        const gone = fileBefore.split('\n').filter((l) => !changed.includes(l));
        assert.ok(gone.length <= 1, `only the character's line changed: ${gone.join(' | ')}`);

        // All characters again: the mixed addon turns on everywhere with one click.
        await page.getByRole('combobox', { name: 'Character' }).selectOption('');
        sw = await switchOf(page, folder);
        if ((await sw.getAttribute('aria-checked')) === 'mixed') {
          await sw.click();
          await eventually(async () => (await sw.getAttribute('aria-checked')) === 'true', 'every character on');
          const all = (await ctx.backend('GetCharacterSettings')).result.enabled[folder];
          assert.ok(Object.values(all).every(Boolean), 'on for every character');
        }
        await ctx.shot('real-tree-character-switched-dark');
      } finally {
        await ctx.backend('SetActiveContext', previous || 'Live');
        const now = await settings(ctx);
        const { Real: _real, ...rest } = now.contexts ?? {};
        await ctx.backend('SaveSettings', { ...now, contexts: rest });
        // A fresh page: no search or character choice of this scenario stays behind.
        await page.reload();
        await page.locator('.sidebar').waitFor();
      }
    },
  },
];
