// How a launch session reads on screen: its exit label and tone, its duration and its start day
// and time. Pure functions of the session and the current time, so every screen shows the same.

import type { LaunchSessionSummary } from '../../native/types';
import { formatDate, t, type TextParams } from '../../i18n/runtime';

export type ExitTone = 'good' | 'neutral' | 'bad' | 'live';

export interface ExitLabel {
  text: string;
  tone: ExitTone;
}

// Exit codes the launcher gives the games it ends.
const LAUNCHER_CLOSED = 58114;
const SIGNED_OUT = 58116;
const CRASH_FLOOR = 0xc0000000;

// The code as an unsigned 32-bit value (a negative number as its two's complement).
function unsigned32(code: number): number {
  return Number(BigInt.asUintN(32, BigInt(Math.trunc(code))));
}

function hex(code: number): string {
  return `0x${code.toString(16).toUpperCase()}`;
}

export function exitLabel(session: Pick<LaunchSessionSummary, 'exitCode' | 'exitedAt'>, live: boolean): ExitLabel {
  if (session.exitedAt === null || session.exitCode === null) {
    return live ? { text: t('sessions.playing'), tone: 'live' } : { text: t('sessions.noExit'), tone: 'neutral' };
  }
  const code = unsigned32(session.exitCode);
  if (code === 0) return { text: t('sessions.closed'), tone: 'good' };
  if (code === LAUNCHER_CLOSED) return { text: t('sessions.launcherClosed'), tone: 'neutral' };
  if (code === SIGNED_OUT) return { text: t('sessions.signOut'), tone: 'neutral' };
  if (code >= CRASH_FLOOR) return { text: t('sessions.crashed', { code: hex(code) }), tone: 'bad' };
  if (code > 0xffff) return { text: t('sessions.exitedHex', { code: hex(code) }), tone: 'neutral' };
  return { text: t('sessions.exited', { code: String(code) }), tone: 'neutral' };
}

function parseTime(text: string | null): number | null {
  if (text === null) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

// The session's length up to its exit (or `now` while none is recorded); null when a time does
// not read or the end lies before the start.
export function sessionDuration(startedAt: string, exitedAt: string | null, now: number): string | null {
  const start = parseTime(startedAt);
  const end = exitedAt === null ? now : parseTime(exitedAt);
  if (start === null || end === null || end < start) return null;
  const minutes = Math.round((end - start) / 60_000);
  if (minutes < 1) return t('sessions.underMinute');
  if (minutes < 60) return t('sessions.minutes', { minutes });
  const params: TextParams = { hours: Math.floor(minutes / 60), minutes: minutes % 60 };
  return minutes % 60 === 0 ? t('sessions.hours', params) : t('sessions.hoursMinutes', params);
}

const DAY_MS = 86_400_000;

// "Today, 9:05", "Yesterday, 23:59" or "Mar 4, 9:05" (with the year when it is not this one).
export function startDayTime(startedAt: string, now: Date): string {
  const start = parseTime(startedAt);
  if (start === null) return t('sessions.unknownTime');
  const time = formatDate(start, { hour: 'numeric', minute: '2-digit' });
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (start >= midnight) return t('sessions.today', { time });
  if (start >= midnight - DAY_MS) return t('sessions.yesterday', { time });
  const sameYear = new Date(start).getFullYear() === now.getFullYear();
  const day = formatDate(
    start,
    sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' },
  );
  return t('sessions.dayTime', { day, time });
}
