// SavedVariables safety and what an update brings: the restore dialog over a
// real SavedVariables folder (changed, added and removed files by addon, one
// addon restored alone, the others untouched), automatic-backup settings, and
// the update list with its change-log entries before an update is applied.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, settings, toast } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = process.env.VELKOR_FIXTURES_DIR || path.resolve(here, '..', '..', '..', '..', '..', 'shared', 'fixtures');
const SV_FIXTURE = path.join(fixtures, 'savedvariables', 'dannystewart-eso-2022', 'SavedVariables');

const savedVariablesDir = (ctx) => path.join(path.dirname(ctx.addonsDir), 'SavedVariables');

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
  await eventually(async () => (await settings(ctx)).theme === theme, `${theme} to be saved`);
}

async function openBackups(page) {
  await page.locator('.sidebar [data-view="queue"]').click();
  await page.locator('main h1', { hasText: 'Task Queue' }).waitFor();
  await page.locator('.sidebar [data-view="backups"]').click();
  await page.locator('main h1', { hasText: 'Data Management' }).waitFor();
}

const files = (dir) => readdirSync(dir).filter((n) => n.endsWith('.lua')).sort();

export const scenarios = [
  {
    name: 'restore dialog: a real SavedVariables folder by addon, one addon restored alone',
    needsSetup: true,
    needs: ['PreviewRestore', 'QueueRestoreBackup', 'QueueCreateBackup', 'GetBackups'],
    async run(ctx) {
      if (!existsSync(SV_FIXTURE)) {
        console.log(`  (skipped: no SavedVariables fixture at ${SV_FIXTURE})`);
        return;
      }
      const { page, shot } = ctx;
      const sv = savedVariablesDir(ctx);
      rmSync(sv, { recursive: true, force: true });
      mkdirSync(sv, { recursive: true });
      for (const name of files(SV_FIXTURE)) copyFileSync(path.join(SV_FIXTURE, name), path.join(sv, name));
      const names = files(sv);
      assert.ok(names.length >= 4, 'the fixture has a few files');
      const count = async () => ((await ctx.backend('GetBackups')).result ?? []).length;
      const before = await count();
      assert.equal((await ctx.backend('QueueCreateBackup', 'svfixture')).error, undefined);
      await eventually(async () => ((await ctx.backend('GetBackups')).result ?? []).some((b) => b.filename === 'svfixture.zip'), 'the fixture backup');

      // Played since: one file edited, one deleted, one new addon.
      const [edited, deleted] = [names[0], names[1]];
      const kept = names.slice(2);
      writeFileSync(path.join(sv, edited), `${readFileSync(path.join(sv, edited), 'utf8')}\n-- played since\n`);
      rmSync(path.join(sv, deleted));
      writeFileSync(path.join(sv, 'E2ENewAddon.lua'), 'E2ENewAddon_Vars =\n{\n}\n');
      const addon = (file) => file.replace(/\.lua$/i, '');

      await openBackups(page);
      const row = page.getByTestId('backups-table').locator('tbody tr', { has: page.getByRole('button', { name: 'Restore svfixture.zip' }) });
      await row.getByRole('button', { name: 'Restore svfixture.zip' }).click();
      const dialog = page.getByTestId('restore-dialog');
      await dialog.getByTestId('restore-summary').waitFor();
      const summary = (await dialog.getByTestId('restore-summary').textContent()) ?? '';
      assert.equal(summary, `1 to change, 1 to add, 1 to remove, ${kept.length} unchanged`);
      const group = (a) => dialog.locator(`.restore-group[data-addon="${a}"]`);
      await group(addon(edited)).locator('.restore-changed', { hasText: edited }).waitFor();
      await group(addon(deleted)).locator('.restore-added', { hasText: deleted }).waitFor();
      await group('E2ENewAddon').locator('.restore-removed', { hasText: 'E2ENewAddon.lua' }).waitFor();
      assert.equal(await dialog.locator('.restore-group').count(), 3, 'only addons with changes have a checkbox');
      assert.equal(await dialog.getByRole('button', { name: 'Restore', exact: true }).isEnabled(), true);
      await shot('restore-preview-dark');

      // Only the edited addon: the others stay as they are.
      await dialog.getByRole('button', { name: 'None' }).click();
      assert.equal(await dialog.getByRole('button', { name: 'Restore 0 of 3' }).isDisabled(), true);
      await group(addon(edited)).getByRole('checkbox').check();
      await dialog.getByText('Only the checked addons are restored', { exact: false }).waitFor();
      await dialog.getByRole('button', { name: 'Restore 1 of 3' }).click();
      await toast(page, 'Restored svfixture.zip.');
      await eventually(
        async () => (await page.locator('.task-row', { hasText: `Restoring Backup: svfixture.zip (${addon(edited)})` }).first().textContent())?.includes('Completed') ||
          readFileSync(path.join(sv, edited)).equals(readFileSync(path.join(SV_FIXTURE, edited))),
        'the partial restore',
        30000,
      );
      await eventually(async () => readFileSync(path.join(sv, edited)).equals(readFileSync(path.join(SV_FIXTURE, edited))), `${edited} restored`);
      assert.equal(existsSync(path.join(sv, deleted)), false, `${deleted} was not chosen and stays deleted`);
      assert.equal(existsSync(path.join(sv, 'E2ENewAddon.lua')), true, 'the new addon was not chosen and stays');
      for (const name of kept) assert.ok(readFileSync(path.join(sv, name)).equals(readFileSync(path.join(SV_FIXTURE, name))), `${name} untouched`);

      // The folder as it was before the restore is an automatic backup, marked in the list.
      await eventually(async () => (await count()) === before + 2, 'the automatic backup before the restore');
      const auto = page.getByTestId('backups-table').locator('tbody tr', { has: page.locator('.badge-automatic') }).first();
      await auto.waitFor();
      await shot('backups-automatic-dark');

      await setTheme(ctx, 'light');
      await openBackups(page);
      await row.getByRole('button', { name: 'Restore svfixture.zip' }).click();
      await dialog.getByTestId('restore-summary').waitFor();
      await group(addon(deleted)).waitFor();
      await shot('restore-preview-light');
      await page.keyboard.press('Escape');
      await setTheme(ctx, 'dark');
    },
  },
  {
    name: 'settings: automatic backups and how many are kept',
    needsSetup: true,
    needs: ['GetSettings', 'SaveSettings'],
    async run(ctx) {
      const { page, shot } = ctx;
      await page.evaluate(() => (window.location.hash = '#/settings/backups'));
      const schedule = page.getByLabel('Automatic Backups', { exact: true });
      await schedule.waitFor();
      assert.equal(await schedule.inputValue(), 'off');
      await schedule.selectOption('daily');
      await eventually(async () => (await settings(ctx)).auto_backup === 'daily', 'auto_backup "daily" to be saved');
      const keep = page.getByLabel('Keep the last N automatic backups');
      assert.equal(await keep.inputValue(), '10');
      await keep.fill('4');
      await keep.press('Enter');
      await eventually(async () => (await settings(ctx)).auto_backup_keep === 4, 'auto_backup_keep 4 to be saved');
      await shot('settings-auto-backups-dark');
      await schedule.selectOption('off');
      await eventually(async () => (await settings(ctx)).auto_backup === 'off', 'auto_backup "off" again');
    },
  },
  {
    name: 'update list: the change-log entries since the installed version, before the update',
    needsSetup: true,
    needs: ['QueueDownload', 'ListInstalledAddons', 'QueueUpdateCheck', 'UpdateAllAddons', 'GetChangeLog'],
    async run(ctx) {
      const { page, shot } = ctx;
      // LibAddonMenu carries its real change log in the fake catalogue (when the fixtures are there).
      const esoui = ((await ctx.backend('GetProviders')).result ?? []).find((p) => p.id === 'esoui');
      const catalog = (await ctx.backend('BrowseAddons', '', esoui)).result ?? [];
      const lam = catalog.find((a) => a.name === 'LibAddonMenu-2.0');
      assert.ok(lam, 'LibAddonMenu-2.0 in the catalogue');
      const log = (await ctx.backend('GetChangeLog', lam.id)).result ?? '';
      if (!/^2\.0 r3[0-4]\b/m.test(log)) {
        console.log('  (skipped: no LibAddonMenu change log in the fake catalogue)');
        return;
      }
      const list = async () => (await ctx.backend('ListInstalledAddons')).result ?? [];
      if (!(await list()).some((a) => a.metadata?.id === lam.id)) {
        assert.equal((await ctx.backend('QueueDownload', lam.id)).error, undefined);
        await eventually(async () => (await list()).some((a) => a.metadata?.id === lam.id), 'LibAddonMenu installed');
      }
      const installed = (await list()).find((a) => a.metadata?.id === lam.id);
      const metaFile = path.join(installed.installed_path, 'velkor.json');
      const meta = JSON.parse(readFileSync(metaFile, 'utf8'));
      meta.version = '2.0 r31';
      writeFileSync(metaFile, JSON.stringify(meta, null, 2));

      await page.locator('.sidebar [data-view="queue"]').click();
      await page.locator('.sidebar [data-view="installed"]').click();
      await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
      await page.getByRole('button', { name: 'Check Updates' }).click();
      const folder = installed.installed_path.split(/[\\/]/).filter(Boolean).pop();
      const card = page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);
      const update = card.getByRole('button', { name: `Update ${installed.metadata.name}` });
      await update.waitFor({ timeout: 30000 });
      const review = page.getByTestId('update-changes');
      const entry = review.locator(`[data-testid=update-change][data-addon-id="${lam.id}"]`);
      // The update badge of My Addons opens the same list, for every update.
      await page.locator('.sidebar [data-view="installed"] .nav-badge').click();
      await entry.getByText('2.0 r31 → 2.0 r34').waitFor();
      await page.keyboard.press('Escape');
      await eventually(async () => (await review.count()) === 0, 'the list from the badge to close');
      await update.click();

      await entry.getByText('2.0 r31 → 2.0 r34').waitFor();
      await eventually(async () => (await entry.locator('.update-section').count()) === 3, 'the sections r34, r33 and r32');
      assert.deepEqual(await entry.locator('.update-section h4').allTextContents(), ['2.0 r34', '2.0 r33', '2.0 r32']);
      // Nothing is applied while the list is open.
      assert.equal(JSON.parse(readFileSync(metaFile, 'utf8')).version, '2.0 r31');
      await shot('update-changes-dark');
      await page.keyboard.press('Escape');
      await eventually(async () => (await review.count()) === 0, 'the update list to close without updating');
      assert.equal(JSON.parse(readFileSync(metaFile, 'utf8')).version, '2.0 r31');
      await setTheme(ctx, 'light');
      await page.locator('.sidebar [data-view="installed"]').click();
      await update.click();
      await entry.locator('.update-section').first().waitFor();
      await shot('update-changes-light');
      await review.getByRole('button', { name: 'Update', exact: true }).click();
      await eventually(async () => JSON.parse(readFileSync(metaFile, 'utf8')).version === '2.0 r34', 'the update to be applied', 30000);
      await setTheme(ctx, 'dark');
    },
  },
];
