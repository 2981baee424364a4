// The library page and the install screens of the built UI in Chromium, with the native side and
// its progress events faked: each state is reached the way a player reaches it and saved as a
// screenshot artefact.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const GAME_DIR = 'D:\\Games\\Quellmark';
const EXE = `${GAME_DIR}\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe`;
const FOLDER = {
  gameDir: GAME_DIR,
  freeBytes: 412_000_000_000,
  requiredBytes: 17_595_371_247,
  enoughSpace: true,
  hasGame: false,
};
const OVERVIEW = {
  installBytes: 16_521_629_423,
  downloadBytes: 15_985_792_608,
  defaultFolder: FOLDER,
  pending: null,
  job: null,
};
const STATUS = {
  located: false,
  exePath: null,
  exeSha256: null,
  runtimeRepairRequired: false,
  error: null,
  targetChangelist: 647472,
  serverId: 'official',
  serverKind: 'official',
  serverName: 'Official',
  playBlockedReason: null,
  runtimeManaged: true,
};
const LOCATED = {
  ...STATUS,
  located: true,
  exePath: EXE,
  exeSha256: '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',
};

function job(fields = {}) {
  return {
    state: 'running',
    mode: 'install',
    gameDir: GAME_DIR,
    phase: 'preparing',
    downloadDone: 0,
    downloadTotal: 0,
    hashDone: 0,
    hashTotal: 0,
    chunksDone: 0,
    chunksTotal: 0,
    speed: 0,
    etaSeconds: null,
    filesBad: 0,
    round: 0,
    cdn: 'cdn2.quellmark.example',
    error: null,
    ...fields,
  };
}
const DOWNLOADING = job({
  phase: 'downloading',
  downloadDone: 6_394_317_043,
  downloadTotal: 15_985_792_608,
  chunksDone: 6_300,
  chunksTotal: 15_749,
  speed: 48_600_000,
  etaSeconds: 7_170,
});

const BASE = {
  ...SIGNED_IN,
  get_install_status: STATUS,
  game_install_overview: OVERVIEW,
  game_install_start: job(),
  game_install_pause: { ...DOWNLOADING, state: 'pausing' },
  game_install_repair: job({ mode: 'repair' }),
  game_install_choose_folder: FOLDER,
  pick_install_path: LOCATED,
};

// Lets the entrance animations and the bar's width transition finish before a screenshot.
async function shoot(page, name) {
  await page.waitForTimeout(1200);
  await page.screenshot({ path: join(artefactDir, `${name}-1120x700.png`), fullPage: true });
}

async function library(answers, steps, storage = {}) {
  const { context, page } = await openUi({ answers: { ...BASE, ...answers }, storage });
  try {
    await page.locator('.shell').waitFor();
    await page.locator('.nav-item[data-page="library"]').click();
    await page.locator('.subpage .page-title').waitFor();
    await steps(page);
  } finally {
    await context.close();
  }
}

const emit = (page, payload) => page.evaluate((p) => window.__emit__('game-install-progress', p), payload);
const sent = (page, cmd) => page.evaluate((name) => window.__calls__.filter((c) => c.cmd === name), cmd);

describe('install panel', () => {
  test('the setup view offers the default folder and its space', () =>
    library({}, async (page) => {
      const panel = page.getByRole('region', { name: 'Install Quellmark' });
      await panel.getByText(GAME_DIR).waitFor();
      await panel.getByText('412.00 GB free on this drive · needs 17.60 GB').waitFor();
      assert.equal(await panel.getByRole('button', { name: 'Install game' }).isEnabled(), true);
      await shoot(page, 'install-setup');
    }));

  test('a folder without enough space disables the install', () =>
    library(
      {
        game_install_overview: {
          ...OVERVIEW,
          defaultFolder: { ...FOLDER, freeBytes: 9_200_000_000, enoughSpace: false, hasGame: true },
        },
      },
      async (page) => {
        await page.getByRole('alert').getByText('Free 8.40 GB or choose another folder.', { exact: false }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Install game' }).isDisabled(), true);
        await shoot(page, 'install-no-space');
      },
    ));

  test('a folder the rules refuse is shown inline in the player language', () =>
    library(
      {
        game_install_choose_folder: { ...FOLDER, gameDir: 'E:\\Quellmark' },
        game_install_start: { reject: 'Choose a folder for the game, not a whole drive.' },
      },
      async (page) => {
        const panel = page.getByRole('region', { name: 'Quellmark installieren' });
        await panel.getByRole('button', { name: 'Ordner ändern' }).click();
        await panel.getByText('E:\\Quellmark').waitFor();
        await panel.getByRole('button', { name: 'Spiel installieren' }).click();
        await panel
          .getByRole('alert')
          .getByText('Wähle einen Ordner für das Spiel, nicht ein ganzes Laufwerk.')
          .waitFor();
        await shoot(page, 'install-refused-de');
      },
      { 'velmora.language.v1': 'de' },
    ));

  test('install, live progress, pause and the paused view', () =>
    library({}, async (page) => {
      await page.getByRole('button', { name: 'Install game' }).click();
      const running = page.getByRole('region', { name: 'Installing Quellmark' });
      await running.waitFor();
      assert.deepEqual(
        (await sent(page, 'game_install_start')).map((c) => c.args),
        [{ gameDir: GAME_DIR }],
      );
      await emit(page, DOWNLOADING);
      const bar = running.getByRole('progressbar', { name: 'Downloading…' });
      await bar.waitFor();
      assert.equal(await bar.getAttribute('aria-valuenow'), '40');
      await running.getByText('2 h 00 min left').waitFor();
      await running.getByText('48.6 MB/s').waitFor();
      await shoot(page, 'install-running');

      await running.getByRole('button', { name: 'Pause' }).click();
      await running.getByRole('button', { name: 'Pausing…' }).waitFor();
      assert.equal(await running.getByRole('button', { name: 'Pausing…' }).isDisabled(), true);
      await shoot(page, 'install-pausing');
    }));

  test('a paused install continues where it stopped', () =>
    library(
      {
        game_install_overview: {
          ...OVERVIEW,
          pending: { gameDir: GAME_DIR, mode: 'install', downloadDone: 6_394_317_043, downloadTotal: 15_985_792_608 },
        },
      },
      async (page) => {
        const panel = page.getByRole('region', { name: 'Installation paused' });
        await panel.getByText('6.39 GB of 15.99 GB downloaded.', { exact: false }).waitFor();
        await shoot(page, 'install-paused');
        await panel.getByRole('button', { name: 'Continue' }).click();
        await page.getByRole('region', { name: 'Installing Quellmark' }).waitFor();
        assert.deepEqual(
          (await sent(page, 'game_install_start')).map((c) => c.args),
          [{ gameDir: GAME_DIR }],
        );
      },
    ));

  test('a failed install shows its error and offers to try again', () =>
    library(
      {
        game_install_overview: {
          ...OVERVIEW,
          job: {
            ...DOWNLOADING,
            state: 'failed',
            etaSeconds: null,
            error:
              'The game download servers could not be reached. Check your internet connection and resume the installation.',
          },
        },
      },
      async (page) => {
        const panel = page.getByRole('region', { name: 'The installation stopped' });
        await panel.getByRole('alert').getByText('could not be reached', { exact: false }).waitFor();
        assert.equal(await panel.getByRole('button', { name: 'Try again' }).isEnabled(), true);
        await shoot(page, 'install-failed');
      },
    ));
});

describe('library with a located game', () => {
  test('installation details, runtime and the game files section', () =>
    library({ get_install_status: LOCATED }, async (page) => {
      await page.getByRole('region', { name: 'Installation details' }).waitFor();
      await page.getByText('9f86d081884c…6c15b0f00a08').waitFor();
      await page.getByRole('region', { name: 'Game files' }).waitFor();
      await shoot(page, 'library-located');
    }));

  test('verify and repair with live progress', () =>
    library({ get_install_status: LOCATED }, async (page) => {
      await page.getByRole('button', { name: 'Verify and repair' }).click();
      const section = page.getByRole('region', { name: 'Repairing game files' });
      await section.waitFor();
      await emit(page, job({ mode: 'repair', phase: 'verifying', hashDone: 9_100_000_000, hashTotal: 16_521_629_423 }));
      await section.getByText('9.10 GB of 16.52 GB checked').waitFor();
      await shoot(page, 'library-repairing');
      await emit(page, job({ mode: 'repair', state: 'done', phase: 'finishing' }));
      await page.getByRole('status').getByText('All game files are verified.').waitFor();
      await shoot(page, 'library-repaired');
    }));

  test('a damaged installation needs attention', () =>
    library(
      {
        get_install_status: {
          ...LOCATED,
          exeSha256: null,
          runtimeRepairRequired: true,
          error: 'Runtime binaries are missing or corrupted. Repair your installation.',
        },
      },
      async (page) => {
        await page.getByText('Needs attention').waitFor();
        await page.getByRole('button', { name: 'Repair runtime' }).waitFor();
        await shoot(page, 'library-needs-attention');
      },
    ));

  test('a local server without a game asks to locate it; a refused folder is shown inline', () =>
    library(
      {
        get_install_status: { ...STATUS, serverKind: 'local', serverName: 'LAN', runtimeManaged: false },
        pick_install_path: {
          reject: "Couldn't find Quellmark-Win64-Shipping.exe. Select the Quellmark or Tessel installation folder.",
        },
      },
      async (page) => {
        const card = page.getByRole('region', { name: 'No installation selected' });
        await card.getByRole('button', { name: 'Locate game' }).click();
        await card
          .getByRole('alert')
          .getByText("Couldn't find Quellmark-Win64-Shipping.exe.", { exact: false })
          .waitFor();
        const [pick] = await sent(page, 'pick_install_path');
        assert.deepEqual(pick.args, { title: 'Select your Quellmark installation folder' });
        await shoot(page, 'library-locate-refused');
      },
    ));
});
