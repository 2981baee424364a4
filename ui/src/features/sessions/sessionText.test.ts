import { describe, expect, it } from 'vitest';
import { exitLabel, sessionDuration, startDayTime } from './sessionText';

const exited = (exitCode: number | null, exitedAt: string | null = '2026-12-01T10:05:00Z') => ({ exitCode, exitedAt });

describe('exit label', () => {
  it.each([
    ['no exit, live', exited(null, null), true, 'Playing now', 'live'],
    ['no exit', exited(null, null), false, 'No exit recorded', 'neutral'],
    ['exit time without code', exited(null), false, 'No exit recorded', 'neutral'],
    ['code without exit time', exited(0, null), false, 'No exit recorded', 'neutral'],
    ['code 0, even when live', exited(0), true, 'Closed normally', 'good'],
    ['launcher closed', exited(58114), false, 'Stopped when the launcher closed', 'neutral'],
    ['sign-out', exited(58116), false, 'Stopped at sign-out', 'neutral'],
    ['crash', exited(3221225477), false, 'Crashed (0xC0000005)', 'bad'],
    ['crash as a negative number', exited(-1073741819), false, 'Crashed (0xC0000005)', 'bad'],
    ['crash floor', exited(0xc0000000), false, 'Crashed (0xC0000000)', 'bad'],
    ['above 16 bits', exited(70000), false, 'Exited (0x11170)', 'neutral'],
    ['16-bit ceiling', exited(65535), false, 'Exited (code 65535)', 'neutral'],
    ['small code', exited(1), false, 'Exited (code 1)', 'neutral'],
  ])('%s', (_name, session, live, text, tone) => {
    expect(exitLabel(session, live)).toEqual({ text, tone });
  });
});

describe('duration', () => {
  const start = '2026-12-01T10:00:00.000Z';
  const at = (ms: number) => new Date(Date.parse(start) + ms).toISOString();
  it.each([
    ['29.5 seconds', at(29_500), 'under a minute'],
    ['30 seconds round up', at(30_000), '1 min'],
    ['90 seconds', at(90_000), '2 min'],
    ['59 minutes', at(59 * 60_000), '59 min'],
    ['exactly an hour', at(60 * 60_000), '1 h'],
    ['61 minutes', at(61 * 60_000), '1 h 1 min'],
    ['end before start', at(-1), null],
    ['unreadable end', 'soon', null],
  ])('%s', (_name, exitedAt, text) => {
    expect(sessionDuration(start, exitedAt, 0)).toBe(text);
  });

  it('runs up to now while no exit is recorded, and not for an unreadable start', () => {
    expect(sessionDuration(start, null, Date.parse(start) + 5 * 60_000)).toBe('5 min');
    expect(sessionDuration('yesterday', null, Date.now())).toBeNull();
  });
});

describe('start day and time', () => {
  const now = new Date(2026, 11, 17, 11, 0);
  const local = (...parts: [number, number, number, number, number]) => new Date(...parts).toISOString();
  it.each([
    ['this morning', local(2026, 11, 17, 9, 5), /^Today, 9:05/],
    ['midnight', local(2026, 11, 17, 0, 0), /^Today, /],
    ['yesterday 23:59', local(2026, 11, 16, 23, 59), /^Yesterday, 11:59\sPM$/],
    ['two days ago', local(2026, 11, 15, 9, 5), /^Dec 15, 9:05\sAM$/],
    ['same date last year', local(2025, 11, 17, 9, 5), /^Dec 17, 2025, 9:05\sAM$/],
    ['unreadable', 'not a time', /^Unknown time$/],
  ])('%s', (_name, startedAt, pattern) => {
    expect(startDayTime(startedAt, now)).toMatch(pattern);
  });
});
