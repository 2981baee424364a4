// Runs the built UI (dist/) in Debian's Chromium through playwright-core, served on 127.0.0.1, with
// the shell's bridge replaced by a fake that answers from a table and records every call.

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const distDir = join(here, '..', 'dist');
export const artefactDir = join(here, '..', 'test-results');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// Serves dist/ like the shell does: an unknown path gets the page.
export async function serveDist() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('dist/ is missing: run `npm run build` first');
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(distDir, path);
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory())
      file = join(distDir, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// One Chromium with a fresh profile folder for the whole run; each opened UI gets its own page
// and its own server port, so its origin (and with it local storage) starts empty.
let shared = null;

async function browserContext() {
  if (!shared) {
    const profile = mkdtempSync(join(tmpdir(), 'ql-ui-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    shared = { context, profile };
  }
  return shared.context;
}

export async function closeBrowser() {
  if (!shared) return;
  await shared.context.close();
  rmSync(shared.profile, { recursive: true, force: true });
  shared = null;
}

// The fake bridge: `answers` maps a command name to its JSON answer (or {reject: text}, or
// {pending: true} for a call that never returns); calls are kept in window.__calls__;
// window.__emit__(event, payload) fires a native event.
function installFakeShell(answers) {
  const listeners = new Map();
  let nextId = 1;
  window.__calls__ = [];
  window.__emit__ = (event, payload) => {
    for (const [id, entry] of listeners) if (entry.event === event) entry.handler(payload, id);
  };
  window.__QUELLMARK_IPC__ = {
    invoke(cmd, args) {
      window.__calls__.push({ cmd, args });
      if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
      const answer = answers[cmd];
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      if (answer && typeof answer === 'object' && answer.pending === true) return new Promise(() => {});
      return Promise.resolve(answer);
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  };
}

export const SIGNED_IN = {
  native_restore_session: {
    userId: 'a1',
    displayName: 'Aldric',
    email: 'aldric@example.com',
    status: 'active',
    approvalStatus: 'approved',
    needsUsername: false,
    google: { linked: false, email: null },
    discord: { linked: true, username: 'aldric' },
  },
  native_sign_in_providers: { discord: true, google: true },
  native_consent_status: {
    supported: true,
    required: { termsVersion: '2026-10-25', privacyVersion: '2026-10-25', minimumAge: 16 },
    accepted: {
      termsVersion: '2026-10-25',
      privacyVersion: '2026-10-25',
      ageConfirmed: true,
      acceptedAt: '2026-11-02T10:00:00Z',
    },
    upToDate: true,
  },
  native_deletion_status: { supported: true, holdDays: 30, request: null },
  native_get_server_status: { online: true, supportedBuildChangelist: 647472 },
  native_launcher_notices: { announcements: [], tags: [{ id: 't1', tone: 'info', text: 'Closed test' }] },
  set_ui_locale: null,
  'plugin:webview|set_webview_zoom': null,
  'plugin:window|is_maximized': false,
  'plugin:window|minimize': null,
  'plugin:window|toggle_maximize': null,
  'plugin:window|start_dragging': null,
  'plugin:process|exit': null,
};

export const SIGNED_OUT = { ...SIGNED_IN, native_restore_session: null };

export async function openUi({ answers, width = 1120, height = 700, storage = {} }) {
  const { server, url } = await serveDist();
  const page = await (await browserContext()).newPage();
  await page.setViewportSize({ width, height });
  const close = async () => {
    await page.close();
    server.close();
  };
  await page.addInitScript(
    ([fake, table, stored]) => {
      for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
      new Function('answers', `(${fake})(answers)`)(table);
    },
    [installFakeShell.toString(), answers, storage],
  );
  await page.goto(url);
  return { context: { close }, page };
}

// Lets the entrance animations finish before a screenshot, saved as an artefact.
export async function shoot(page, name) {
  await page.waitForTimeout(900);
  await page.screenshot({ path: join(artefactDir, `${name}-1120x700.png`) });
}

// Opens the UI with `answers`, runs `steps` on its page and closes it.
export async function screen(answers, steps) {
  const { context, page } = await openUi({ answers });
  try {
    await steps(page);
  } finally {
    await context.close();
  }
}
