// Endless animations of the built UI in Chromium when the root is marked data-paint="software"
// (the shell's mark when the window is painted by the CPU): on the sign-in status card and the
// home/Play screens nothing runs endlessly but progress indicators that advance in steps, and
// while the window is in the background nothing endless runs at all. The same screens painted
// normally show the smooth endless animations the probe is there to find.

import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SIGNED_IN, closeBrowser, openUi } from './harness.mjs';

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
const LIVE = {
  id: 's-1',
  startedAt: new Date(Date.now() - 12 * 60_000).toISOString(),
  exitedAt: null,
  exitCode: null,
  channel: 'beta',
};
const HOME = {
  ...SIGNED_IN,
  get_install_status: READY,
  is_game_running: false,
  native_get_policy: { channel: 'beta', roles: ['player'] },
  native_recent_sessions: [],
  secure_launch: null,
};
const PENDING = { pending: true };

// Every endless animation that is running now, with the element (and pseudo-element) it runs on
// and the timing of its keyframes.
const runningEndless = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => {
        const el = a.effect.target;
        return {
          name: a.animationName,
          on: [el.tagName.toLowerCase(), ...el.classList].join('.') + (a.effect.pseudoElement ?? ''),
          easing: [...new Set(a.effect.getKeyframes().map((k) => k.easing))],
        };
      }),
  );

const stepped = (animation) => animation.easing.every((e) => e.startsWith('steps('));

// The root's marks as the shell and the window's focus set them.
const mark = (page, paint, windowState) =>
  page.evaluate(
    ([p, w]) => {
      const root = document.documentElement;
      if (p) root.dataset.paint = p;
      else delete root.dataset.paint;
      root.dataset.window = w;
    },
    [paint, windowState],
  );

// Each screen: its answers, how to reach it, and the endless animations expected to step on it
// when painted by the CPU (element and animation name).
const SCREENS = [
  {
    name: 'status card while the session is restored',
    answers: { ...SIGNED_IN, native_restore_session: PENDING },
    reach: (page) => page.locator('.status-card .loader-bar').waitFor(),
    steps: ['div.loader-bar::after slide-across', 'div.art-image kenburns'],
  },
  {
    name: 'home, ready to launch, services online',
    answers: HOME,
    reach: (page) => page.getByTestId('play-card').getByRole('heading', { name: 'Ready to launch' }).waitFor(),
    steps: ['div.art-image kenburns'],
  },
  {
    name: 'home while the game runs',
    answers: { ...HOME, is_game_running: true, native_recent_sessions: [LIVE] },
    reach: (page) => page.locator('.session-dot.tone-live').waitFor(),
    steps: ['div.art-image kenburns'],
  },
  {
    name: 'home while the launch and the service check are under way',
    answers: { ...HOME, secure_launch: PENDING, native_get_server_status: PENDING },
    reach: async (page) => {
      const card = page.getByTestId('play-card');
      await card.getByRole('button', { name: 'Play' }).click();
      await page.locator('.status-dot.checking').waitFor();
      await card.getByRole('progressbar').waitFor({ state: 'attached' });
    },
    // The launch card's loader bar shows the launch's progress in its steps.
    steps: ['span.status-dot.checking fade-in', 'div.loader-bar::after slide-across', 'div.art-image kenburns'],
  },
];

const key = (a) => `${a.on} ${a.name}`;

describe('endless animations painted by the CPU', () => {
  for (const screen of SCREENS) {
    test(screen.name, async () => {
      const { context, page } = await openUi({ answers: screen.answers });
      try {
        await screen.reach(page);

        // Painted normally the screen has smooth endless animations: the probe sees them.
        await mark(page, null, 'active');
        const smooth = (await runningEndless(page)).filter((a) => !stepped(a));
        assert.notEqual(smooth.length, 0, 'no smooth endless animation found on the normally painted screen');

        await mark(page, 'software', 'active');
        const running = await runningEndless(page);
        assert.deepEqual(
          running.filter((a) => !stepped(a)),
          [],
          'endless animations that repaint every frame',
        );
        assert.deepEqual([...new Set(running.map(key))].sort(), [...screen.steps].sort());

        await mark(page, 'software', 'inactive');
        assert.deepEqual(await runningEndless(page), [], 'endless animations in a background window');
      } finally {
        await context.close();
      }
    });
  }

  test('the stepping indicators keep their steps and rest while the window is in the background', async () => {
    const { context, page } = await openUi({ answers: HOME });
    try {
      await page.getByTestId('play-card').waitFor();
      await mark(page, 'software', 'active');
      // The busy button's spinner, a loader bar and the services popover opened during a check.
      await page.evaluate(() => {
        const host = document.createElement('div');
        host.id = 'probe';
        host.innerHTML =
          '<button class="btn" aria-busy="true"><span class="spinner"></span></button>' +
          '<div class="loader-bar"></div>' +
          '<button class="icon-button spinning"><svg viewBox="0 0 1 1"></svg></button>';
        document.body.append(host);
      });
      const timing = await page.evaluate(() =>
        ['#probe .spinner', '#probe .icon-button svg'].map((selector) => {
          const style = getComputedStyle(document.querySelector(selector));
          return [style.animationName, style.animationDuration, style.animationTimingFunction];
        }),
      );
      assert.deepEqual(timing, [
        ['spin', '1.6s', 'steps(8)'],
        ['spin', '1.6s', 'steps(8)'],
      ]);
      const bar = await page.evaluate(() => {
        const style = getComputedStyle(document.querySelector('#probe .loader-bar'), '::after');
        return [style.animationName, style.animationDuration, style.animationTimingFunction];
      });
      assert.deepEqual(bar, ['slide-across', '2.5s', 'steps(10)']);

      assert.equal((await runningEndless(page)).filter((a) => /spin|slide-across/.test(a.name)).length, 3);

      await mark(page, 'software', 'inactive');
      assert.deepEqual(await runningEndless(page), []);
    } finally {
      await context.close();
    }
  });
});
