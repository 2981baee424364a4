import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindowActivity } from './windowActivity';

describe('window activity', () => {
  let uninstall: (() => void) | undefined;
  afterEach(() => {
    uninstall?.();
    vi.restoreAllMocks();
    delete document.documentElement.dataset.window;
  });

  function stateOf(focused: boolean, visibility: DocumentVisibilityState) {
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility);
  }

  it.each([
    [true, 'visible', 'active'],
    [false, 'visible', 'inactive'],
    [true, 'hidden', 'inactive'],
    [false, 'hidden', 'inactive'],
  ] as const)('focused %s and %s marks the root %s from the start', (focused, visibility, mark) => {
    stateOf(focused, visibility);
    uninstall = installWindowActivity();
    expect(document.documentElement.dataset.window).toBe(mark);
  });

  it('follows focus, blur and visibility changes, and stops following when uninstalled', () => {
    stateOf(true, 'visible');
    uninstall = installWindowActivity();
    stateOf(false, 'visible');
    window.dispatchEvent(new Event('blur'));
    expect(document.documentElement.dataset.window).toBe('inactive');
    stateOf(true, 'visible');
    window.dispatchEvent(new Event('focus'));
    expect(document.documentElement.dataset.window).toBe('active');
    stateOf(true, 'hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.documentElement.dataset.window).toBe('inactive');
    uninstall();
    uninstall = undefined;
    stateOf(true, 'visible');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(document.documentElement.dataset.window).toBe('inactive');
  });
});
