// My Addons, the addon card and the detail panel: install, update, Update All,
// uninstall with SavedVariables, the enable switch, the search syntax and
// sorts, the list tools, the detail panel, and a speed run with 400 addons.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { eventually, settings, toast } from './helpers.mjs';

const SPEED_COUNT = 400;
const SPEED_GOAL_MS = 50;

const installedList = async (ctx) => (await ctx.backend('ListInstalledAddons')).result ?? [];
const folderOf = (addon) => addon.installed_path.split(/[\\/]/).filter(Boolean).pop();
const card = (page, folder) => page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);
const savedVariablesDir = (ctx) => path.join(path.dirname(ctx.addonsDir), 'SavedVariables');
const settingsFile = (ctx) => path.join(path.dirname(ctx.addonsDir), 'AddOnSettings.txt');

async function openMyAddons(page) {
  // Through another view, so that My Addons mounts again and reloads the list.
  await page.locator('.sidebar [data-view="queue"]').click();
  await page.locator('main h1', { hasText: 'Task Queue' }).waitFor();
  await page.locator('.sidebar [data-view="installed"]').click();
  await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
}

async function search(page, text) {
  const box = page.getByRole('combobox', { name: 'Search installed addons' });
  await eventually(async () => {
    await box.fill(text);
    return (await box.inputValue()) === text;
  }, `"${text}" in the search box`);
  return box;
}

async function clearFilters(page) {
  // The open suggestions cover the line below the box.
  const box = page.getByRole('combobox', { name: 'Search installed addons' });
  if (await box.count()) await box.blur();
  const clear = page.getByRole('button', { name: 'Clear Filters' });
  if (await clear.count()) await clear.click();
  await page.getByTestId('filter-status').waitFor({ state: 'detached' });
}

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
  await eventually(async () => (await settings(ctx)).theme === theme, `${theme} to be saved`);
}

/** ESOUI catalogue entries without declared dependencies, `count` of them. */
async function plainEsouiAddons(ctx, count) {
  const providers = (await ctx.backend('GetProviders')).result ?? [];
  const esoui = providers.find((p) => p.id === 'esoui') ?? providers[0];
  const catalog = (await ctx.backend('BrowseAddons', '', esoui)).result ?? [];
  const out = [];
  for (const entry of catalog.slice(0, 60)) {
    if (entry.id.startsWith('velkor:')) continue;
    const details = (await ctx.backend('GetAddonDetails', entry.id)).result;
    if (details && (details.dependencies ?? []).length === 0) out.push(details);
    if (out.length === count) break;
  }
  assert.equal(out.length, count, `the fake catalogue needs ${count} ESOUI addons without dependencies`);
  return out;
}

/** Makes sure the addon is installed (through the backend) and returns its record. */
async function ensureInstalled(ctx, id) {
  let found = (await installedList(ctx)).find((a) => a.metadata?.id === id);
  if (found) return found;
  const reply = await ctx.backend('QueueDownload', id);
  assert.equal(reply.error, undefined, `QueueDownload failed: ${reply.error}`);
  await eventually(async () => {
    found = (await installedList(ctx)).find((a) => a.metadata?.id === id);
    return !!found;
  }, `addon ${id} to be installed`);
  return found;
}

function writeAddon(ctx, folder, { title, author = '', version = '1.0', depends = [] }) {
  const dir = path.join(ctx.addonsDir, folder);
  mkdirSync(dir, { recursive: true });
  const lines = [`## Title: ${title}`, `## Author: ${author}`, `## Version: ${version}`, '## APIVersion: 101044'];
  if (depends.length) lines.push(`## DependsOn: ${depends.join(' ')}`);
  writeFileSync(path.join(dir, `${folder}.txt`), `${lines.join('\n')}\n\n${folder}.lua\n`);
  writeFileSync(path.join(dir, `${folder}.lua`), '-- e2e\n');
}

// Hand-installed folders for the search scenario: a library, an addon using
// it, and an addon whose library is missing.
const SEARCH_FOLDERS = {
  E2ELibAlpha: { title: 'E2E Lib Alpha', author: 'Zed Maker' },
  E2EAddonOne: { title: 'E2E Addon One', author: 'Ann Author, Zed Maker', depends: ['E2ELibAlpha'] },
  E2EAddonTwo: { title: 'E2E Addon Two', author: 'Ann Author', depends: ['E2ELibMissing>=3'] },
};

function removeFolders(ctx, prefix) {
  for (const name of readdirSync(ctx.addonsDir)) {
    if (name.startsWith(prefix)) rmSync(path.join(ctx.addonsDir, name), { recursive: true, force: true });
  }
}

/** Names of the cards in view, in order. */
const cardNames = (page) => page.locator('[data-testid=addon-card] .addon-name').allTextContents();

export const scenarios = [
  {
    name: 'my addons: install, an offered update, Update All',
    needsSetup: true,
    needs: ['QueueDownload', 'ListInstalledAddons', 'QueueUpdateCheck', 'UpdateAllAddons', 'GetAddonDetails'],
    async run(ctx) {
      const { page, shot } = ctx;
      const [first, second] = await plainEsouiAddons(ctx, 2);
      const targets = [await ensureInstalled(ctx, first.id), await ensureInstalled(ctx, second.id)];
      // Both look one version behind: the metadata file records an older one.
      for (const addon of targets) {
        const file = path.join(addon.installed_path, 'velkor.json');
        const meta = JSON.parse(readFileSync(file, 'utf8'));
        meta.version = '0.0.1';
        writeFileSync(file, JSON.stringify(meta, null, 2));
      }
      await openMyAddons(page);
      await page.getByRole('button', { name: 'Check Updates' }).click();
      const updateAll = page.getByRole('button', { name: /^Update All \(\d+\)$/ });
      await updateAll.waitFor({ timeout: 30000 });
      // Each card shows the installed version, an arrow and the offered one.
      for (const addon of targets) {
        const c = card(page, folderOf(addon));
        await eventually(async () => (await c.locator('.ac-new-version').count()) === 1, `the update arrow of ${folderOf(addon)}`);
        assert.match((await c.getByTestId('addon-version').textContent()) ?? '', /^0\.0\.1/);
        await c.getByText('Update Available').waitFor();
      }
      // Needs Attention (the default sort) puts addons with an update first.
      const firstNames = (await cardNames(page)).slice(0, 2).sort();
      assert.deepEqual(firstNames, targets.map((a) => a.metadata.name).sort());
      await shot('my-addons-updates-dark');
      // Update All shows the update list first; its button applies the updates.
      await updateAll.click();
      const review = page.getByTestId('update-changes');
      await eventually(async () => (await review.getByTestId('update-change').count()) === 2, 'both addons in the update list');
      await review.getByRole('button', { name: 'Update 2 addons' }).click();
      await eventually(async () => {
        const versions = targets.map((a) => JSON.parse(readFileSync(path.join(a.installed_path, 'velkor.json'), 'utf8')).version);
        return versions.every((v) => v !== '0.0.1');
      }, 'both addons to be updated on disk', 30000);
      await eventually(async () => (await page.locator('.ac-new-version').count()) === 0, 'the update arrows to go');
      assert.equal(await page.getByRole('button', { name: 'Update All', exact: true }).isDisabled(), true);
    },
  },
  {
    name: 'my addons: the enable switch writes AddOnSettings.txt',
    needsSetup: true,
    needs: ['SetAddonEnabled', 'ListInstalledAddons', 'QueueDownload'],
    async run(ctx) {
      const { page } = ctx;
      const [target] = await plainEsouiAddons(ctx, 1);
      const addon = await ensureInstalled(ctx, target.id);
      const folder = folderOf(addon);
      await openMyAddons(page);
      await search(page, folder);
      const c = card(page, folder);
      await c.waitFor();
      const line = (on) => new RegExp(`^${folder.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} ${on ? 1 : 0}\\s*$`, 'm');
      // From either state: end disabled, then enabled again.
      if ((await c.getByRole('switch').getAttribute('aria-checked')) === 'true') {
        await c.getByRole('switch', { name: 'Disable Addon' }).click();
        await toast(page, `Disabled ${addon.metadata.name}. Type /reloadui in-game to apply.`);
      }
      await eventually(() => line(false).test(readFileSync(settingsFile(ctx), 'utf8')), `"${folder} 0" in AddOnSettings.txt`);
      await c.getByRole('switch', { name: 'Enable Addon' }).waitFor();
      await c.getByRole('switch', { name: 'Enable Addon' }).click();
      await toast(page, `Enabled ${addon.metadata.name}. Type /reloadui in-game to apply.`);
      await eventually(() => line(true).test(readFileSync(settingsFile(ctx), 'utf8')), `"${folder} 1" in AddOnSettings.txt`);
      await c.getByRole('switch', { name: 'Disable Addon' }).waitFor();
      await clearFilters(page);
    },
  },
  {
    name: 'my addons: search syntax, autocomplete, filters, sorts and missing dependencies',
    needsSetup: true,
    needs: ['ListInstalledAddons', 'GetDependencyGraph'],
    async run(ctx) {
      const { page, shot } = ctx;
      for (const [folder, manifest] of Object.entries(SEARCH_FOLDERS)) writeAddon(ctx, folder, manifest);
      try {
        await openMyAddons(page);
        const total = (await installedList(ctx)).length;
        await card(page, 'E2EAddonTwo').waitFor();

        const expectShown = async (query, folders) => {
          await search(page, query);
          await eventually(
            async () => (await page.getByTestId('filter-status').textContent())?.startsWith(`Showing ${folders.length} of ${total} addons`),
            `"${query}" to show ${folders.length}`,
          );
          const shown = await page.locator('[data-testid=addon-card]').evaluateAll((els) => els.map((e) => e.dataset.folder));
          assert.deepEqual(shown.filter((f) => f?.startsWith('E2E')).sort(), [...folders].sort(), `cards for "${query}"`);
        };
        await expectShown('dep:e2elibalpha', ['E2EAddonOne']);
        await expectShown('depends:any', ['E2EAddonOne', 'E2EAddonTwo']);
        await expectShown('has:deps author:ann', ['E2EAddonOne', 'E2EAddonTwo']);
        await expectShown('is:lib', ['E2ELibAlpha']);
        await expectShown('auth:zed maker', ['E2ELibAlpha', 'E2EAddonOne']);
        await expectShown('e2e addon', ['E2EAddonOne', 'E2EAddonTwo']);

        // Autocomplete: hints first; authors with their counts.
        const box = await search(page, '');
        await box.focus();
        await box.pressSequentially('auth');
        const list = page.getByTestId('search-suggestions');
        await list.locator('[data-kind=hint]').first().waitFor();
        await box.fill('author:ann');
        const author = list.locator('[data-kind=author]', { hasText: 'Ann Author' });
        await author.waitFor();
        assert.match((await author.textContent()) ?? '', /Author · 2 addons/);
        assert.ok((await list.locator('[role=option]').count()) <= 15);
        await shot('my-addons-autocomplete-dark');
        await box.press('ArrowDown');
        await box.press('Enter');
        assert.equal(await box.inputValue(), 'author:Ann Author');
        await page.keyboard.press('Escape');

        // The author filter splits author fields on commas.
        await search(page, '');
        await page.getByLabel('Author', { exact: true }).selectOption('Zed Maker');
        await eventually(async () => (await page.getByTestId('filter-status').textContent())?.startsWith('Showing 2 of'), 'the author filter');
        await clearFilters(page);

        // Sorts: Z-A is the reverse of A-Z; Needs Attention (default) starts with the hand-installed folders.
        await page.getByLabel('Sort').selectOption('title-asc');
        const asc = await cardNames(page);
        await page.getByLabel('Sort').selectOption('title-desc');
        await eventually(async () => (await cardNames(page))[0] !== asc[0] || asc.length < 2, 'the Z-A order');
        const desc = await cardNames(page);
        const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
        assert.deepEqual(desc, [...desc].sort((a, b) => collator.compare(b, a)), 'Title (Z-A) is in descending order');
        await page.getByTestId('filter-status').getByText(`Showing ${total} of ${total} addons`).waitFor();
        await clearFilters(page);
        assert.equal(await page.getByLabel('Sort').inputValue(), 'needs-attention');
        const two = card(page, 'E2EAddonTwo');
        await two.getByText('Unmanaged').waitFor();

        // The missing library: a line with Auto-Install, and the toolbar button.
        const missing = two.getByTestId('missing-dependencies');
        await missing.getByText('Missing Dependencies:').waitFor();
        // The manifest's version bound is not part of the name.
        await missing.getByText('E2ELibMissing', { exact: true }).waitFor();
        await missing.getByRole('button', { name: 'Auto-Install E2ELibMissing' }).waitFor();
        await page.getByRole('button', { name: /^Resolve Missing Dependencies \(\d+\)$/ }).waitFor();
        await shot('my-addons-dark');

        // The library's panel names its dependent; a dependency's search lists the addons using it.
        const panel = page.getByTestId('detail-panel');
        await card(page, 'E2ELibAlpha').locator('.addon-name').click();
        await panel.getByTestId('required-by').getByText('E2EAddonOne').waitFor();
        await panel.getByTestId('management-state').getByText('Unmanaged (External)').waitFor();
        await card(page, 'E2EAddonTwo').locator('.addon-name').click();
        await panel.getByText('Missing', { exact: true }).waitFor();
        await card(page, 'E2EAddonOne').locator('.addon-name').click();
        await panel.getByRole('button', { name: 'Find addons that depend on E2ELibAlpha' }).click();
        await panel.waitFor({ state: 'detached' });
        assert.equal(await page.getByRole('combobox', { name: 'Search installed addons' }).inputValue(), 'depends:E2ELibAlpha');
        await page.getByTestId('filter-status').getByText(`Showing 1 of ${total} addons`).waitFor();
        await clearFilters(page);
        await setTheme(ctx, 'light');
        await openMyAddons(page);
        await card(page, 'E2EAddonTwo').waitFor();
        await shot('my-addons-light');
        await setTheme(ctx, 'dark');
        await openMyAddons(page);

        // Manual link: the search inside it reports an empty result.
        await card(page, 'E2EAddonTwo').getByRole('button', { name: 'Link Manually E2E Addon Two' }).click();
        const link = page.getByTestId('manual-link-dialog');
        await link.getByText('Manually link this addon to ESOUI').waitFor();
        await link.getByLabel('Search ESOUI').fill('zzqx-no-such-addon');
        await link.getByRole('button', { name: 'Search' }).click();
        await link.getByText('No results found on ESOUI for: zzqx-no-such-addon').waitFor();
        await page.keyboard.press('Escape');
        await link.waitFor({ state: 'detached' });
      } finally {
        removeFolders(ctx, 'E2E');
        await clearFilters(page).catch(() => {});
      }
    },
  },
  {
    name: 'my addons: the list menu exports, imports and queues its tasks',
    needsSetup: true,
    needs: ['ExportAddons', 'PreviewImportAddons', 'QueueUpdateMetadata'],
    async run(ctx) {
      const { page } = ctx;
      const [target] = await plainEsouiAddons(ctx, 1);
      await ensureInstalled(ctx, target.id);
      await openMyAddons(page);
      const menu = async (item) => {
        await page.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: item }).click();
      };
      await menu('Update Metadata');
      await toast(page, 'Metadata update task queued! Check the task queue for progress.');

      const file = path.join(ctx.home, 'tmp', 'my-addons.json');
      rmSync(file, { force: true });
      await menu('Export as JSON');
      await page.getByTestId('path-prompt').locator('input').fill(file);
      await page.getByTestId('path-prompt').getByRole('button', { name: 'OK' }).click();
      await toast(page, 'Exported addons successfully!');
      await eventually(() => existsSync(file), 'the exported file');
      assert.ok(readFileSync(file, 'utf8').includes(target.id));

      await menu('Import Addons');
      await page.getByTestId('path-prompt').locator('input').fill(file);
      await page.getByTestId('path-prompt').getByRole('button', { name: 'OK' }).click();
      await page.getByTestId('import-wizard').waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('import-wizard').waitFor({ state: 'detached' });

      // A file without addons says so.
      const empty = path.join(ctx.home, 'tmp', 'empty.json');
      writeFileSync(empty, '[]');
      await menu('Import Addons');
      await page.getByTestId('path-prompt').locator('input').fill(empty);
      await page.getByTestId('path-prompt').getByRole('button', { name: 'OK' }).click();
      await toast(page, 'No addons found in the selected file.');
    },
  },
  {
    name: 'detail panel: change-log versions, screenshots viewer, share buttons, Escape',
    needsSetup: true,
    needs: ['GetAddonDetails', 'GetAddonShareLinks', 'QueueDownload'],
    async run(ctx) {
      const { page, shot } = ctx;
      const [target] = await plainEsouiAddons(ctx, 1);
      const addon = await ensureInstalled(ctx, target.id);
      const installedVersion = addon.metadata.version;
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(ctx.url).origin });
      // The fake site has no change log and its pictures are not https: the
      // details answer gets both, as the real site sends them.
      // One pixel; the fragment tells the three pictures apart.
      const picture = (name) =>
        `data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==#${name}`;
      const changelog = [
        'Thanks to every tester.',
        '',
        '[b]9.9.9[/b] (upcoming)',
        '[list][*]a [i]new[/i] feature[/list]',
        '',
        `${installedVersion}`,
        '- the version you have',
        '',
        '0.0.1',
        '- first release',
      ].join('\n');
      await page.route('**/api/call', async (route) => {
        const body = route.request().postDataJSON();
        if (body?.method !== 'GetAddonDetails') return route.fallback();
        const response = await route.fetch();
        const json = await response.json();
        if (json.result) {
          json.result.changelog = changelog;
          json.result.screenshots = ['a', 'b', 'c'].map((c, i) => ({ url: picture(c), thumbnail_url: picture(c), title: `Shot ${i + 1}` }));
        }
        await route.fulfill({ response, json });
      });
      try {
        await openMyAddons(page);
        await search(page, folderOf(addon));
        await card(page, folderOf(addon)).click();
        const panel = page.getByTestId('detail-panel');
        await panel.waitFor();
        await panel.getByTestId('management-state').getByText('Managed by Velkor').waitFor();

        // Change log: an overview and one section per version, the installed one marked.
        const log = panel.getByTestId('changelog');
        await log.waitFor();
        const select = log.getByLabel('Change log version');
        const options = await select.locator('option').allTextContents();
        assert.deepEqual(options, ['All Versions', 'Overview', '9.9.9 (upcoming)', `${installedVersion} (Installed)`, '0.0.1']);
        await log.locator(`[data-version="${installedVersion}"] .dp-mark`, { hasText: 'Installed' }).waitFor();
        await log.locator('strong', { hasText: '9.9.9' }).count().then((n) => assert.equal(n, 0, 'the heading is shown without its mark-up'));
        await select.selectOption({ label: '9.9.9 (upcoming)' });
        await eventually(async () => (await log.locator('.dp-changelog-section').count()) === 1, 'one section');
        await log.locator('em', { hasText: 'new' }).waitFor();
        await shot('detail-panel-dark');

        // Screenshots: arrows step through, Escape closes the viewer only.
        await panel.getByRole('button', { name: 'Screenshot 1' }).click();
        const viewer = page.getByTestId('screenshot-viewer');
        const position = viewer.getByTestId('screenshot-position');
        await position.getByText('1 / 3 · Shot 1').waitFor();
        await page.keyboard.press('ArrowRight');
        await position.getByText('2 / 3 · Shot 2').waitFor();
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
        await position.getByText('3 / 3 · Shot 3').waitFor();
        await shot('detail-panel-screenshot-dark');
        await page.keyboard.press('Escape');
        await viewer.waitFor({ state: 'detached' });
        assert.equal(await panel.count(), 1, 'the panel stays open');

        // Both share buttons copy their link.
        const links = (await ctx.backend('GetAddonShareLinks', target.id)).result;
        await panel.getByRole('button', { name: 'Share', exact: true }).click();
        await toast(page, 'Share link copied to clipboard!');
        await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === links.web, 'the web link in the clipboard');
        await panel.getByRole('button', { name: 'Copy velkor:// URI' }).click();
        await toast(page, 'velkor:// URI copied to clipboard!');
        await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === links.uri, 'the URI in the clipboard');

        await setTheme(ctx, 'light');
        await openMyAddons(page);
        await card(page, folderOf(addon)).click();
        await panel.getByTestId('changelog').waitFor();
        await shot('detail-panel-light');
        await setTheme(ctx, 'dark');
        await openMyAddons(page);
        await card(page, folderOf(addon)).click();
        await panel.waitFor();
        await page.keyboard.press('Escape');
        await panel.waitFor({ state: 'detached' });
      } finally {
        await page.unroute('**/api/call');
        await clearFilters(page).catch(() => {});
      }
    },
  },
  {
    name: 'my addons: uninstall with SavedVariables removes the folder and its .lua',
    needsSetup: true,
    needs: ['QueueRemove', 'QueueDownload', 'ListInstalledAddons'],
    async run(ctx) {
      const { page, shot } = ctx;
      const [target] = await plainEsouiAddons(ctx, 1);
      const addon = await ensureInstalled(ctx, target.id);
      const folder = folderOf(addon);
      mkdirSync(savedVariablesDir(ctx), { recursive: true });
      const lua = path.join(savedVariablesDir(ctx), `${folder}.lua`);
      writeFileSync(lua, `${folder}_SV =\n{\n}\n`);
      await openMyAddons(page);
      await search(page, folder);
      await card(page, folder).getByRole('button', { name: `Uninstall ${addon.metadata.name}` }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByText(`Are you sure you want to uninstall ${addon.metadata.name}?`).waitFor();
      await dialog.getByLabel('Delete stored variables (SavedVariables)').check();
      await shot('uninstall-confirm-dark');
      await dialog.getByRole('button', { name: 'Uninstall' }).click();
      await eventually(() => !existsSync(addon.installed_path) && !existsSync(lua), 'the folder and its SavedVariables to be gone', 30000);
      await card(page, folder).waitFor({ state: 'detached' });
      await clearFilters(page);
    },
  },
  {
    name: `my addons: a filter keystroke with ${SPEED_COUNT} addons reaches the next paint quickly`,
    needsSetup: true,
    needs: ['ListInstalledAddons'],
    async run(ctx) {
      const { page } = ctx;
      for (let i = 0; i < SPEED_COUNT; i++) {
        const n = String(i).padStart(3, '0');
        writeAddon(ctx, `E2ESpeed${n}`, {
          title: `Speed Addon ${n}`,
          author: `Author ${i % 17}`,
          version: `1.${i % 7}`,
          depends: i % 5 === 0 ? ['E2ESpeed000'] : [],
        });
      }
      try {
        await openMyAddons(page);
        await eventually(async () => (await page.evaluate(() => document.querySelectorAll('[data-folder^="E2ESpeed"]').length)) > 0, 'the speed addons', 30000);
        const rendered = await page.locator('[data-testid=addon-card]').count();
        assert.ok(rendered < 80, `only the visible cards are rendered (${rendered})`);
        const box = page.getByRole('combobox', { name: 'Search installed addons' });
        await box.fill('');
        await box.focus();
        await page.evaluate(() => {
          window.__e2eLatencies = [];
          const input = document.querySelector('input[aria-label="Search installed addons"]');
          input.addEventListener(
            'keydown',
            (e) => {
              const start = e.timeStamp;
              // The frame after the key holds the new list; the message runs once it is painted.
              requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => window.__e2eLatencies.push(performance.now() - start);
                channel.port2.postMessage(null);
              });
            },
            true,
          );
        });
        const typed = 'speed addon 1';
        await box.pressSequentially(typed, { delay: 60 });
        await eventually(async () => (await page.evaluate(() => window.__e2eLatencies.length)) === typed.length, 'every keystroke to be measured');
        await page.getByTestId('filter-status').getByText(/^Showing 100 of \d+ addons$/).waitFor();
        const times = (await page.evaluate(() => window.__e2eLatencies)).sort((a, b) => a - b);
        const median = times[Math.floor(times.length / 2)];
        const max = times[times.length - 1];
        console.log(
          `    speed: My Addons filter keystroke to next paint with ${SPEED_COUNT} addons: median ${median.toFixed(1)} ms, worst ${max.toFixed(1)} ms over ${times.length} keystrokes (goal: under ${SPEED_GOAL_MS} ms)`,
        );
        if (process.env.E2E_SPEED_GOALS === '1') assert.ok(max < SPEED_GOAL_MS, `a keystroke took ${max.toFixed(1)} ms (goal ${SPEED_GOAL_MS} ms)`);
        await ctx.shot('my-addons-400-dark');
      } finally {
        removeFolders(ctx, 'E2ESpeed');
        await clearFilters(page).catch(() => {});
        await openMyAddons(page).catch(() => {});
      }
    },
  },
];
