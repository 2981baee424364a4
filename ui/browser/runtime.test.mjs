// The launcher update toast of the built UI in Chromium, with the native side faked: held back
// while the game runs, and installing by itself once nothing holds it. Screenshots are artefacts.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { SIGNED_IN, artefactDir, closeBrowser, screen, shoot } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const HOLD_GAME = 'Installs after you close the game: installing restarts the launcher, which closes the game.';
const UPDATE = { rid: 3, version: '1.4.0', body: 'Faster starts and a steadier co-op.\nMore notes.' };

describe('launcher update toast', () => {
  test('waits while the game runs', () =>
    screen({ ...SIGNED_IN, 'plugin:updater|check': UPDATE, launcher_update_hold_reason: HOLD_GAME }, async (page) => {
      await page.getByText('Launcher 1.4.0 is ready').waitFor();
      await page.getByText(HOLD_GAME).waitFor();
      const button = page.getByRole('button', { name: 'Waiting' });
      assert.equal(await button.isDisabled(), true);
      await shoot(page, 'update-toast-held');
    }));

  test('installs by itself when nothing holds it', () =>
    screen(
      {
        ...SIGNED_IN,
        'plugin:updater|check': UPDATE,
        'plugin:updater|download': null,
        'plugin:updater|install': null,
        'plugin:process|restart': null,
        launcher_update_hold_reason: null,
        prepare_launcher_handoff: null,
      },
      async (page) => {
        await page.getByText('Installing; the launcher restarts by itself.').waitFor();
        await page.waitForFunction(() => window.__calls__.some((c) => c.cmd === 'plugin:process|restart'));
        const steps = await page.evaluate(() =>
          window.__calls__
            .map((c) => c.cmd)
            .filter((cmd) => /updater|handoff|restart/.test(cmd) && cmd !== 'plugin:updater|check'),
        );
        assert.deepEqual(steps, [
          'plugin:updater|download',
          'prepare_launcher_handoff',
          'plugin:updater|install',
          'plugin:process|restart',
        ]);
        await shoot(page, 'update-toast-installing');
      },
    ));
});
