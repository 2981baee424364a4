// The Play screen's side cards, first match: hero chips, server status chip, Runtime, Build and
// Account cards, and the game folder of the path line.

import { describe, expect, it } from 'vitest';
import type { RuntimeUpdateStatus } from '../../native/types';
import { gameVersionForChangelist } from '../serviceHealth';
import {
  accountCard,
  buildCard,
  gameFolder,
  heroChips,
  runtimeCard,
  serverStatusChip,
  type RuntimeCheck,
} from './homeCards';

const release = (version: string | null, available = false): RuntimeCheck => ({
  kind: 'known',
  status: {
    available,
    version,
    currentSha256: null,
    latestSha256: null,
    size: null,
    feedManaged: true,
  } as RuntimeUpdateStatus,
});

describe('hero chips', () => {
  it.each([
    [false, 'beta', ['home.hero.betaChannel']],
    [false, 'dev', ['home.hero.devChannel']],
    [false, 'nightly', ['home.hero.devChannel']],
    [false, 'stable', []],
    [false, null, []],
    [true, 'stable', ['home.hero.playing']],
    [true, 'beta', ['home.hero.playing', 'home.hero.betaChannel']],
  ])('running %s on %s', (running, channel, chips) => {
    expect(heroChips(running, channel)).toEqual(chips);
  });
});

describe('server status chip', () => {
  it.each([
    ['official', true, 'online', 'common.unavailable', 'bad'],
    ['velmora_realm', true, 'online', 'common.online', 'good'],
    ['local', false, 'unreachable', 'common.unavailable', 'bad'],
    ['official', false, 'degraded', 'common.degraded', 'warn'],
  ] as const)('%s, official unavailable %s, %s', (kind, unavailable, health, key, tone) => {
    expect(serverStatusChip(kind, unavailable, health)).toEqual({ key, tone });
  });
  it('shows none while the health is still being checked', () => {
    expect(serverStatusChip('official', false, 'checking')).toBeNull();
  });
});

describe('runtime card', () => {
  const checking: RuntimeCheck = { kind: 'checking' };
  it.each([
    ['not located wins over everything', false, true, true, checking, 'beta', 'home.runtime.setup', 'plain'],
    ['unmanaged runtime', true, false, true, checking, 'beta', 'home.runtime.own', 'plain'],
    ['repair required', true, true, true, release('2.0'), 'beta', 'home.runtime.repair', 'warn'],
    ['check running', true, true, false, checking, 'beta', 'home.runtime.checking', 'busy'],
    ['update available', true, true, false, release('2.1', true), 'beta', 'home.runtime.version', 'warn'],
    ['up to date', true, true, false, release('2.0'), 'beta', 'home.runtime.version', 'good'],
    ['no release', true, true, false, release(null), 'beta', 'home.runtime.none', 'warn'],
    ['check failed', true, true, false, { kind: 'unavailable' }, 'beta', 'home.runtime.notChecked', 'plain'],
    ['no policy yet', true, true, false, { kind: 'idle' }, null, 'home.runtime.waiting', 'plain'],
  ] as const)('%s', (_, located, managed, repair, check, channel, key, tone) => {
    const card = runtimeCard(located, managed, repair, check, channel);
    expect(card.value).toMatchObject({ key });
    expect(card.tone).toBe(tone);
  });
  it('names the channel in its notes, with the defaults without one', () => {
    expect(runtimeCard(true, true, false, release('2.0'), null).note).toEqual({
      key: 'home.runtime.upToDate',
      params: { channel: 'stable' },
    });
    expect(runtimeCard(true, true, false, { kind: 'checking' }, null).note).toEqual({
      key: 'home.runtime.checkingNote',
      params: { channel: 'runtime' },
    });
    expect(runtimeCard(true, true, false, release('2.1', true), 'beta').note).toEqual({
      key: 'home.runtime.updateOnPlay',
    });
  });
});

describe('build card', () => {
  it.each([
    [null, 647472, 'online', { text: 'Quellmark' }, { key: 'home.build.reading' }, 'plain'],
    [
      647472,
      null,
      'unreachable',
      { text: 'Quellmark 1.14.7' },
      { key: 'home.build.unreachable', params: { target: '647472' } },
      'plain',
    ],
    [700001, null, 'online', { text: 'Quellmark CL 700001' }, { text: 'CL 700001' }, 'plain'],
    [
      647472,
      647472,
      'online',
      { text: 'Quellmark 1.14.7' },
      { key: 'home.build.matches', params: { target: '647472' } },
      'good',
    ],
    [
      647472,
      700001,
      'online',
      { text: 'Quellmark 1.14.7' },
      { key: 'home.build.expects', params: { changelist: '700001' } },
      'warn',
    ],
  ] as const)('target %s, server %s, %s', (target, server, health, value, note, tone) => {
    expect(buildCard(target, server, health, gameVersionForChangelist)).toEqual({ value, note, tone });
  });
});

describe('account card', () => {
  const active = { displayName: 'Aldric', status: 'active', approvalStatus: 'approved' };
  it.each([
    ['refreshing', active, true, false, { key: 'home.account.refreshing' }],
    ['refresh failed', active, false, true, { key: 'home.account.delayed' }],
    ['approved', active, false, false, { key: 'home.account.approved', suffix: ' · 14:05' }],
    ['banned', { ...active, status: 'banned' }, false, false, { key: 'home.account.banned', suffix: ' · 14:05' }],
    ['disabled', { ...active, status: 'disabled' }, false, false, { key: 'home.account.disabled', suffix: ' · 14:05' }],
    [
      'pending',
      { ...active, approvalStatus: 'pending' },
      false,
      false,
      { key: 'home.account.pending', suffix: ' · 14:05' },
    ],
    [
      'rejected',
      { ...active, approvalStatus: 'rejected' },
      false,
      false,
      { key: 'home.account.rejected', suffix: ' · 14:05' },
    ],
    ['unknown', { status: 'odd' }, false, false, { key: 'home.account.unavailable', suffix: ' · 14:05' }],
  ])('%s', (_, account, refreshing, failed, note) => {
    expect(accountCard(account, refreshing, failed, '14:05').note).toEqual(note);
  });
  it('shows the display name, or the signed-in text without one, and no time before the first check', () => {
    expect(accountCard(active, false, false, null)).toEqual({
      value: { text: 'Aldric' },
      note: { key: 'home.account.approved', suffix: '' },
    });
    expect(accountCard({ displayName: '  ' }, false, false, null).value).toEqual({ key: 'home.stat.signedIn' });
  });
});

describe('game folder', () => {
  it.each([
    ['C:\\Games\\Quellmark\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe', 'C:\\Games\\Quellmark'],
    ['D:\\Q\\tessel\\binaries\\WIN64\\quellmark-win64-shipping.EXE', 'D:\\Q'],
    ['D:\\Q\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe', 'D:\\Q'],
    ['D:\\Q\\Other\\Quellmark-Win64-Shipping.exe', 'D:\\Q\\Other'],
    ['/games/Quellmark/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe', '/games/Quellmark'],
    ['D:\\Q\\Game.exe', 'D:\\Q\\Game.exe'],
  ])('%s', (exe, folder) => {
    expect(gameFolder(exe)).toBe(folder);
  });
});
