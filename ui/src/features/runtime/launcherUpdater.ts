// The three operations of the shell's self-update plugin that the update toast uses, behind one
// interface so tests hand in their own, and the restart that follows an install off Windows.

import { callPlugin } from '../../native';
import type { LauncherUpdateInfo } from '../../native/plugins';

export type LauncherUpdate = LauncherUpdateInfo;

export interface LauncherUpdater {
  // The update the release feed offers, or null; rejects on failure or after `timeoutMs`.
  check(timeoutMs: number): Promise<LauncherUpdate | null>;
  download(update: LauncherUpdate): Promise<void>;
  install(update: LauncherUpdate): Promise<void>;
  // Restarts the launcher process (after an install on systems other than Windows).
  restart(): Promise<void>;
  // Windows installs restart the launcher themselves.
  windows: boolean;
}

export const shellUpdater: LauncherUpdater = {
  check: (timeoutMs) => callPlugin('plugin:updater|check', { timeout: timeoutMs }),
  download: async (update) => {
    await callPlugin('plugin:updater|download', { rid: update.rid });
  },
  install: async (update) => {
    await callPlugin('plugin:updater|install', { rid: update.rid });
  },
  restart: async () => {
    await callPlugin('plugin:process|restart', {});
  },
  windows: typeof navigator !== 'undefined' && /Windows/i.test(navigator.userAgent),
};

// The first line of the release notes, trimmed and cut to 160 characters; null when empty.
export function releaseNotesLine(body: string | null | undefined): string | null {
  const line = (body ?? '').split(/\r?\n/, 1)[0].trim();
  return line ? line.slice(0, 160) : null;
}
