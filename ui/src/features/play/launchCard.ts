// What the launch card shows, from the install status, the task and the blocks from outside the
// installation (the account, the official server): title, verified badge, description, main
// button (label and action), the secondary Repair button and the phase of a running action.

import type { TextKey } from '../../i18n/runtime';
import type { InstallStatus } from '../../native/types';
import type { Task } from './usePlay';

export type MainAction = 'check' | 'play' | 'repair' | 'locate' | null;

export interface LaunchCard {
  title: { key: TextKey; params?: Record<string, string> } | { text: string };
  // `text` is a native sentence shown as it is translated; `error` a failure cleaned for the player.
  description: { key: TextKey; params?: Record<string, string> } | { text: string } | { error: string } | null;
  button: { key: TextKey; action: MainAction; disabled: boolean };
  phase: TextKey | null;
  verified: boolean;
  secondaryRepair: boolean;
}

// Why Play is held back apart from the installation: the account's state (deactivated, or its
// deletion state still being read) and the official server's availability, as sentences.
export interface Blocks {
  account: string | null;
  official: string | null;
}
const NO_BLOCKS: Blocks = { account: null, official: null };

const PHASES: Partial<Record<Task['kind'], TextKey>> = {
  verifying: 'home.phase.verifying',
  checkingStatus: 'home.phase.checkingStatus',
  updatingRuntime: 'home.phase.updatingRuntime',
  locating: 'home.phase.locating',
  requestingSession: 'home.phase.requestingSession',
  launching: 'home.phase.launching',
};

// The install panel stands in the launch card's place while the selected server's game is not
// located, unless the server is a local one (its game is pointed at, never installed).
export function showsInstallPanel(status: InstallStatus | null): boolean {
  return status !== null && !status.located && status.serverKind !== 'local';
}

// `startedAt` is the start time of the newest session while it has no exit time.
export function launchCard(
  status: InstallStatus | null,
  task: Task,
  startedAt: string | null,
  blocks: Blocks = NO_BLOCKS,
): LaunchCard {
  const phase = PHASES[task.kind] ?? null;
  const running = task.kind === 'running';
  const busy = phase !== null;
  const located = status?.located === true;
  const repair = status?.runtimeRepairRequired === true;
  const ready = located && !(status?.error && !repair);
  const blocked = ready ? status?.playBlockedReason || blocks.official || blocks.account || null : null;
  const settled = task.kind === 'idle' || task.kind === 'error';
  const canPlay = ready && !blocked && (status?.exeSha256 != null || repair) && settled;
  const canRepair = located && repair && !running && settled;

  let title: LaunchCard['title'];
  if (phase) title = { key: phase };
  else if (running) title = { key: 'home.title.running' };
  else if (ready && blocked) title = { key: 'home.title.blocked' };
  else if (ready && repair) title = { key: 'home.title.repair' };
  else if (ready) title = { key: 'home.title.ready' };
  else if (located) title = { key: 'home.title.attention' };
  else title = { key: 'home.title.select' };

  let description: LaunchCard['description'];
  if (running)
    description = startedAt
      ? { key: 'home.desc.startedAt', params: { time: startedAt } }
      : { key: 'home.desc.running' };
  else if (ready && blocked) description = { text: blocked };
  else if (ready && repair) description = { key: 'home.desc.repair' };
  else if (ready)
    description = { key: status?.runtimeManaged === false ? 'home.desc.readyOwn' : 'home.desc.readyManaged' };
  else if (located && status?.error) description = { error: status.error };
  else description = { key: 'home.desc.select' };

  let button: LaunchCard['button'];
  if (running) button = { key: 'home.button.check', action: 'check', disabled: false };
  else if (busy) button = { key: phase ?? 'home.button.wait', action: null, disabled: true };
  else if (canPlay) button = { key: 'home.button.play', action: 'play', disabled: false };
  else if (blocked) button = { key: 'home.button.unavailable', action: null, disabled: true };
  else if (canRepair) button = { key: 'home.button.repair', action: 'repair', disabled: false };
  else button = { key: 'home.button.locate', action: 'locate', disabled: false };

  const verified = ready && !busy && !running && !repair && !blocked;
  return { title, description, button, phase, verified, secondaryRepair: canRepair && canPlay };
}

// The Play button's look: ready to play (its glow breathes), running (green, "Check status"),
// busy (stripes while an action runs), secondary (a quieter button for Locate and while Play is
// unavailable), or the plain primary look (Repair).
export type PlayButtonState = 'is-ready' | 'is-running' | 'is-busy' | 'is-secondary' | null;

export function playButtonState(card: LaunchCard): PlayButtonState {
  const { action } = card.button;
  if (action === 'check') return 'is-running';
  if (card.phase !== null) return 'is-busy';
  if (action === 'play') return 'is-ready';
  if (action === 'repair') return null;
  return 'is-secondary';
}
