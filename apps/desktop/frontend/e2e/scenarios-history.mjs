// The change history: an update made in My Addons is undone from the toast
// (the old version back on disk and on the card), the History screen lists
// both changes and asks before an undo, the detail panel offers the kept
// version, and a pinned addon is left out of "Update All".
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { eventually } from './helpers.mjs';

const installedList = async (ctx) => (await ctx.backend('ListInstalledAddons')).result ?? [];
const folderOf = (addon) => addon.installed_path.split(/[\\/]/).filter(Boolean).pop();
const card = (page, folder) => page.locator(`[data-testid=addon-card][data-folder="${folder}"]`);

/** Every file below `dir` with its bytes. */
function tree(dir) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const p = path.join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[path.relative(dir, p)] = readFileSync(p, 'utf8');
    }
  };
  walk(dir);
  return out;
}

async function setTheme(ctx, theme) {
  const { page } = ctx;
  await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
  await page.locator(`[data-theme-choice="${theme}"]`).click();
  await eventually(async () => (await page.getAttribute('html', 'data-theme')) === theme, `the ${theme} theme`);
}

async function openMyAddons(page) {
  await page.locator('.sidebar [data-view="queue"]').click();
  await page.locator('main h1', { hasText: 'Task Queue' }).waitFor();
  await page.locator('.sidebar [data-view="installed"]').click();
  await page.locator('main h1', { hasText: 'My Addons' }).waitFor();
}

/** An installed ESOUI addon made to look one version behind (its metadata says 0.0.1). */
async function behind(ctx) {
  const providers = (await ctx.backend('GetProviders')).result ?? [];
  const esoui = providers.find((p) => p.id === 'esoui') ?? providers[0];
  const catalog = (await ctx.backend('BrowseAddons', '', esoui)).result ?? [];
  let target = null;
  for (const entry of catalog.slice(0, 60)) {
    if (entry.id.startsWith('velkor:')) continue;
    const details = (await ctx.backend('GetAddonDetails', entry.id)).result;
    if (details && (details.dependencies ?? []).length === 0) {
      target = details;
      break;
    }
  }
  assert.ok(target, 'an ESOUI addon without dependencies');
  let addon = (await installedList(ctx)).find((a) => a.metadata?.id === target.id);
  if (!addon) {
    assert.equal((await ctx.backend('QueueDownload', target.id)).error, undefined);
    await eventually(async () => {
      addon = (await installedList(ctx)).find((a) => a.metadata?.id === target.id);
      return !!addon;
    }, `addon ${target.id} to be installed`);
  }
  const file = path.join(addon.installed_path, 'velkor.json');
  const meta = JSON.parse(readFileSync(file, 'utf8'));
  meta.version = '0.0.1';
  delete meta.pinned;
  writeFileSync(file, JSON.stringify(meta, null, 2));
  return addon;
}

export const scenarios = [
  {
    name: 'history: update, undo from the toast, the History screen and previous versions',
    needsSetup: true,
    needs: ['GetHistory', 'QueueUndo', 'GetUndoPlan', 'GetAddonVersions', 'QueueRollback', 'SetAddonPinned'],
    async run(ctx) {
      const { page, shot } = ctx;
      const addon = await behind(ctx);
      const folder = folderOf(addon);
      const before = tree(addon.installed_path);
      await openMyAddons(page);
      await page.getByRole('button', { name: 'Check Updates' }).click();
      const c = card(page, folder);
      await c.getByRole('button', { name: /^Update / }).click({ timeout: 30000 });
      // The update list shows what the update brings; its button applies it.
      await page.getByTestId('update-changes').getByRole('button', { name: 'Update', exact: true }).click();
      // The update's toast offers "Undo" for a few seconds.
      const toast = page.locator('[data-sonner-toast]', { hasText: 'Updated: ' }).filter({ hasText: '0.0.1 →' }).first();
      await toast.waitFor({ timeout: 30000 });
      assert.notDeepEqual(tree(addon.installed_path), before);
      await shot('history-undo-toast-dark');
      await toast.getByRole('button', { name: 'Undo' }).click();
      await eventually(async () => JSON.stringify(tree(addon.installed_path)) === JSON.stringify(before), 'the old version back on disk', 30000);
      await eventually(async () => ((await c.getByTestId('addon-version').textContent()) ?? '').startsWith('0.0.1'), 'the card to show 0.0.1');

      // The History screen: both changes, the update marked undone, the undo first.
      await page.locator('.sidebar [data-view="history"]').click();
      await page.locator('main h1', { hasText: 'Change History' }).waitFor();
      const rows = page.getByTestId('history-table').locator('tr');
      await eventually(async () => (await rows.count()) >= 2, 'two history rows');
      assert.match((await rows.nth(0).textContent()) ?? '', /Undo #\d+/);
      assert.match((await rows.nth(1).textContent()) ?? '', /Updated.*0\.0\.1 →.*Undone/);
      await page.getByTestId('history-usage').waitFor();
      await shot('history-dark');
      // Undoing the undo asks first and names what comes back.
      await rows.nth(0).getByRole('button', { name: /^Undo #/ }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByTestId('undo-plan').waitFor();
      assert.match((await dialog.textContent()) ?? '', /0\.0\.1/);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await setTheme(ctx, 'light');
      await page.locator('.sidebar [data-view="history"]').click();
      await page.getByTestId('history-table').waitFor();
      await shot('history-light');
      await setTheme(ctx, 'dark');
      // In German.
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.getByLabel('Language').selectOption('de');
      await page.locator('.sidebar [data-view="history"]').click();
      await page.locator('main h1', { hasText: 'Änderungsverlauf' }).waitFor();
      assert.match((await rows.nth(1).textContent()) ?? '', /Aktualisiert.*Rückgängig gemacht/);
      await shot('history-de-dark');
      await page.evaluate(() => (window.location.hash = '#/settings/appearance'));
      await page.getByLabel('Sprache').selectOption('en');
      await page.locator('.sidebar [data-view="history"]', { hasText: 'History' }).waitFor();

      // The detail panel keeps the replaced version... (the update undone, 0.0.1 is current;
      // the version the undo replaced is kept).
      await openMyAddons(page);
      await card(page, folder).click();
      const panel = page.getByTestId('detail-panel');
      await panel.getByTestId('previous-versions').waitFor();
      const rollback = panel.getByRole('button', { name: /^Roll back to / });
      await rollback.first().waitFor();
      await shot('history-previous-versions-dark');

      // Pinned: the card shows the mark and Update All leaves it out.
      await page.keyboard.press('Escape');
      await card(page, folder).getByRole('button', { name: /^Pin version / }).click();
      await card(page, folder).getByTestId('pin-mark').waitFor();
      const meta = JSON.parse(readFileSync(path.join(addon.installed_path, 'velkor.json'), 'utf8'));
      assert.equal(meta.pinned, true);
      await page.getByRole('button', { name: 'Check Updates' }).click();
      await page.waitForTimeout(1500);
      assert.equal(await card(page, folder).getByRole('button', { name: /^Update / }).count(), 0);
      await card(page, folder).getByRole('button', { name: /^Unpin / }).click();
      await eventually(async () => (await card(page, folder).getByTestId('pin-mark').count()) === 0, 'the pin mark to go');

      // "Roll back to" puts the kept version back.
      await card(page, folder).click();
      const back = page.getByTestId('detail-panel').getByRole('button', { name: /^Roll back to / }).first();
      const wanted = ((await back.textContent()) ?? '').replace(/^.*Roll back to /, '').trim();
      await back.click();
      const version = () => JSON.parse(readFileSync(path.join(addon.installed_path, 'velkor.json'), 'utf8')).version;
      await eventually(async () => version() === wanted, `version ${wanted} back on disk`, 30000);
      await eventually(async () => ((await card(page, folder).getByTestId('addon-version').textContent()) ?? '').startsWith(wanted), `the card to show ${wanted}`);
    },
  },
  {
    name: 'history: a change interrupted last time is offered for undo at the next start',
    needs: ['GetHistory', 'QueueUndo'],
    async run(ctx) {
      const { page, shot } = ctx;
      const addon = (await installedList(ctx)).find((a) => a.metadata?.id);
      assert.ok(addon, 'an installed addon');
      const folder = folderOf(addon);
      const before = tree(addon.installed_path);
      // What a program killed in the middle of an update leaves: an entry
      // whose snapshot is whole, marked incomplete, and a half-changed folder.
      const dir = path.join(ctx.env.XDG_CONFIG_HOME, 'Velkor', 'history', 'Live', '900');
      mkdirSync(dir, { recursive: true });
      cpSync(addon.installed_path, path.join(dir, 't0'), { recursive: true });
      const entry = {
        id: '900', time: Date.now(), context: 'Live', operation: 'update', args: [addon.metadata.id],
        addons: [{ id: addon.metadata.id, name: addon.metadata.name, folders: [folder], old_version: addon.metadata.version, new_version: '9.9' }],
        targets: [{ kind: 'addon_folder', name: folder, existed: true }], state: 'incomplete', snapshot_bytes: 0,
      };
      writeFileSync(path.join(dir, 'entry.json'), JSON.stringify(entry));
      writeFileSync(path.join(addon.installed_path, 'half-written.lua'), '-- half');
      await page.reload();
      const offer = page.locator('[data-sonner-toast]', { hasText: 'Change #900 was interrupted' }).first();
      await offer.waitFor({ timeout: 20000 });
      await offer.getByRole('button', { name: 'Show' }).click();
      await page.locator('main h1', { hasText: 'Change History' }).waitFor();
      const first = page.getByTestId('history-table').locator('tr').first();
      await eventually(async () => /#900.*Interrupted/.test((await first.textContent()) ?? ''), 'the interrupted entry first');
      await shot('history-interrupted-dark');
      await first.getByRole('button', { name: 'Undo #900' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Undo', exact: true }).click();
      await eventually(async () => JSON.stringify(tree(addon.installed_path)) === JSON.stringify(before), 'the folder as before', 30000);
    },
  },
];
