// What the Play screen's side cards show, from the install status, the runtime check, the account
// and the service health: the hero's chips, the server card, the Build, Account and Runtime cards,
// and the game folder of the path line. Each reads its rows first match.

import type { TextKey } from '../../i18n/runtime';
import type { InstallStatus, NativeAccount, RuntimeUpdateStatus } from '../../native/types';
import type { Health } from '../serviceHealth';

export type Tone = 'plain' | 'good' | 'warn' | 'bad' | 'busy';
export interface Text {
  key: TextKey;
  params?: Record<string, string>;
}
export interface StatCard {
  value: Text | { text: string };
  note: Text | { text: string } | null;
  tone: Tone;
}

export type RuntimeCheck =
  { kind: 'idle' } | { kind: 'checking' } | { kind: 'known'; status: RuntimeUpdateStatus } | { kind: 'unavailable' };

export function heroChips(running: boolean, channel: string | null): TextKey[] {
  const chips: TextKey[] = [];
  if (running) chips.push('home.hero.playing');
  if (channel === 'beta') chips.push('home.hero.betaChannel');
  else if (channel && channel !== 'stable') chips.push('home.hero.devChannel');
  return chips;
}

export function serverKindKey(kind: string): TextKey {
  if (kind === 'velmora_realm') return 'server.kind.realm';
  if (kind === 'local') return 'server.kind.local';
  return 'server.kind.official';
}

export function serverStatusChip(
  kind: string,
  officialUnavailable: boolean,
  health: Health,
): { key: TextKey; tone: 'good' | 'warn' | 'bad' } | null {
  if ((kind === 'official' && officialUnavailable) || health === 'unreachable')
    return { key: 'common.unavailable', tone: 'bad' };
  if (health === 'degraded') return { key: 'common.degraded', tone: 'warn' };
  if (health === 'online') return { key: 'common.online', tone: 'good' };
  return null;
}

export function runtimeCard(
  located: boolean,
  managed: boolean,
  repairRequired: boolean,
  check: RuntimeCheck,
  channel: string | null,
): StatCard {
  if (!located)
    return { value: { key: 'home.runtime.setup' }, note: { key: 'home.runtime.selectFolder' }, tone: 'plain' };
  if (!managed) return { value: { key: 'home.runtime.own' }, note: { key: 'home.runtime.ownNote' }, tone: 'plain' };
  if (repairRequired)
    return { value: { key: 'home.runtime.repair' }, note: { key: 'home.runtime.repairNote' }, tone: 'warn' };
  if (check.kind === 'checking')
    return {
      value: { key: 'home.runtime.checking' },
      note: { key: 'home.runtime.checkingNote', params: { channel: channel ?? 'runtime' } },
      tone: 'busy',
    };
  if (check.kind === 'known' && check.status.version) {
    const value: Text = { key: 'home.runtime.version', params: { version: check.status.version } };
    if (check.status.available) return { value, note: { key: 'home.runtime.updateOnPlay' }, tone: 'warn' };
    return { value, note: { key: 'home.runtime.upToDate', params: { channel: channel ?? 'stable' } }, tone: 'good' };
  }
  if (check.kind === 'known')
    return {
      value: { key: 'home.runtime.none' },
      note: { key: 'home.runtime.noneNote', params: { channel: channel ?? 'stable' } },
      tone: 'warn',
    };
  if (check.kind === 'unavailable')
    return { value: { key: 'home.runtime.notChecked' }, note: { key: 'home.runtime.notCheckedNote' }, tone: 'plain' };
  return { value: { key: 'home.runtime.waiting' }, note: { key: 'home.runtime.waitingNote' }, tone: 'plain' };
}

// `version` maps a changelist to the game's version name, when it has one.
export function buildCard(
  target: number | null | undefined,
  serverBuild: number | null,
  health: Health,
  version: (changelist: number) => string | null,
): StatCard {
  if (target === null || target === undefined)
    return { value: { text: 'Quellmark' }, note: { key: 'home.build.reading' }, tone: 'plain' };
  const value = { text: `Quellmark ${version(target) ?? `CL ${target}`}` };
  const cl = String(target);
  if (serverBuild === null) {
    const note: StatCard['note'] =
      health === 'unreachable' ? { key: 'home.build.unreachable', params: { target: cl } } : { text: `CL ${cl}` };
    return { value, note, tone: 'plain' };
  }
  if (serverBuild === target)
    return { value, note: { key: 'home.build.matches', params: { target: cl } }, tone: 'good' };
  return { value, note: { key: 'home.build.expects', params: { changelist: String(serverBuild) } }, tone: 'warn' };
}

export function accountStatusKey(account: NativeAccount | null): TextKey {
  if (account?.status === 'banned') return 'home.account.banned';
  if (account?.status === 'disabled') return 'home.account.disabled';
  if (account?.approvalStatus === 'pending') return 'home.account.pending';
  if (account?.approvalStatus === 'rejected') return 'home.account.rejected';
  if (account?.status === 'active' && account.approvalStatus === 'approved') return 'home.account.approved';
  return 'home.account.unavailable';
}

// `checkedAt` is the time of the last account check as the screen shows it, when known.
export function accountCard(
  account: NativeAccount | null,
  refreshing: boolean,
  refreshFailed: boolean,
  checkedAt: string | null,
): { value: Text | { text: string }; note: Text | { key: TextKey; suffix: string } } {
  const name = account?.displayName?.trim();
  const value = name ? { text: name } : { key: 'home.stat.signedIn' as const };
  if (refreshing) return { value, note: { key: 'home.account.refreshing' } };
  if (refreshFailed) return { value, note: { key: 'home.account.delayed' } };
  return { value, note: { key: accountStatusKey(account), suffix: checkedAt ? ` · ${checkedAt}` : '' } };
}

// The game folder: the executable's path without the executable and the folders it sits in
// (Tessel\Binaries\Win64, else Binaries\Win64), compared without regard to letter case.
export function gameFolder(exePath: string): string {
  const tails = [
    'Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe',
    'Binaries\\Win64\\Quellmark-Win64-Shipping.exe',
    'Quellmark-Win64-Shipping.exe',
  ];
  const normal = exePath.replace(/\//g, '\\').toLowerCase();
  for (const tail of tails) {
    const lower = tail.toLowerCase();
    if (normal === lower) return '';
    if (normal.endsWith(`\\${lower}`)) return exePath.slice(0, exePath.length - lower.length - 1);
  }
  return exePath;
}

export function statusFields(status: InstallStatus | null) {
  return {
    located: status?.located === true,
    serverId: status?.serverId || 'official',
    serverKind: status?.serverKind || 'official',
    managed: status?.runtimeManaged !== false,
    repairRequired: status?.runtimeRepairRequired === true,
  };
}
