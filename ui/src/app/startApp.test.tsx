import { act } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../testing/fakeShell';

let shell: FakeShell | undefined;

async function loadEntry(stored: Record<string, string>) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const entry = await import('./startApp');
  const runtime = await import('../i18n/runtime');
  return { ...entry, ...runtime };
}

// jsdom has no font loading: a stand-in for document.fonts whose loads the test settles.
function installFonts(load: (font: string, text: string) => Promise<unknown>) {
  const calls: [string, string][] = [];
  Object.defineProperty(document, 'fonts', {
    configurable: true,
    value: {
      load: (font: string, text: string) => {
        calls.push([font, text]);
        return load(font, text);
      },
    },
  });
  return calls;
}

afterEach(() => {
  delete (document as { fonts?: unknown }).fonts;
  shell?.remove();
  shell = undefined;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('startApp', () => {
  it('keeps the title and the native locale in step with the language', async () => {
    shell = installFakeShell({
      set_ui_locale: null,
      'plugin:webview|set_webview_zoom': null,
      native_restore_session: null,
    });
    const app = await loadEntry({ 'velmora.language.v1': 'pt-BR' });
    const root = document.createElement('div');
    await act(async () => app.startApp(root));
    expect(document.title).toBe('Quellmark: A Velmora');
    const locales = () => shell!.calls.filter((c) => c.cmd === 'set_ui_locale').map((c) => c.args.locale);
    expect(locales()).toEqual(['pt-BR']);
    await act(async () => app.setLanguagePreference('de'));
    expect(document.title).toBe('Quellmark: The Velmora');
    await act(async () => app.setLanguagePreference('de'));
    expect(locales()).toEqual(['pt-BR', 'de']);
    await act(async () => app.setLanguagePreference('pt-BR'));
    expect(document.title).toBe('Quellmark: A Velmora');
    expect(locales()).toEqual(['pt-BR', 'de', 'pt-BR']);
    expect(shell!.calls.find((c) => c.cmd === 'plugin:webview|set_webview_zoom')!.args).toEqual({ value: 0.85 });
  });

  it('waits at most 400 ms for a zoom the shell never answers', async () => {
    vi.useFakeTimers();
    shell = installFakeShell({ set_ui_locale: null, 'plugin:webview|set_webview_zoom': () => new Promise(() => {}) });
    const app = await loadEntry({ 'velmora.ui.v1': '{"scale":1}' });
    const root = document.createElement('div');
    let started = false;
    void app.startApp(root).then(() => (started = true));
    // The first render happens as the wait ends: inside act, as a test renders.
    await act(async () => vi.advanceTimersByTimeAsync(399));
    expect(started).toBe(false);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(started).toBe(true);
    expect(shell.calls.find((c) => c.cmd === 'plugin:webview|set_webview_zoom')!.args).toEqual({ value: 1 });
  });

  it('starts at once outside the shell, sends nothing and still sets the title', async () => {
    const app = await loadEntry({ 'velmora.language.v1': 'ru' });
    const root = document.createElement('div');
    document.body.append(root);
    await act(async () => app.startApp(root));
    expect(document.title).toBe('Quellmark: The Velmora');
    expect(document.documentElement.lang).toBe('ru');
    expect(root.querySelector('.titlebar')).toBeNull();
    expect(root.querySelector('.auth')).not.toBeNull();
    // The stored language's texts are loaded before the first render: no English first screen.
    expect(root.querySelector('.auth')!.textContent).toContain('Войти');
  });

  it('renders the first screen only once its web fonts are loaded, in the letters of the locale', async () => {
    shell = installFakeShell({ set_ui_locale: null, 'plugin:webview|set_webview_zoom': null });
    let loaded!: () => void;
    const fontsLoaded = new Promise<unknown>((resolve) => (loaded = () => resolve([])));
    const calls = installFonts(() => fontsLoaded);
    const app = await loadEntry({ 'velmora.language.v1': 'ru' });
    const root = document.createElement('div');
    document.body.append(root);
    const started = app.startApp(root);
    await act(async () => {});
    expect(root.childElementCount).toBe(0);
    expect(calls.map(([font]) => font)).toEqual(['1em "Inter Variable"', '1em "Cinzel Variable"']);
    for (const [, text] of calls) expect(text).toContain('Русский');
    await act(async () => {
      loaded();
      await started;
    });
    expect(root.querySelector('.auth')).not.toBeNull();
  });

  it.each([
    ['never load', () => new Promise<unknown>(() => {}), 400],
    ['fail to load', () => Promise.reject(new Error('bad font')), 0],
  ])('web fonts that %s hold the start for %i ms', async (_, load, waited) => {
    vi.useFakeTimers();
    shell = installFakeShell({ set_ui_locale: null, 'plugin:webview|set_webview_zoom': null });
    installFonts(load);
    const app = await loadEntry({});
    let started = false;
    void app.startApp(null).then(() => (started = true));
    await vi.advanceTimersByTimeAsync(Math.max(waited - 1, 0));
    expect(started).toBe(waited === 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toBe(true);
  });
});
