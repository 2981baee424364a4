import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShellIpc } from '../native';

type Prefs = typeof import('./uiPreferences');

async function load(stored: string | null): Promise<Prefs> {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('velmora.ui.v1', stored);
  return import('./uiPreferences');
}

// A fake shell whose zoom call answers after `delay` ms (never when null) or fails.
function fakeShell(zoom: { delay: number | null; fail?: boolean }) {
  const calls: { cmd: string; args: unknown }[] = [];
  const bridge: ShellIpc = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      if (zoom.delay === null) return new Promise(() => {});
      return new Promise((resolve, reject) =>
        setTimeout(() => (zoom.fail ? reject('no') : resolve(null)), zoom.delay!),
      );
    },
    listen: () => 1,
    unlisten: () => {},
  };
  window.__QUELLMARK_IPC__ = bridge;
  return calls;
}

afterEach(() => {
  delete window.__QUELLMARK_IPC__;
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('reading the stored preferences', () => {
  it.each([
    [null, { sidebar: 'auto', motion: 'full', scale: 0.85 }],
    ['', { sidebar: 'auto', motion: 'full', scale: 0.85 }],
    ['null', { sidebar: 'auto', motion: 'full', scale: 0.85 }],
    ['{not json', { sidebar: 'auto', motion: 'full', scale: 0.85 }],
    ['{"sidebar":"wide","motion":"reduced","scale":"1"}', { sidebar: 'auto', motion: 'reduced', scale: 0.85 }],
    ['{"sidebar":"compact","motion":"Reduced","scale":0.9}', { sidebar: 'compact', motion: 'full', scale: 0.85 }],
    ['{"sidebar":"expanded","motion":"full","scale":0.92}', { sidebar: 'expanded', motion: 'full', scale: 0.92 }],
    ['{"scale":1}', { sidebar: 'auto', motion: 'full', scale: 1 }],
  ])('%j reads as %j and is left in storage', async (stored, expected) => {
    const prefs = await load(stored);
    expect(prefs.uiPreferences()).toEqual(expected);
    expect(document.documentElement.dataset.motion).toBe(expected.motion);
    expect(localStorage.getItem('velmora.ui.v1')).toBe(stored);
  });
});

describe('changing the preferences', () => {
  it('stores the whole record, sets the motion attribute and zooms only when the scale changes', async () => {
    const prefs = await load('{"sidebar":"compact","motion":"full","scale":0.85}');
    const calls = fakeShell({ delay: 0 });
    prefs.setUiPreferences({ scale: 0.92 });
    expect(JSON.parse(localStorage.getItem('velmora.ui.v1')!)).toEqual({
      sidebar: 'compact',
      motion: 'full',
      scale: 0.92,
    });
    prefs.setUiPreferences({ scale: 0.92 });
    prefs.setUiPreferences({ motion: 'reduced' });
    expect(document.documentElement.dataset.motion).toBe('reduced');
    expect(localStorage.getItem('velmora.ui.v1')).toBe('{"sidebar":"compact","motion":"reduced","scale":0.92}');
    expect(calls).toEqual([{ cmd: 'plugin:webview|set_webview_zoom', args: { value: 0.92 } }]);
  });

  it('outside the shell stores the scale without zooming, and survives a storage failure', async () => {
    const prefs = await load(null);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const { renderHook, act } = await import('@testing-library/react');
    const { result } = renderHook(() => prefs.useUiPreferences());
    act(() => prefs.setUiPreferences({ scale: 1, sidebar: 'expanded' }));
    expect(result.current).toEqual({ sidebar: 'expanded', motion: 'full', scale: 1 });
  });
});

describe('applyZoom', () => {
  it.each([
    ['answers at once', { delay: 10 }, 10],
    ['fails', { delay: 5, fail: true }, 5],
    ['answers late', { delay: 2000 }, 400],
    ['never answers', { delay: null }, 400],
  ])('settles when the shell %s', async (_name, zoom, settlesAt) => {
    vi.useFakeTimers();
    const prefs = await load(null);
    fakeShell(zoom);
    let settled = false;
    void prefs.applyZoom(1).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(settlesAt - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
  });

  it('settles at once outside the shell', async () => {
    const prefs = await load(null);
    await expect(prefs.applyZoom()).resolves.toBeUndefined();
  });
});

describe('motion', () => {
  const mockSystem = (reduce: boolean) => {
    window.matchMedia = ((query: string) =>
      ({
        matches: reduce && query.includes('reduce'),
        addEventListener() {},
        removeEventListener() {},
      }) as never) as never;
  };
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it.each([
    ['full', false, false],
    ['reduced', false, true],
    ['full', true, true],
  ])('preference %s with system reduce %s: reduced %s', async (motion, system, expected) => {
    const prefs = await load(JSON.stringify({ motion }));
    mockSystem(system);
    expect(prefs.prefersReducedMotion()).toBe(expected);
  });

  it('runs the update directly without view transitions, else inside one', async () => {
    const prefs = await load(null);
    mockSystem(false);
    const update = vi.fn();
    prefs.withViewTransition(update);
    expect(update).toHaveBeenCalledTimes(1);
    const start = vi.fn((fn: () => void) => fn());
    Object.assign(document, { startViewTransition: start });
    try {
      prefs.withViewTransition(update);
      expect(start).toHaveBeenCalledTimes(1);
      prefs.setUiPreferences({ motion: 'reduced' });
      prefs.withViewTransition(update);
      expect(start).toHaveBeenCalledTimes(1);
      expect(update).toHaveBeenCalledTimes(3);
      // In WebKitGTK's web view a view transition leaves the page blank: never start one there.
      prefs.setUiPreferences({ motion: 'full' });
      Object.assign(window, { webkit: { messageHandlers: {} } });
      expect(prefs.viewTransitionsAvailable()).toBe(false);
      prefs.withViewTransition(update);
      expect(start).toHaveBeenCalledTimes(1);
      expect(update).toHaveBeenCalledTimes(4);
    } finally {
      delete (document as { startViewTransition?: unknown }).startViewTransition;
      delete (window as { webkit?: unknown }).webkit;
    }
  });
});
