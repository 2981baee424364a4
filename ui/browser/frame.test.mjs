// The built UI in Chromium: the sign-in gate, the signed-in frame, navigation, the services
// popover, the compact sidebar and the title bar, with screenshots saved as test artefacts.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIGNED_IN, SIGNED_OUT, artefactDir, closeBrowser, openUi } from './harness.mjs';

before(() => mkdirSync(artefactDir, { recursive: true }));
after(closeBrowser);

// The default interface scale is 0.85, applied by the shell's zoom; the fake shell answers the
// zoom call without zooming, so these tests see CSS pixels equal to window pixels.
describe('sign-in gate', () => {
  test('a signed-out state shows the sign-in screen with the title bar and no frame', async () => {
    const { context, page } = await openUi({ answers: SIGNED_OUT });
    await page.locator('.auth-card h1', { hasText: 'Welcome back, Zozeru' }).waitFor();
    assert.equal(await page.locator('.shell').count(), 0);
    assert.equal(await page.locator('.titlebar .wc').count(), 3);
    assert.equal(await page.title(), 'Quellmark: The Velmora');
    await page.waitForTimeout(900);
    await page.screenshot({ path: join(artefactDir, 'sign-in-1120x700.png') });
    await context.close();
  });

  test('a signed-in state shows the frame at home', async () => {
    const { context, page } = await openUi({ answers: SIGNED_IN });
    await page.locator('.shell').waitFor();
    assert.equal(await page.locator('.nav-item[aria-current="page"]').getAttribute('data-page'), 'home');
    assert.equal(await page.locator('.me-name').textContent(), 'Aldric');
    assert.equal(await page.locator('.me-sub').textContent(), 'Signed in');
    const calls = await page.evaluate(() => window.__calls__.map((c) => c.cmd));
    assert.ok(calls.includes('set_ui_locale'));
    assert.ok(calls.includes('plugin:webview|set_webview_zoom'));
    await context.close();
  });
});

describe('signed-in frame', () => {
  let context;
  let page;
  before(async () => {
    ({ context, page } = await openUi({ answers: SIGNED_IN }));
    await page.locator('.shell').waitFor();
    await page.locator('.status-dot.online').waitFor();
  });
  after(() => context.close());

  test('navigation moves the indicator and mounts each page', async () => {
    const items = await page.locator('.nav-item').evaluateAll((els) => els.map((el) => el.dataset.page));
    assert.deepEqual(items, ['home', 'library', 'servers', 'host', 'settings', 'about']);
    const titles = {
      library: 'Library',
      servers: 'Servers & realms',
      host: 'Host realm',
      settings: 'Settings',
      about: 'About',
      // The Play screen's title is the hero's greeting of the signed-in player.
      home: 'Aldric',
    };
    for (const [id, title] of Object.entries(titles)) {
      await page.locator(`.nav-item[data-page="${id}"]`).click();
      await page.locator(`.page-host[data-page="${id}"] :is(.page-title, .hero-name)`, { hasText: title }).waitFor();
      assert.equal(await page.locator('.page-host').count(), 1, 'only the current page is mounted');
      const index = items.indexOf(id);
      assert.equal(
        await page.locator('.nav').evaluate((el) => el.style.getPropertyValue('--nav-index')),
        String(index),
      );
      assert.equal(await page.locator('.nav-indicator').getAttribute('data-hidden'), 'false');
      // The indicator glides to the row of the current page and settles there.
      await page.waitForFunction(
        (pageId) => {
          const indicator = document.querySelector('.nav-indicator').getBoundingClientRect();
          const row = document.querySelector(`.nav-item[data-page="${pageId}"]`).getBoundingClientRect();
          return Math.abs(indicator.top - row.top) < 1;
        },
        id,
        { timeout: 3000 },
      );
      if (id === 'settings') await page.screenshot({ path: join(artefactDir, 'frame-settings-1120x700.png') });
    }
    await page.screenshot({ path: join(artefactDir, 'frame-home-1120x700.png') });
  });

  test('the account button hides the indicator', async () => {
    await page.locator('.me').click();
    await page.locator('.page-host[data-page="account"]').waitFor();
    assert.equal(await page.locator('.nav-indicator').getAttribute('data-hidden'), 'true');
    assert.equal(await page.locator('.nav-item[aria-current="page"]').count(), 0);
    assert.equal(await page.locator('.me').getAttribute('aria-current'), 'page');
    await page.locator('.nav-item[data-page="home"]').click();
    await page.locator('.page-host[data-page="home"]').waitFor();
  });

  test('the services popover opens, closes with Escape and with an outside click', async () => {
    const button = page.locator('button.services');
    const pop = page.locator('.services-pop');
    await button.click();
    assert.equal(await pop.getAttribute('data-open'), 'true');
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    await pop.locator('dd', { hasText: '1.14.7 · 647472' }).waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(artefactDir, 'frame-services-1120x700.png') });
    await page.keyboard.press('Escape');
    assert.equal(await pop.getAttribute('data-open'), 'false');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'services');

    await button.click();
    await pop.locator('.pop-title').click();
    assert.equal(await pop.getAttribute('data-open'), 'true', 'a press inside keeps it open');
    await page.mouse.click(800, 400);
    assert.equal(await pop.getAttribute('data-open'), 'false');
  });

  test('the title bar minimises, toggles maximise and exits with code 0', async () => {
    await page.evaluate(() => (window.__calls__.length = 0));
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await page.getByRole('button', { name: 'Close' }).click();
    const calls = await page.evaluate(() => window.__calls__);
    assert.deepEqual(
      calls.map((c) => c.cmd),
      ['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:process|exit'],
    );
    assert.deepEqual(calls[2].args, { code: 0 });
  });
});

describe('compact sidebar', () => {
  const cases = [
    { width: 1100, compact: 'false' },
    { width: 1099, compact: 'true' },
    { width: 980, compact: 'true' },
  ];
  for (const { width, compact } of cases) {
    test(`at ${width} CSS px the sidebar compact flag is ${compact}`, async () => {
      const { context, page } = await openUi({ answers: SIGNED_IN, width });
      await page.locator('.shell').waitFor();
      assert.equal(await page.locator('.shell').getAttribute('data-compact'), compact);
      await page.waitForTimeout(600);
      const sidebar = await page.locator('.sidebar').boundingBox();
      assert.equal(Math.round(sidebar.width), compact === 'true' ? 84 : 252);
      if (width === 1099) await page.screenshot({ path: join(artefactDir, 'frame-compact-1099x700.png') });
      await context.close();
    });
  }

  test('the collapse toggle leaves "auto" for good', async () => {
    const { context, page } = await openUi({ answers: SIGNED_IN, width: 1000 });
    await page.locator('.shell[data-compact="true"]').waitFor();
    await page.locator('.collapse-toggle').click();
    await page.locator('.shell[data-compact="false"]').waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.ui.v1')));
    assert.deepEqual(stored, { sidebar: 'expanded', motion: 'full', scale: 0.85 });
    await context.close();
  });
});

describe('motion', () => {
  test('reveal delays follow --i and reduced motion cuts every animation to 1 ms', async () => {
    const probe = () =>
      page.evaluate(() => {
        const el = document.createElement('div');
        el.className = 'reveal';
        el.style.setProperty('--i', '4');
        const plain = document.createElement('div');
        plain.className = 'reveal';
        document.body.append(el, plain);
        const a = getComputedStyle(el);
        const b = getComputedStyle(plain);
        const result = [a.animationDelay, b.animationDelay, a.animationDuration];
        el.remove();
        plain.remove();
        return result;
      });
    let { context, page } = await openUi({ answers: SIGNED_IN });
    await page.locator('.shell').waitFor();
    assert.deepEqual(await probe(), ['0.31s', '0.03s', '0.46s']);
    assert.equal(await page.locator('.page-host').getAttribute('class'), 'page-host');
    await context.close();

    ({ context, page } = await openUi({
      answers: SIGNED_IN,
      storage: { 'velmora.ui.v1': '{"sidebar":"auto","motion":"reduced","scale":0.85}' },
    }));
    await page.locator('.shell').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), 'reduced');
    assert.deepEqual(await probe(), ['0s', '0s', '0.001s']);
    assert.equal(await page.locator('.page-host').getAttribute('class'), 'page-host page-enter');
    await context.close();
  });
});

describe('sidebar service status line', () => {
  // The longest status line the sidebar shows: a server that cannot be reached, with the time of
  // the last check. In every language it is shown whole (wrapped, never cut with an ellipsis).
  for (const language of ['en', 'de', 'es', 'fr', 'it', 'ja', 'pt-BR', 'ru']) {
    test(`is shown whole in ${language}`, async () => {
      const { context, page } = await openUi({
        answers: { ...SIGNED_IN, native_get_server_status: { reject: "Can't reach the server." } },
        storage: { 'velmora.language.v1': language },
      });
      try {
        const sub = page.locator('.services-sub');
        await sub.waitFor();
        await page.waitForFunction(() => /\d/.test(document.querySelector('.services-sub')?.textContent ?? ''));
        const shown = await sub.evaluate((el) => ({
          cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1,
          overflow: getComputedStyle(el).textOverflow,
          right: el.getBoundingClientRect().right,
          sidebar: document.querySelector('.sidebar').getBoundingClientRect().right,
        }));
        assert.equal(shown.cut, false, `the status line is cut in ${language}`);
        assert.notEqual(shown.overflow, 'ellipsis');
        assert.ok(shown.right <= shown.sidebar, 'the status line stays inside the sidebar');
        await page.waitForTimeout(600);
        await page.screenshot({ path: join(artefactDir, `sidebar-status-${language}-1120x700.png`) });
      } finally {
        await context.close();
      }
    });
  }
});
