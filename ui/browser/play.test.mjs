// The Play screen and the session log section of the built UI in Chromium with the native side
// faked: Play starts the game, its session runs live and its exit lands in the history; a refusal
// shows its sentence; the settings page shows the session logs. Screenshots as artefacts.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

const READY = {
  located: true,
  exePath: '/games/Quellmark/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe',
  exeSha256: '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',
  runtimeRepairRequired: false,
  error: null,
  targetChangelist: 647472,
  serverId: 'official',
  serverKind: 'official',
  serverName: 'Official',
  playBlockedReason: null,
  runtimeManaged: true,
};
const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();
const OLDER = {
  id: 's-0',
  startedAt: minutesAgo(26 * 60),
  exitedAt: minutesAgo(25 * 60),
  exitCode: 0,
  channel: 'stable',
};
const LIVE = { id: 's-1', startedAt: minutesAgo(12), exitedAt: null, exitCode: null, channel: 'beta' };
const BASE = {
  ...SIGNED_IN,
  get_install_status: READY,
  is_game_running: false,
  native_get_policy: { channel: 'beta', roles: ['player', 'tester'] },
  native_recent_sessions: [OLDER],
  secure_launch: null,
  native_get_log_paths: { sessionsRoot: '/home/aldric/.local/share/Velmora/Logs/Sessions', latestSessionDir: '/x/s-1' },
  native_upload_last_session: 3,
  check_runtime_update: {
    available: false,
    version: '2.4.1',
    currentSha256: null,
    latestSha256: null,
    size: null,
    feedManaged: true,
  },
};

async function shoot(page, name) {
  await page.waitForTimeout(1200);
  await page.screenshot({ path: join(artefactDir, `${name}-1120x700.png`), fullPage: true });
}

// Answers `cmd` with `value` from now on.
const answerNow = (page, cmd, value) =>
  page.evaluate(
    ([name, answer]) => {
      const ipc = window.__QUELLMARK_IPC__;
      const inner = ipc.invoke.bind(ipc);
      ipc.invoke = (c, args) => {
        if (c !== name) return inner(c, args);
        window.__calls__.push({ cmd: c, args });
        return Promise.resolve(answer);
      };
    },
    [cmd, value],
  );
const sent = (page, cmd) => page.evaluate((name) => window.__calls__.filter((c) => c.cmd === name), cmd);

// No two of the screen's cards overlap, and none runs past the window's right edge.
async function assertLaidOut(page) {
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll('.home-hero, .play-card, .home-server, .stat-card, .sessions-card')].map((el) => {
      const r = el.getBoundingClientRect();
      return { name: el.className, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }),
  );
  const width = await page.evaluate(() => document.documentElement.clientWidth);
  assert.equal(boxes.length, 7);
  for (const [i, a] of boxes.entries()) {
    assert.ok(a.right <= width, `${a.name} runs past the window`);
    for (const b of boxes.slice(i + 1)) {
      const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      assert.ok(apart, `${a.name} overlaps ${b.name}`);
    }
  }
}

async function home(answers, steps, size = {}) {
  const { context, page } = await openUi({ answers: { ...BASE, ...answers }, ...size });
  try {
    await page.getByTestId('play-card').waitFor();
    await steps(page);
  } finally {
    await context.close();
  }
}

describe('Play screen', () => {
  test('Play starts the game, the session runs live and its exit lands in the history', () =>
    home({}, async (page) => {
      const card = page.getByTestId('play-card');
      await card.getByRole('heading', { name: 'Ready to launch' }).waitFor();
      await page.getByTestId('home-hero').getByText('Beta channel').waitFor();
      await page.getByTestId('stat-runtime').getByText('Runtime v2.4.1').waitFor();
      await page.getByTestId('stat-build').getByText('CL 647472 · matches server').waitFor();
      await card.getByText('Verified', { exact: true }).waitFor();
      await assertLaidOut(page);
      await shoot(page, 'play-ready');

      await answerNow(page, 'native_recent_sessions', [LIVE, OLDER]);
      await card.getByRole('button', { name: 'Play' }).click();
      await card.getByRole('heading', { name: 'Quellmark is running' }).waitFor();
      assert.deepEqual(
        (await sent(page, 'secure_launch')).map((c) => c.args),
        [{ expectedChannel: 'beta' }],
      );
      const history = page.getByRole('region', { name: 'Recent sessions' });
      await history.getByText('Playing now · beta').waitFor();
      await history.getByText('12 min').waitFor();
      await page.getByTestId('home-hero').getByText('Playing now').waitFor();
      await assertLaidOut(page);
      await shoot(page, 'play-running');

      await answerNow(page, 'native_recent_sessions', [{ ...LIVE, exitedAt: minutesAgo(0), exitCode: 7 }, OLDER]);
      await page.evaluate(() => window.__emit__('game-exited', 7));
      await card.getByRole('heading', { name: 'Ready to launch' }).waitFor();
      await history.getByText('Exited (code 7) · beta').waitFor();
      await history.getByText('Closed normally').waitFor();
      await shoot(page, 'play-exited');
    }));

  test('a wide window keeps the cards apart', () =>
    home(
      {},
      async (page) => {
        await page.getByTestId('play-card').getByRole('heading', { name: 'Ready to launch' }).waitFor();
        await assertLaidOut(page);
        await page.waitForTimeout(1200);
        await page.screenshot({ path: join(artefactDir, 'play-ready-1680x1000.png'), fullPage: true });
      },
      { width: 1680, height: 1000 },
    ));

  test('a refusal shows its sentence under the card', () =>
    home({ secure_launch: { reject: 'Quellmark is already running.' } }, async (page) => {
      const card = page.getByTestId('play-card');
      await card.getByRole('button', { name: 'Play' }).click();
      await card.getByRole('alert').getByText('Quellmark is already running.').waitFor();
      assert.equal(await card.getByRole('button', { name: 'Play' }).isEnabled(), true);
      await shoot(page, 'play-refused');
    }));

  test('the settings page shows the session logs with the upload for testers', () =>
    home({}, async (page) => {
      await page.locator('.nav-item[data-page="settings"]').click();
      const logs = page.getByRole('region', { name: 'Session logs' });
      await logs.getByText('/home/aldric/.local/share/Velmora/Logs/Sessions').waitFor();
      await logs.getByRole('button', { name: 'Upload last session' }).click();
      await logs.getByText('Uploaded 3 files.').waitFor();
      await logs.scrollIntoViewIfNeeded();
      await shoot(page, 'settings-session-logs');
    }));
});
