// The Play button's look follows the launch card, first match: running, busy, ready, repair,
// anything else (Locate, or Play held back) quieter.

import { describe, expect, it } from 'vitest';
import type { InstallStatus } from '../../native/types';
import { launchCard, playButtonState } from './launchCard';
import type { Task } from './usePlay';

const READY_STATUS = {
  located: true,
  exePath: '/g/Quellmark/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe',
  exeSha256: 'ab',
  runtimeRepairRequired: false,
  error: null,
  targetChangelist: 647472,
  serverId: 'official',
  serverKind: 'official',
  serverName: 'Official',
  playBlockedReason: null,
  runtimeManaged: true,
} as InstallStatus;

describe('Play button state', () => {
  it.each<[string, InstallStatus | null, Task, string | null, boolean]>([
    ['ready to play', READY_STATUS, { kind: 'idle' }, 'is-ready', false],
    ['ready after a failure', READY_STATUS, { kind: 'error', message: 'x' }, 'is-ready', false],
    ['the game runs', READY_STATUS, { kind: 'running' }, 'is-running', false],
    ['a launch is being requested', READY_STATUS, { kind: 'requestingSession' }, 'is-busy', true],
    ['the game is launching', READY_STATUS, { kind: 'launching' }, 'is-busy', true],
    ['the installation is being verified', null, { kind: 'verifying' }, 'is-busy', true],
    [
      'not located: Locate',
      { ...READY_STATUS, located: false, exePath: null },
      { kind: 'idle' },
      'is-secondary',
      false,
    ],
    [
      'Play held back by the server',
      { ...READY_STATUS, playBlockedReason: 'Realms are not available on this server.' },
      { kind: 'idle' },
      'is-secondary',
      true,
    ],
    [
      'a runtime to repair still plays (Repair beside it)',
      { ...READY_STATUS, runtimeRepairRequired: true, error: 'Runtime files are missing.' },
      { kind: 'idle' },
      'is-ready',
      false,
    ],
  ])('%s', (_what, status, task, state, disabled) => {
    const card = launchCard(status, task, null);
    expect(playButtonState(card)).toBe(state);
    expect(card.button.disabled).toBe(disabled);
  });
});
