// End-to-end scenarios of the wizards and of Impact Analysis: the unmanaged
// wizard (confident matches auto-linked, an 89 % match linked by hand, the
// missing-dependency variant), the import wizard with a 500-addon list file,
// and the three diagnostics tabs with their companion addons.
//
// The scenarios prepare hand-installed folders and companion SavedVariables
// files in the test home; the last scenario removes all of them again and
// uninstalls what these scenarios installed.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { eventually, toast } from './helpers.mjs';

const PREFIX = 'vke2ewiz';
const FOLDERS = {
  sureA: `${PREFIX}sure1`,
  sureB: `${PREFIX}sure2`,
  almost: `${PREFIX}almost`,
  importLinked: `${PREFIX}implinked`,
  importLoose: `${PREFIX}imploose`,
  impact: `${PREFIX}impact`,
};
const COMPANION_IDS = ['velkor:velkor-profiler', 'velkor:velkor-reporter', 'velkor:velkor-inspector'];
const SV_FILES = ['!VelkorProfiler.lua', '!VelkorReporter.lua', '!VelkorInspector.lua'];

// Ids these scenarios installed, for the clean-up at the end.
const installedHere = new Set();

// The tokens the backend's fuzzy match compares: runs of letters and digits,
// lower-cased, with the plural "s" of longer words dropped.
function tokens(text) {
  return text
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean)
    .map((t) => t.toLowerCase())
    .map((t) => (Buffer.byteLength(t) > 3 && t.endsWith('s') ? t.slice(0, -1) : t));
}

// Names whose words the matcher reads exactly as written: letters only, no
// "by " (which the matcher cuts inside words) and no brackets or " for ".
function plainName(name) {
  return /^[A-Za-z][A-Za-z ]*$/.test(name) && !/by /i.test(name) && !/ for /i.test(name);
}

function gameDir(ctx) {
  return path.dirname(ctx.addonsDir);
}

function svDir(ctx) {
  return path.join(gameDir(ctx), 'SavedVariables');
}

function writeFolder(ctx, folder, title) {
  const dir = path.join(ctx.addonsDir, folder);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `${folder}.txt`), `## Title: ${title}\n## Version: 9.9.9\n## Author: Hand Placed\n\n${folder}.lua\n`);
  writeFileSync(path.join(dir, `${folder}.lua`), `-- ${title}\n`);
}

async function installedList(ctx) {
  const reply = await ctx.backend('ListInstalledAddons');
  assert.equal(reply.error, undefined, `ListInstalledAddons failed: ${reply.error}`);
  return reply.result ?? [];
}

const folderOf = (a) => (a.installed_path ?? '').split(/[\\/]/).filter(Boolean).pop() ?? '';

/** The ESOUI catalogue, and the ids of the installed addons. */
async function esouiCatalogue(ctx) {
  const providers = (await ctx.backend('GetProviders')).result ?? [];
  const esoui = providers.find((p) => p.id === 'esoui') ?? { id: 'esoui', name: 'ESOUI' };
  const list = (await ctx.backend('BrowseAddons', '', esoui)).result ?? [];
  assert.ok(list.length > 0, 'the fake ESOUI catalogue is empty');
  const installedIds = new Set((await installedList(ctx)).map((a) => a.metadata?.id));
  return { catalogue: list, installedIds };
}

/** Waits for the queue to hold no queued or running task, so clean-ups see the final state. */
async function queueIdle(page) {
  await eventually(
    async () => (await page.locator('.sidebar .task-row .status-Running, .sidebar .task-row .status-Queued').count()) === 0,
    'the task queue to become idle',
    60000,
  );
}

/** Clicks a control of the My Addons toolbar, opening its menu first when the control sits in one. */
async function myAddonsAction(page, name) {
  await page.locator('.sidebar [data-view="installed"]').click();
  await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
  const item = page.getByRole('menuitem', { name }).or(page.locator('main').getByRole('button', { name, exact: true }));
  if ((await item.count()) === 0 || !(await item.first().isVisible())) {
    const menus = page.locator('main [aria-haspopup]');
    for (let i = 0; i < (await menus.count()); i++) {
      await menus.nth(i).click();
      if ((await item.count()) > 0 && (await item.first().isVisible())) break;
      await page.keyboard.press('Escape');
    }
  }
  if ((await item.count()) === 0) return false;
  await item.first().click();
  return true;
}

/**
 * Switches the theme through the Appearance settings even while a dialog
 * covers the page (the click is sent to the theme button itself), then
 * returns to the view that was showing.
 */
async function setTheme(page, theme) {
  const hash = await page.evaluate(() => window.location.hash);
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  const choice = page.locator(`[data-theme-choice="${theme}"]`);
  await choice.waitFor({ state: 'attached' });
  await choice.dispatchEvent('click');
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
  await page.evaluate((h) => (window.location.hash = h), hash);
}

/**
 * Screenshots in the dark and the light theme, ending in dark. A screen that
 * loads again after the visit to the settings is shot once `ready` shows.
 */
async function shotBoth(ctx, name, ready) {
  await ctx.shot(`${name}-dark`);
  await setTheme(ctx.page, 'light');
  await ready?.first().waitFor();
  await ctx.shot(`${name}-light`);
  await setTheme(ctx.page, 'dark');
  await ready?.first().waitFor();
}

/** The folder shown by the current step of the unmanaged wizard. */
async function currentStepFolder(wizard) {
  const step = wizard.getByTestId('wizard-step');
  if ((await step.count()) === 0) return null;
  return step.getAttribute('data-folder');
}

/** Skips the steps of folders these scenarios did not prepare (left by other areas' scenarios). */
async function skipForeignSteps(wizard, mine) {
  for (let i = 0; i < 50; i++) {
    if ((await wizard.count()) === 0) return;
    const folder = await currentStepFolder(wizard);
    if (folder === null || mine.includes(folder)) return;
    await wizard.getByRole('button', { name: 'Skip for now' }).click();
    await eventually(async () => (await wizard.count()) === 0 || (await currentStepFolder(wizard)) !== folder, 'the next step');
  }
}

async function startAnalysis(ctx) {
  // "Resolve Matches Wizard" of My Addons queues the analysis; without that
  // control the analysis is queued directly and its result opens the wizard.
  if (await myAddonsAction(ctx.page, 'Resolve Matches Wizard')) return;
  const reply = await ctx.backend('QueueAnalyzeUnmanaged');
  assert.equal(reply.error, undefined, `QueueAnalyzeUnmanaged failed: ${reply.error}`);
}

export const scenarios = [
  {
    name: 'unmanaged wizard: confident matches auto-linked, an 89 % match linked by hand',
    needsSetup: true,
    needs: ['QueueAnalyzeUnmanaged', 'LinkUnmanagedAddon', 'BrowseAddons', 'GetProviders', 'ListInstalledAddons'],
    async run(ctx) {
      const { page } = ctx;
      const { catalogue, installedIds } = await esouiCatalogue(ctx);
      const usable = catalogue.filter((a) => plainName(a.name) && !installedIds.has(a.id));
      // Two exact titles (ratio 1) and one title of four words plus a word of
      // its own: 2·4 / (5 + 4) = 0.889, shown as 89 %, below the confident mark.
      const four = usable.find((a) => tokens(a.name).length === 4) ?? usable.find((a) => tokens(a.name).length === 3);
      assert.ok(four, 'the catalogue needs an addon with a three- or four-word name');
      const sure = usable.filter((a) => a.id !== four.id && tokens(a.name).length >= 2).slice(0, 2);
      assert.equal(sure.length, 2, 'the catalogue needs two more addons with plain names');
      writeFolder(ctx, FOLDERS.sureA, sure[0].name);
      writeFolder(ctx, FOLDERS.sureB, sure[1].name);
      writeFolder(ctx, FOLDERS.almost, `${four.name} Zqxwv`);
      const expectedPercent = tokens(four.name).length === 4 ? 89 : 86;

      await startAnalysis(ctx);
      const wizard = page.getByTestId('unmanaged-wizard');
      // The analysis of three folders may end before a picture is taken.
      await wizard
        .getByTestId('unmanaged-analyzing')
        .waitFor({ timeout: 1000 })
        .then(() => ctx.shot('unmanaged-wizard-analyzing-dark'))
        .catch(() => {});
      await wizard.waitFor({ timeout: 60000 });
      const confident = wizard.getByTestId('confident-step');
      await confident.waitFor({ timeout: 60000 });
      await confident.getByText('Confident Matches Found').waitFor();
      await confident.getByText(/found with >90% match confidence\./).waitFor();
      for (const folder of [FOLDERS.sureA, FOLDERS.sureB]) await confident.getByText(folder, { exact: true }).waitFor();
      assert.equal(await confident.getByText(FOLDERS.almost, { exact: true }).count(), 0, 'an 89 % match is not confident');
      await wizard.getByText(/^Step 1 of \d+$/).waitFor();
      await shotBoth(ctx, 'unmanaged-wizard-confident');

      const autoLink = confident.getByRole('button', { name: /^Auto-Link All Confident \(\d+\)$/ });
      const n = Number(/\((\d+)\)/.exec((await autoLink.textContent()) ?? '')?.[1]);
      await autoLink.click();
      await toast(page, `Successfully linked ${n} confident matches.`);

      await skipForeignSteps(wizard, [FOLDERS.almost]);
      const step = wizard.getByTestId('wizard-step');
      await eventually(async () => (await currentStepFolder(wizard)) === FOLDERS.almost, 'the step of the 89 % folder');
      await step.getByText('Unmanaged Addon', { exact: true }).waitFor();
      const choice = step.locator('.wizard-candidate', { hasText: four.name }).first();
      await choice.getByText(`Match: ${expectedPercent}%`).waitFor();
      await step.getByText('Or manually link via ESOUI URL or ID').waitFor();
      await shotBoth(ctx, 'unmanaged-wizard-step');
      await choice.locator('input[type="radio"]').check();
      await step.getByRole('button', { name: 'Link Selected Match' }).click();
      await toast(page, `Linked ${FOLDERS.almost} to`);
      await skipForeignSteps(wizard, []);
      await eventually(async () => (await wizard.count()) === 0, 'the wizard to close after the last step');

      await eventually(async () => {
        const list = await installedList(ctx);
        const by = (f) => list.find((a) => folderOf(a) === f);
        return (
          [FOLDERS.sureA, FOLDERS.sureB].every((f) => by(f) && by(f).status !== 'Unmanaged' && by(f).metadata?.id) &&
          by(FOLDERS.almost)?.metadata?.id === four.id
        );
      }, 'the three folders to be linked');
    },
  },
  {
    name: 'unmanaged wizard: missing dependencies installed from a candidate and from an address, list exported',
    needsSetup: true,
    needs: ['QueueResolveDependencies', 'SearchDependency', 'ExportWizardTasks', 'QueueDownload', 'BrowseAddons'],
    async run(ctx) {
      const { page } = ctx;
      const { catalogue, installedIds } = await esouiCatalogue(ctx);
      const two = catalogue.filter((a) => plainName(a.name) && tokens(a.name).length === 2 && !installedIds.has(a.id));
      // Two two-word names joined score 2·2 / (4 + 2) = 0.67 against each:
      // candidates, but none good enough to be installed without asking.
      let combined = null;
      for (let i = 0; i + 1 < two.length && i < 30 && !combined; i += 2) {
        const name = `${two[i].name} ${two[i + 1].name}`;
        const found = (await ctx.backend('SearchDependency', name)).result;
        if ((found?.results ?? []).length >= 2 && !found.best_match_id) combined = { name, results: found.results };
      }
      const unknown = 'VkE2eNoSuchLibrary';
      const names = combined ? [combined.name, unknown] : [unknown];
      const reply = await ctx.backend('QueueResolveDependencies', names);
      assert.equal(reply.error, undefined, `QueueResolveDependencies failed: ${reply.error}`);

      const wizard = page.getByTestId('unmanaged-wizard');
      await wizard.getByText('Resolve Missing Dependencies').waitFor({ timeout: 60000 });
      await wizard.getByText('Missing Dependency', { exact: true }).waitFor();

      // The list goes out through the save dialog, a typed path in browser mode.
      const exported = path.join(ctx.home, 'tmp', 'wizard-list.json');
      rmSync(exported, { force: true });
      await wizard.getByRole('button', { name: 'Export List (JSON)' }).click();
      const prompt = page.getByTestId('path-prompt');
      await prompt.getByText("Export the wizard's list as JSON").waitFor();
      await prompt.locator('input').fill(exported);
      await prompt.getByRole('button', { name: 'OK' }).click();
      await toast(page, 'Exported list successfully!');
      const written = JSON.parse(readFileSync(exported, 'utf8'));
      assert.deepEqual(written.map((a) => a.status), names.map(() => 'MissingDependency'));
      assert.deepEqual(written.map((a) => a.metadata.name).sort(), [...names].sort());

      let firstId = null;
      if (combined) {
        await eventually(async () => (await currentStepFolder(wizard)) === combined.name, 'the step of the combined name');
        const step = wizard.getByTestId('wizard-step');
        await step.getByText('Match: 80%').first().waitFor();
        await shotBoth(ctx, 'unmanaged-wizard-dependency');
        const first = combined.results[0];
        firstId = String(first.UID);
        await step.locator('.wizard-candidate').first().locator('input[type="radio"]').check();
        await step.getByRole('button', { name: 'Install Selected Match' }).click();
        await toast(page, 'Queued');
        installedHere.add(firstId);
      }
      await eventually(async () => (await currentStepFolder(wizard)) === unknown, 'the step of the unknown name');
      const step = wizard.getByTestId('wizard-step');
      await step.getByText('No good matches found on ESOUI.').waitFor();
      const field = step.getByLabel('Or manually link via ESOUI URL or ID');
      await field.fill('https://www.esoui.com/downloads/search.php?search=lib');
      await step.getByRole('button', { name: 'Install', exact: true }).click();
      await toast(page, 'Could not find addon ID in the URL. Please ensure it is a valid ESOUI addon URL.');
      const target = two.find((a) => a.id !== firstId) ?? catalogue.find((a) => a.id !== firstId && !installedIds.has(a.id));
      assert.ok(target, 'the catalogue needs one more addon to install by address');
      if (!combined) await shotBoth(ctx, 'unmanaged-wizard-dependency');
      await field.fill(`https://www.esoui.com/downloads/info${target.id}-Some-Library.html`);
      await step.getByRole('button', { name: 'Install', exact: true }).click();
      installedHere.add(target.id);
      await eventually(async () => (await wizard.count()) === 0, 'the wizard to close after the last step');
      await eventually(async () => {
        const ids = new Set((await installedList(ctx)).map((a) => a.metadata?.id));
        return ids.has(target.id) && (!firstId || ids.has(firstId));
      }, 'the chosen dependencies to be installed', 40000);
    },
  },
  {
    name: 'import wizard: a 500-addon list file with installed and id-less entries',
    needsSetup: true,
    needs: ['PreviewImportAddons', 'QueueImportSelected', 'ListInstalledAddons'],
    async run(ctx) {
      const { page } = ctx;
      // Two addons of this scenario's own in the AddOns folder: one linked to
      // a catalogue entry (so it has an id), one placed by hand (a name only).
      const before = await esouiCatalogue(ctx);
      const linkTo = before.catalogue.find((a) => !before.installedIds.has(a.id) && plainName(a.name));
      assert.ok(linkTo, 'the catalogue needs an addon that is not installed');
      writeFolder(ctx, FOLDERS.importLinked, 'Import Linked Folder');
      writeFolder(ctx, FOLDERS.importLoose, 'Import Loose Folder');
      const linked = await ctx.backend('LinkUnmanagedAddon', FOLDERS.importLinked, linkTo.id);
      assert.equal(linked.error, undefined, `LinkUnmanagedAddon failed: ${linked.error}`);
      const { catalogue, installedIds } = await esouiCatalogue(ctx);
      const fresh = catalogue.find((a) => !installedIds.has(a.id) && plainName(a.name));
      assert.ok(fresh, 'the catalogue needs one more addon that is not installed');

      const record = (id, name, author, installedPath = '') => ({
        metadata: { id, name, author, version: '1.0', description: '', category: '', download_url: '', url: '', dependencies: null, changelog_url: '' },
        status: 'installed',
        installed_path: installedPath,
        is_enabled: true,
      });
      const list = [
        // Already installed: by id, by name in another case, by folder name.
        record(linkTo.id, 'Listed Under Another Name', 'Someone'),
        record('99999001', 'IMPORT LOOSE FOLDER', 'Someone'),
        record('99999002', 'Renamed Folder', 'Someone', `AddOns/${FOLDERS.importLinked.toUpperCase()}`),
        record('', 'No Id One', 'Nobody'),
        record('', 'No Id Two', 'Nobody'),
        record('', 'No Id Three', 'Nobody'),
        record(fresh.id, fresh.name, fresh.author ?? ''),
      ];
      for (let i = list.length; i < 500; i++) list.push(record(String(98000000 + i), `Imported Addon ${String(i).padStart(3, '0')}`, `Author ${i % 17}`));
      const file = path.join(ctx.home, 'tmp', 'addon-list-500.json');
      writeFileSync(file, JSON.stringify(list, null, 2));

      assert.ok(await myAddonsAction(page, 'Import Addons'), 'My Addons offers "Import Addons"');
      const prompt = page.getByTestId('path-prompt');
      await prompt.waitFor();
      await prompt.locator('input').fill(file);
      const opened = Date.now();
      await prompt.getByRole('button', { name: 'OK' }).click();
      const wizard = page.getByTestId('import-wizard');
      await eventually(async () => (await wizard.locator('.import-row').count()) === 500, 'the 500 rows');
      const openMs = Date.now() - opened;

      const selectedButton = wizard.getByRole('button', { name: /^Import Selected \(\d+\)$/ });
      // The marks follow the installed list, which the page may still be reloading.
      await eventually(async () => (await wizard.getByText('Already Installed', { exact: true }).count()) === 3, 'three rows marked installed');
      assert.equal(await selectedButton.textContent(), 'Import Selected (494)');
      assert.equal(await wizard.getByText('No ID — cannot import').count(), 3);
      assert.equal(await wizard.locator('.import-row:has-text("No Id One") input').isDisabled(), true);
      assert.equal(await wizard.getByLabel('Sort').inputValue(), 'not-installed-first');
      // Not installed first: the installed rows are the last ones.
      assert.equal(await wizard.locator('.import-row').last().locator('.badge-installed').count(), 1);
      await shotBoth(ctx, 'import-wizard-500');

      // Each shortcut on 500 rows, from the click to the next painted frame.
      const paintMs = async (label) =>
        page.evaluate(async (text) => {
          const button = [...document.querySelectorAll('[data-testid="import-wizard"] button')].find((b) => b.textContent === text);
          const start = performance.now();
          button.click();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.now() - start;
        }, label);
      const figures = { open: openMs, none: await paintMs('None'), all: await paintMs('All'), notInstalled: await paintMs('Not Installed') };
      console.log(
        `    speed: import wizard with 500 addons: file to rows ${figures.open} ms; shortcut click to next paint: None ${figures.none.toFixed(1)} ms, All ${figures.all.toFixed(1)} ms, Not Installed ${figures.notInstalled.toFixed(1)} ms (goal: under 50 ms)`,
      );
      if (process.env.E2E_SPEED_GOALS === '1') {
        const worst = Math.max(figures.none, figures.all, figures.notInstalled);
        assert.ok(worst < 50, `a selection shortcut took ${worst.toFixed(1)} ms`);
      }
      assert.equal(await selectedButton.textContent(), 'Import Selected (494)');

      await wizard.getByLabel('Sort').selectOption('title-desc');
      const firstTitle = await wizard.locator('.import-row .addon-name').first().textContent();
      const titles = list.map((a) => a.metadata.name).sort((a, b) => b.localeCompare(a, undefined, { sensitivity: 'base' }));
      assert.equal(firstTitle, titles[0]);

      await wizard.getByRole('button', { name: 'None', exact: true }).click();
      assert.equal(await selectedButton.textContent(), 'Import Selected (0)');
      await selectedButton.click();
      await toast(page, 'No addons selected to import.');
      await wizard.locator('.import-row', { hasText: fresh.name }).first().locator('input').check();
      assert.equal(await selectedButton.textContent(), 'Import Selected (1)');
      await selectedButton.click();
      await toast(page, 'Successfully queued 1 addon for import.');
      installedHere.add(fresh.id);
      await eventually(async () => (await wizard.count()) === 0, 'the wizard to close');
      await eventually(async () => (await installedList(ctx)).some((a) => a.metadata?.id === fresh.id), 'the imported addon', 40000);
    },
  },
  {
    name: 'Impact Analysis: load impact with the profiler, error logs and hook conflicts with their companions',
    needsSetup: true,
    needs: ['AnalyzeLoadImpact', 'GetErrorLogs', 'GetHookCollisions', 'QueueDownload', 'SetAddonEnabled'],
    async run(ctx) {
      const { page } = ctx;
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']).catch(() => {});
      // A second try starts without the companions again.
      const present = (await installedList(ctx)).filter((a) => COMPANION_IDS.includes(a.metadata?.id)).map((a) => a.metadata.id);
      if (present.length > 0) {
        await ctx.backend('QueueRemove', present, false);
        await eventually(async () => !(await installedList(ctx)).some((a) => COMPANION_IDS.includes(a.metadata?.id)), 'the companions to be removed');
      }
      // A folder of this scenario's own to measure and to switch off and on.
      const folder = FOLDERS.impact;
      writeFolder(ctx, folder, 'Impact Probe');
      const measured = (await installedList(ctx)).find((a) => folderOf(a) === folder);
      assert.ok(measured, 'the prepared folder is listed');
      const sv = svDir(ctx);
      mkdirSync(sv, { recursive: true });
      rmSync(path.join(sv, '!VelkorProfiler.lua'), { force: true });
      writeFileSync(
        path.join(sv, '!VelkorReporter.lua'),
        [
          'VelkorReporter_SV =',
          '{',
          '    ["errors"] =',
          '    {',
          '        [1] =',
          '        {',
          '            ["message"] = "user:/AddOns/MapPins/MapPins.lua:120: attempt to index a nil value\\nstack traceback:\\n\\tMapPins.lua:120: in function \'Refresh\'",',
          '            ["timestamp"] = 1767225600,',
          '            ["count"] = 3,',
          '        },',
          '        [2] =',
          '        {',
          '            ["message"] = "function expected instead of nil",',
          '            ["timestamp"] = 1767229200,',
          '            ["count"] = 1,',
          '        },',
          '    },',
          '}',
          '',
        ].join('\n'),
      );
      writeFileSync(
        path.join(sv, '!VelkorInspector.lua'),
        [
          'VelkorInspector_SV =',
          '{',
          '    ["collisions"] =',
          '    {',
          '        [1] =',
          '        {',
          '            ["target"] = "ZO_WorldMap_UpdateMap",',
          '            ["type"] = "PostHook",',
          '            ["callers"] =',
          '            {',
          '                [1] =',
          '                {',
          '                    ["addon"] = "MapPins",',
          '                    ["line"] = "MapPins.lua:88",',
          '                    ["timestamp"] = 1767225600,',
          '                    ["count"] = 2,',
          '                },',
          '                [2] =',
          '                {',
          '                    ["addon"] = "HarvestMap",',
          '                    ["line"] = "HarvestMap.lua:12",',
          '                    ["timestamp"] = 1767229200,',
          '                    ["count"] = 1,',
          '                },',
          '            },',
          '        },',
          '    },',
          '}',
          '',
        ].join('\n'),
      );

      // The detail panel of an earlier scenario would narrow the table.
      if ((await page.getByTestId('detail-panel').count()) > 0) {
        await page.getByTestId('detail-panel').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Escape');
        await eventually(async () => (await page.getByTestId('detail-panel').count()) === 0, 'the detail panel to close');
      }
      await page.locator('.sidebar [data-view="performance"]').click();
      await page.locator('main h1', { hasText: 'Performance & Diagnostics' }).waitFor();
      assert.equal(await page.getByRole('tab', { name: 'Load Impact' }).getAttribute('aria-selected'), 'true');
      const table = page.getByTestId('impact-table');
      await table.waitFor();
      const row = table.locator(`tr[data-folder="${folder}"]`);
      await row.waitFor();
      assert.equal(await row.locator('td').last().textContent(), 'N/A', 'no measured time without the profiler');
      const card = page.locator('[data-companion="velkor:velkor-profiler"]');
      await card.getByText('Velkor Profiler Not Installed').waitFor();
      await shotBoth(ctx, 'impact-load', row);
      // Rows are ordered by score, highest first.
      const scores = (await table.locator('tbody tr td:nth-child(3)').allTextContents()).map((t) => Number(/\((\d+)\)/.exec(t)?.[1]));
      assert.deepEqual(scores, [...scores].sort((a, b) => b - a));

      await card.getByRole('button', { name: 'Install Profiler' }).click();
      await toast(page, 'Velkor Profiler installed successfully! Reload your UI in-game.');
      installedHere.add('velkor:velkor-profiler');
      await eventually(async () => (await card.count()) === 0, 'the profiler card to go');
      // In the game the profiler now records the load times; the next analysis reads them.
      writeFileSync(path.join(sv, '!VelkorProfiler.lua'), `VelkorProfiler_SV =\n{\n    ["loadTimes"] =\n    {\n        ["${folder}"] = 42,\n    },\n}\n`);
      await page.getByRole('button', { name: 'Re-run Analysis' }).click();
      await eventually(async () => (await row.locator('td').last().textContent()) === '42 ms', 'the measured load time');

      // The enabled switch writes the game's AddOnSettings.txt (put back as it was afterwards).
      const settingsFile = path.join(gameDir(ctx), 'AddOnSettings.txt');
      const settingsBefore = existsSync(settingsFile) ? readFileSync(settingsFile, 'utf8') : null;
      const name = measured.metadata?.name || folder;
      await row.getByRole('switch').click();
      await toast(page, `Disabled ${name}. Type /reloadui in-game to apply.`);
      await eventually(() => readFileSync(settingsFile, 'utf8').includes(`${folder} 0`), 'the addon disabled in AddOnSettings.txt');
      await eventually(async () => !(await row.getByRole('switch').isChecked()), 'the switch off');
      await row.getByRole('switch').click();
      await toast(page, `Enabled ${name}. Type /reloadui in-game to apply.`);
      await eventually(() => readFileSync(settingsFile, 'utf8').includes(`${folder} 1`), 'the addon enabled again');
      if (settingsBefore !== null) writeFileSync(settingsFile, settingsBefore);

      await page.getByRole('tab', { name: 'Error Logs' }).click();
      const reporter = page.locator('[data-companion="velkor:velkor-reporter"]');
      await reporter.getByRole('button', { name: 'Install Reporter' }).click();
      await toast(page, 'Velkor Reporter installed successfully! Reload your UI in-game.');
      installedHere.add('velkor:velkor-reporter');
      const items = page.locator('.perf-item');
      await eventually(async () => (await items.count()) === 2, 'the two recorded errors');
      assert.equal(await items.first().getAttribute('aria-pressed'), 'true', 'the first error is selected');
      await items.first().getByText('x3').waitFor();
      await items.nth(1).getByText('System/Unknown').waitFor();
      const detail = page.getByTestId('error-detail');
      await detail.getByText("in function 'Refresh'", { exact: false }).waitFor();
      await detail.getByRole('button', { name: 'Search the Web' }).waitFor();
      await detail.getByRole('button', { name: 'Copy Trace' }).click();
      await toast(page, 'Error traceback copied to clipboard!');
      await shotBoth(ctx, 'impact-errors', detail);
      await page.getByLabel('Suspected addon').selectOption('System/Unknown');
      await eventually(async () => (await items.count()) === 1, 'the filter by suspected addon');
      assert.equal(await detail.getByRole('button', { name: 'Search the Web' }).count(), 0, 'no web search without a suspected addon');
      await page.getByLabel('Suspected addon').selectOption('');
      await page.getByLabel('Search errors...').fill('nil value');
      await eventually(async () => (await items.count()) === 1, 'the keyword filter');
      await page.getByLabel('Search errors...').fill('no such words');
      await page.getByText('No errors recorded').waitFor();

      await page.getByRole('tab', { name: 'Hook Conflicts' }).click();
      const inspector = page.locator('[data-companion="velkor:velkor-inspector"]');
      await inspector.getByRole('button', { name: 'Install Inspector' }).click();
      await toast(page, 'Velkor Inspector installed successfully! Reload your UI in-game.');
      installedHere.add('velkor:velkor-inspector');
      const hooks = page.getByTestId('hook-collision');
      await hooks.first().getByText('ZO_WorldMap_UpdateMap').waitFor();
      assert.equal(await hooks.first().locator('.perf-caller').count(), 2);
      await shotBoth(ctx, 'impact-hooks', hooks);
      await page.getByLabel('Search hook targets or addons...').fill('harvest');
      await eventually(async () => (await hooks.count()) === 1, 'a caller addon finds its target');
      await page.getByLabel('Search hook targets or addons...').fill('nothing hooks this');
      await page.getByText('No hook conflicts recorded').waitFor();
    },
  },
  {
    name: 'wizards and Impact Analysis: the home as it was',
    needsSetup: true,
    retry: false,
    async run(ctx) {
      const { page } = ctx;
      await queueIdle(page);
      const ids = [...installedHere];
      const list = await installedList(ctx);
      const present = list.filter((a) => ids.includes(a.metadata?.id)).map((a) => a.metadata.id);
      if (present.length > 0) {
        const reply = await ctx.backend('QueueRemove', present, true);
        assert.equal(reply.error, undefined, `QueueRemove failed: ${reply.error}`);
        await eventually(async () => !(await installedList(ctx)).some((a) => present.includes(a.metadata?.id)), 'the installed addons to be removed', 40000);
      }
      for (const folder of Object.values(FOLDERS)) rmSync(path.join(ctx.addonsDir, folder), { recursive: true, force: true });
      for (const file of SV_FILES) rmSync(path.join(svDir(ctx), file), { force: true });
      for (const file of ['wizard-list.json', 'addon-list-500.json']) rmSync(path.join(ctx.home, 'tmp', file), { force: true });
      const left = (await installedList(ctx)).filter((a) => folderOf(a).startsWith(PREFIX));
      assert.deepEqual(left.map(folderOf), []);
      assert.equal(SV_FILES.some((f) => existsSync(path.join(svDir(ctx), f))), false);
    },
  },
];
