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
    [...document.querySelectorAll('.hero, .launch, .stat, .panel')].map((el) => {
      const r = el.getBoundingClientRect();
      return { name: el.className, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }),
  );
  const width = await page.evaluate(() => document.documentElement.clientWidth);
  assert.equal(boxes.length, 6);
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

  test('the Play button shows each state in its own look', async () => {
    // The button's look: its background, text colour and cursor, and the wrap's breathing glow.
    const look = (page) =>
      page.evaluate(() => {
        const button = document.querySelector('.play');
        const style = getComputedStyle(button);
        const glow = getComputedStyle(button.parentElement, '::before');
        return {
          classes: button.className,
          text: button.textContent,
          image: style.backgroundImage,
          colour: style.color,
          cursor: style.cursor,
          disabled: button.disabled,
          breathing: glow.animationName,
        };
      });
    const states = [
      ['ready', {}, null],
      ['busy', { secure_launch: { pending: true } }, 'Play'],
      ['running', { is_game_running: true }, null],
      ['locate', { get_install_status: { ...READY, located: false, exePath: null, serverKind: 'local' } }, null],
      [
        'unavailable',
        { get_install_status: { ...READY, playBlockedReason: 'Realms are not available on this server.' } },
        null,
      ],
    ];
    const seen = {};
    for (const [name, answers, press] of states) {
      await home(answers, async (page) => {
        const card = page.getByTestId('play-card');
        await card.locator('.play').waitFor();
        if (press) await card.getByRole('button', { name: press }).click();
        await page.waitForFunction(() => !document.querySelector('.play')?.textContent?.includes('Verifying'));
        await page.waitForTimeout(400);
        seen[name] = await look(page);
        await shoot(page, `play-button-${name}`);
      });
    }
    assert.match(seen.ready.classes, /\bis-ready\b/);
    assert.match(seen.ready.image, /linear-gradient/);
    assert.equal(seen.ready.breathing, 'breathe');
    assert.match(seen.busy.classes, /\bis-busy\b/);
    assert.match(seen.busy.image, /repeating-linear-gradient/);
    assert.equal(seen.busy.cursor, 'progress');
    assert.equal(seen.busy.disabled, true);
    assert.equal(seen.busy.breathing, 'none');
    assert.match(seen.running.classes, /\bis-running\b/);
    assert.equal(seen.running.text, 'Check status');
    assert.equal(seen.running.colour, 'rgb(220, 255, 240)');
    assert.match(seen.locate.classes, /\bis-secondary\b/);
    assert.equal(seen.locate.text, 'Locate game');
    assert.equal(seen.locate.image, 'none');
    assert.match(seen.unavailable.classes, /\bis-secondary\b/);
    assert.equal(seen.unavailable.disabled, true);
  });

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
