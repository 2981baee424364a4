// The interface preferences (sidebar layout, reduced motion, interface size), kept in local
// storage and applied to the root element and the web view's zoom.

import { useSyncExternalStore } from 'react';
import { isInShell, setWebviewZoom } from '../native';

export const UI_PREFERENCES_KEY = 'velmora.ui.v1';
export const UI_SCALES = [0.85, 0.92, 1] as const;
export const ZOOM_WAIT_MS = 400;

export type SidebarPreference = 'auto' | 'expanded' | 'compact';
export type MotionPreference = 'full' | 'reduced';
export type UiScale = (typeof UI_SCALES)[number];

export interface UiPreferences {
  sidebar: SidebarPreference;
  motion: MotionPreference;
  scale: UiScale;
}

export const DEFAULT_UI_PREFERENCES: UiPreferences = Object.freeze({
  sidebar: 'auto',
  motion: 'full',
  scale: 0.85,
});

function normalise(value: unknown): UiPreferences {
  if (typeof value !== 'object' || value === null) return { ...DEFAULT_UI_PREFERENCES };
  const record = value as Record<string, unknown>;
  return {
    sidebar: record.sidebar === 'expanded' || record.sidebar === 'compact' ? record.sidebar : 'auto',
    motion: record.motion === 'reduced' ? 'reduced' : 'full',
    scale: (UI_SCALES as readonly unknown[]).includes(record.scale) ? (record.scale as UiScale) : 0.85,
  };
}

export function readUiPreferences(): UiPreferences {
  try {
    const text = window.localStorage.getItem(UI_PREFERENCES_KEY);
    if (!text) return { ...DEFAULT_UI_PREFERENCES };
    return normalise(JSON.parse(text));
  } catch {
    return { ...DEFAULT_UI_PREFERENCES };
  }
}

export function applyMotionPreference(preferences: UiPreferences) {
  if (typeof document !== 'undefined') document.documentElement.dataset.motion = preferences.motion;
}

// Asks the shell to zoom the web view; settles on the answer, a failure or after 400 ms.
export function applyZoom(scale: number = current.scale): Promise<void> {
  if (!isInShell()) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ZOOM_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    setWebviewZoom(scale).then(done, done);
  });
}

let current: UiPreferences = typeof window === 'undefined' ? { ...DEFAULT_UI_PREFERENCES } : readUiPreferences();
applyMotionPreference(current);

const listeners = new Set<() => void>();

export function uiPreferences(): UiPreferences {
  return current;
}

export function setUiPreferences(patch: Partial<UiPreferences>) {
  const scaleChanged = patch.scale !== undefined && patch.scale !== current.scale;
  current = { ...current, ...patch };
  applyMotionPreference(current);
  if (scaleChanged) void applyZoom(current.scale);
  try {
    window.localStorage.setItem(
      UI_PREFERENCES_KEY,
      JSON.stringify({ sidebar: current.sidebar, motion: current.motion, scale: current.scale }),
    );
  } catch {
    // The change still holds for this page's life.
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUiPreferences(): UiPreferences {
  return useSyncExternalStore(subscribe, uiPreferences, uiPreferences);
}

function systemReducesMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}

export function prefersReducedMotion(): boolean {
  if (typeof document === 'undefined') return true;
  return document.documentElement.dataset.motion === 'reduced' || systemReducesMotion();
}

// WebKitGTK (the Linux web view, known by its script message bridge) leaves the whole page
// unpainted once a view transition has run: every later frame shows the background colour only,
// while the page keeps working underneath. Pages change there without one (each page's own enter
// animation still plays).
function viewTransitionsLeavePageBlank(): boolean {
  const webkit = (window as { webkit?: { messageHandlers?: unknown } }).webkit;
  return typeof webkit?.messageHandlers === 'object';
}

export function viewTransitionsAvailable(): boolean {
  return (
    typeof document !== 'undefined' &&
    typeof document.startViewTransition === 'function' &&
    !viewTransitionsLeavePageBlank()
  );
}

// Runs a state update inside a view transition where the page may animate, else directly. The
// update must render synchronously (flushSync) so the new state is in place when captured.
export function withViewTransition(update: () => void) {
  if (!viewTransitionsAvailable() || prefersReducedMotion()) {
    update();
    return;
  }
  document.startViewTransition(update);
}

export { isInShell };
