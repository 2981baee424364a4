// The servers screens of the built UI in Chromium, with the native side faked by a small server list
// that answers the server commands as the core does: each screen is reached the way a player
// reaches it and saved as a screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const EXE = 'D:\\Games\\Quellmark\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe';
const MARKUP = '<img src=x onerror="window.__hit=1"><b>bold</b>';

function row(id, fields) {
  const kind = fields.kind ?? 'local';
  return {
    id,
    kind,
    name: id,
    selected: false,
    removable: kind !== 'official',
    located: false,
    usesOfficialFeed: kind !== 'local',
    playBlockedReason: null,
    folderProblem: null,
    folderSource: kind === 'velmora_realm' ? 'official' : kind === 'local' ? 'none' : 'own',
    folder: null,
    acknowledged: true,
    warningRemembered: false,
    ...fields,
  };
}

const LIST = [
  row('official', { kind: 'official', name: 'Official', selected: true, folder: EXE, located: true }),
  row('r1', { kind: 'velmora_realm', name: 'Our home', realmName: 'ember-hold', folder: EXE, located: true }),
  row('lan', {
    name: 'Basement box',
    backendUrl: 'https://192.168.1.20:7443',
    folderSource: 'own',
    folder: 'E:\\Other\\game.exe',
    folderProblem: 'The saved game file for this server is not Quellmark-Win64-Shipping.exe. Choose its folder again.',
    acknowledged: false,
    playBlockedReason: 'Read and accept the local server warning before playing here.',
  }),
];

// The server commands answered from a list kept in the page, as the core answers them.
function installServerList(initial, lookup) {
  const bridge = window.__QUELLMARK_IPC__;
  const original = bridge.invoke.bind(bridge);
  let list = initial;
  let next = 1;
  const answer = (value) => Promise.resolve(structuredClone(value));
  bridge.invoke = (cmd, args = {}) => {
    switch (cmd) {
      case 'list_servers':
        window.__calls__.push({ cmd, args });
        return answer(list);
      case 'add_server': {
        window.__calls__.push({ cmd, args });
        const { kind, name, backendUrl, realmName } = args.server;
        if (kind === 'local' && !String(backendUrl).startsWith('https://'))
          return Promise.reject('The server address must start with https:// (http:// is allowed only for localhost).');
        const local = kind === 'local';
        list = [
          ...list,
          {
            id: `s${next++}`,
            kind,
            name: name.trim(),
            ...(local ? { backendUrl } : { realmName }),
            selected: false,
            removable: true,
            located: false,
            usesOfficialFeed: !local,
            playBlockedReason: local ? 'Read and accept the local server warning before playing here.' : null,
            folderProblem: null,
            folderSource: local ? 'none' : 'official',
            folder: local ? null : list[0].folder,
            acknowledged: !local,
            warningRemembered: false,
          },
        ];
        return answer(list);
      }
      case 'select_server':
        window.__calls__.push({ cmd, args });
        list = list.map((r) => ({ ...r, selected: r.id === args.serverId }));
        return answer(list);
      case 'acknowledge_local_server':
        window.__calls__.push({ cmd, args });
        list = list.map((r) =>
          r.id === args.serverId
            ? { ...r, acknowledged: true, warningRemembered: args.remember, playBlockedReason: null }
            : r,
        );
        return answer(list);
      case 'remove_server':
        window.__calls__.push({ cmd, args });
        list = list.filter((r) => r.id !== args.serverId);
        return answer(list);
      case 'realm_lookup':
        window.__calls__.push({ cmd, args });
        return answer(lookup);
      case 'set_realm_host_key':
        window.__calls__.push({ cmd, args });
        list = list.map((r) => (r.id === args.serverId ? { ...r, hostPublicKey: args.hostPublicKey } : r));
        return answer(list);
      default:
        return original(cmd, args);
    }
  };
}

async function shoot(page, name) {
  await page.waitForTimeout(900);
  await page.screenshot({ path: join(artefactDir, `${name}-1120x700.png`) });
}

// Opens the signed-in frame on the servers page with the list and realm directory given.
async function serversPage(steps, { list = LIST, lookup = null, answers = {}, height = 700 } = {}) {
  const { context, page } = await openUi({
    answers: { ...SIGNED_IN, native_official_play: { available: true }, ...answers },
    height,
  });
  try {
    // The list is in place before the UI's first call: installed at start, then the page reloads.
    await page.addInitScript(
      ([fn, rows, found]) => new Function('rows', 'found', `(${fn})(rows, found)`)(rows, found),
      [installServerList.toString(), list, lookup],
    );
    await page.reload();
    await page.locator('.shell').waitFor();
    await page.locator('.nav-item[data-page="servers"]').click();
    await page.getByRole('list', { name: 'Your servers' }).waitFor();
    await steps(page);
  } finally {
    await context.close();
  }
}

const item = (page, name) => page.getByRole('listitem', { name, exact: true });

describe('servers page', () => {
  test('the list shows every kind, the server in use and a local server with its problem', () =>
    serversPage(async (page) => {
      const names = await page
        .getByRole('list', { name: 'Your servers' })
        .getByRole('listitem')
        .evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
      assert.deepEqual(names, ['Quellmark: The Velmora', 'ember-hold', 'Basement box']);
      assert.equal(await item(page, 'Quellmark: The Velmora').getByText('In use').count(), 1);
      assert.equal(await item(page, 'ember-hold').getByText('Shared with the official install:').count(), 1);
      assert.equal(await item(page, 'Basement box').getByText('Choose its folder again.', { exact: false }).count(), 1);
      await page.getByRole('list', { name: 'Your servers' }).scrollIntoViewIfNeeded();
      await shoot(page, 'servers-list');
      await page.getByRole('list', { name: 'Your servers' }).getByRole('listitem').last().scrollIntoViewIfNeeded();
      await shoot(page, 'servers-list-local');
    }));

  test('add a local server, accept its warning, select it and see it marked', () =>
    serversPage(async (page) => {
      const form = page.getByRole('region', { name: 'Add a server' });
      await form.getByRole('button', { name: 'Local server' }).click();
      await form.getByLabel('Name', { exact: true }).fill('Den');
      await form.getByLabel('Server address').fill('http://den.example:7443');
      await form.getByRole('button', { name: 'Add server' }).click();
      await form.getByRole('alert').waitFor();
      assert.equal(await form.getByLabel('Server address').inputValue(), 'http://den.example:7443');
      await shoot(page, 'servers-add-refused');

      await form.getByLabel('Server address').fill('https://den.example:7443');
      await form.getByRole('button', { name: 'Add server' }).click();
      const den = item(page, 'Den');
      await den.waitFor();
      assert.equal(await form.getByLabel('Server address').inputValue(), '');

      await den.getByRole('button', { name: 'LOCAL SERVER WARNING' }).click();
      const dialog = page.getByRole('dialog', { name: 'Local server warning' });
      await dialog.waitFor();
      await shoot(page, 'servers-local-warning');
      await dialog.getByRole('checkbox', { name: "Don't show again for this server" }).check();
      await dialog.getByRole('button', { name: 'I agree' }).click();
      await dialog.waitFor({ state: 'detached' });

      // Another server means another sign-in: the frame comes back at home once it is restored.
      await den.getByRole('button', { name: 'Use this server' }).click();
      await page.locator('.nav-item[data-page="home"][aria-current="page"]').waitFor();
      await page.locator('.nav-item[data-page="servers"]').click();
      await den.getByText('In use').waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0);
      const calls = await page.evaluate(() =>
        window.__calls__
          .filter((c) => ['acknowledge_local_server', 'select_server'].includes(c.cmd))
          .map((c) => [c.cmd, c.args]),
      );
      assert.deepEqual(calls, [
        ['acknowledge_local_server', { serverId: 's1', remember: true }],
        ['select_server', { serverId: 's1' }],
      ]);
      await den.scrollIntoViewIfNeeded();
      await shoot(page, 'servers-local-selected');
    }));

  test('add a realm by name and confirm its host; outside texts stay text', () =>
    serversPage(
      async (page) => {
        const form = page.getByRole('region', { name: 'Add a server' });
        await form.getByLabel('Realm name').fill('Ember-Hold');
        assert.equal(await form.getByLabel('Realm name').inputValue(), 'ember-hold');
        await shoot(page, 'servers-add-realm');
        await form.getByRole('button', { name: 'Add server' }).click();
        const dialog = page.getByRole('dialog', { name: 'Join this realm?' });
        await dialog.waitFor();
        assert.match(await dialog.textContent(), /hosted by <img src=x/);
        assert.equal(await page.locator('.modal img, .modal b').count(), 0);
        await shoot(page, 'servers-realm-trust');
        await dialog.getByRole('button', { name: 'Join realm' }).click();
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => window.__hit ?? null), null);
      },
      {
        list: LIST.slice(0, 1),
        lookup: {
          name: 'ember-hold',
          hostName: MARKUP,
          hostPublicKey: 'k',
          fingerprint: 'SHA256:9f2c:41aa:07de:b3c1',
          online: true,
          serving: true,
          ownershipChanged: false,
        },
      },
    ));

  test('removal is armed by the first click, Keep disarms it and a second click removes', () =>
    serversPage(
      async (page) => {
        const realm = item(page, 'ember-hold');
        await realm.getByRole('button', { name: 'Remove' }).click();
        await realm.getByRole('button', { name: 'Keep' }).waitFor();
        await realm.scrollIntoViewIfNeeded();
        await shoot(page, 'servers-remove-armed');
        await realm.getByRole('button', { name: 'Keep' }).click();
        assert.equal(await realm.getByRole('button', { name: 'Keep' }).count(), 0);
        assert.equal(await realm.getByRole('button', { name: 'Remove' }).count(), 1);
        await realm.getByRole('button', { name: 'Remove' }).click();
        await realm.getByRole('button', { name: 'Click again to remove' }).click();
        await realm.waitFor({ state: 'detached' });
      },
      { list: LIST.slice(0, 2).concat({ ...LIST[2], acknowledged: true, playBlockedReason: null }) },
    ));

  test('a failed first list is shown above the rows in the player language', async () => {
    const { context, page } = await openUi({
      answers: { ...SIGNED_IN, list_servers: { reject: "Couldn't read the launcher's server list." } },
      storage: { 'velmora.language.v1': 'de' },
    });
    try {
      await page.locator('.shell').waitFor();
      await page.locator('.nav-item[data-page="servers"]').click();
      await page
        .getByRole('alert')
        .filter({ hasText: 'Die Serverliste des Launchers konnte nicht gelesen werden.' })
        .waitFor();
      await page.getByRole('alert').scrollIntoViewIfNeeded();
      await shoot(page, 'servers-list-failed-de');
    } finally {
      await context.close();
    }
  });
});
