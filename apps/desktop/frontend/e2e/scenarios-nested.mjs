// Addons inside addon folders on a real player's AddOns folder and its real
// AddOnSettings.txt (the shared fixtures, copied into the temporary home):
// the count on the folder's card, the list it opens, the nested switch
// writing the game's line, the search, and Impact Analysis. Runs in a context
// of its own and switches back, so the other scenarios keep their folder.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, copyFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, settings } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = process.env.VELKOR_FIXTURES_DIR || path.resolve(here, '../../../../../shared/fixtures');
const TREE = path.join(fixtures, 'addons', 'DDDGood-eso-addons-2023', 'AddOns');
const SETTINGS = path.join(fixtures, 'addonsettings', 'DDDGood-eso-addons-2023-09-03', 'AddOnSettings.txt');

const card = (page, folder) => page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);

async function openView(page, view, title) {
  await page.locator(`.sidebar [data-view="${view}"]`).click();
  await page.locator('main h1', { hasText: title }).waitFor();
}

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
  await eventually(async () => (await settings(ctx)).theme === theme, `${theme} to be saved`);
}

/** Adds the context `name` over `addonsDir` and makes it the active one; returns a function that undoes both. */
async function useContext(ctx, name, addonsDir) {
  const original = await settings(ctx);
  const reply = await ctx.backend('SaveSettings', {
    ...original,
    contexts: { ...original.contexts, [name]: { name, addon_path: addonsDir, saved_variables_path: '' } },
  });
  assert.equal(reply.error, undefined, `SaveSettings failed: ${reply.error}`);
  assert.equal((await ctx.backend('SetActiveContext', name)).error, undefined);
  return async () => {
    await ctx.backend('SetActiveContext', original.default_context || 'Live');
    const now = await settings(ctx);
    const contexts = { ...now.contexts };
    delete contexts[name];
    await ctx.backend('SaveSettings', { ...now, contexts });
  };
}

export const scenarios = [
  {
    name: 'my addons: nested addons of a real folder, their switch, the search and Impact Analysis',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings', 'SetActiveContext', 'ListInstalledAddons', 'AnalyzeLoadImpact'],
    skipUnless: () => (existsSync(TREE) && existsSync(SETTINGS) ? null : `fixtures not present: ${fixtures}`),
    async run(ctx) {
      const { page } = ctx;
      const shot = (name) => ctx.shot(name);
      // The real tree's manifests and the file the game wrote for it.
      const game = path.join(ctx.home, 'nested-game');
      const addonsDir = path.join(game, 'AddOns');
      mkdirSync(game, { recursive: true });
      cpSync(TREE, addonsDir, { recursive: true });
      const settingsFile = path.join(game, 'AddOnSettings.txt');
      copyFileSync(SETTINGS, settingsFile);
      const before = readFileSync(settingsFile, 'utf8');
      assert.match(before, /^CombatMetricsFightData 0$/m);

      const restore = await useContext(ctx, 'Nested', addonsDir);
      try {
        await page.goto(ctx.url);
        await page.locator('.sidebar').waitFor();
        await openView(page, 'queue', 'Task Queue');
        await openView(page, 'installed', 'My Addons');

        // Collapsed under the folder's card, with a count; no card of their own.
        const cm = card(page, 'CombatMetrics');
        await cm.getByTestId('nested-count').getByText('1 addon inside').waitFor();
        assert.equal(await cm.getByTestId('nested-count').getAttribute('aria-expanded'), 'false');
        assert.equal(await page.locator('[data-nested=true]').count(), 0);

        await cm.getByTestId('nested-count').getByText('1 addon inside').click();
        const panel = cm.getByTestId('nested-panel');
        // "#Default" says 0, but every character of the file says 1: the switch shows what the characters
        // see (all characters agree), not the "#Default" line.
        const sw = panel.getByRole('switch', { name: 'Disable CombatMetricsFightData' });
        await sw.waitFor();
        assert.equal(await sw.getAttribute('aria-checked'), 'true');
        await shot('my-addons-nested-dark');

        // The nested switch writes the game's own lines for that folder, in every section, and only those.
        const onlyItsLines = (from, to, value) => {
          const a = from.split('\n');
          const b = to.split('\n');
          assert.equal(a.length, b.length);
          for (let i = 0; i < a.length; i++) {
            if (a[i] !== b[i]) {
              assert.match(a[i].replace(/\r$/, ''), /^CombatMetricsFightData [01]$/, `line ${i + 1} changed`);
              assert.equal(b[i].replace(/\r$/, ''), `CombatMetricsFightData ${value}`, `line ${i + 1}`);
            }
          }
        };
        await sw.click();
        await panel.getByRole('switch', { name: 'Enable CombatMetricsFightData' }).waitFor();
        const off = readFileSync(settingsFile, 'utf8');
        assert.doesNotMatch(off, /^CombatMetricsFightData 1\r?$/m);
        onlyItsLines(before, off, 0);
        await panel.getByRole('switch', { name: 'Enable CombatMetricsFightData' }).click();
        await panel.getByRole('switch', { name: 'Disable CombatMetricsFightData' }).waitFor();
        const after = readFileSync(settingsFile, 'utf8');
        assert.doesNotMatch(after, /^CombatMetricsFightData 0\r?$/m);
        onlyItsLines(before, after, 1);
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'detached' });

        // The search finds nested addons as cards of their own, after their folder's card.
        const box = page.getByRole('combobox', { name: 'Search installed addons' });
        await box.fill('PersonalAssistant');
        const pa = card(page, 'PersonalAssistant');
        await pa.getByTestId('nested-count').getByText('7 addons inside').waitFor();
        const junk = card(page, 'PersonalAssistantJunk');
        await junk.getByText('Inside PersonalAssistant').waitFor();
        assert.equal(await junk.getAttribute('data-nested'), 'true');
        const folders = await page.locator('[data-testid=addon-card]').evaluateAll((els) => els.map((e) => e.dataset.folder));
        assert.equal(folders[0], 'PersonalAssistant');
        assert.equal(folders.length, 8, folders.join(' '));
        await box.blur();
        await shot('my-addons-nested-search-dark');

        await page.getByRole('button', { name: 'Clear Filters' }).click();

        // Impact Analysis lists them, each with its switch.
        await openView(page, 'performance', 'Performance & Diagnostics');
        const row = page.locator('[data-testid=impact-table] tr[data-folder=CombatMetricsFightData]');
        await row.getByTestId('nested-note').getByText('inside CombatMetrics, counted in its folder').waitFor();
        assert.equal(await row.getByRole('switch').isChecked(), true);
        await row.scrollIntoViewIfNeeded();
        await shot('impact-nested-dark');

        await setTheme(ctx, 'light');
        await openView(page, 'installed', 'My Addons');
        await page.getByRole('combobox', { name: 'Search installed addons' }).fill('PersonalAssistant');
        await page.getByRole('combobox', { name: 'Search installed addons' }).blur();
        await card(page, 'PersonalAssistant').getByTestId('nested-count').click();
        await card(page, 'PersonalAssistant').getByTestId('nested-panel').waitFor();
        await shot('my-addons-nested-light');
        await page.keyboard.press('Escape');
        await page.getByRole('button', { name: 'Clear Filters' }).click();
        await setTheme(ctx, 'dark');
      } finally {
        await restore();
      }
    },
  },
];
