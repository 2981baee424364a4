import { describe, expect, it } from 'vitest';
import { noticeText } from './noticeTime';

// Noon UTC on a Friday.
const NOON = new Date('2026-12-18T12:00:00Z');
const clock = (timeZone: string | undefined, locale = 'en') => ({
  now: NOON,
  locale,
  timeZone,
  localTimeLabel: '(local time)',
});

describe('the {time} of a launcher notice', () => {
  it.each([
    ['no placeholder stays as it is', 'Servers are up.', '2026-12-18T14:05:00Z', 'UTC', 'en', 'Servers are up.'],
    ['today in UTC', 'Maintenance at {time}.', '2026-12-18T14:05:00Z', 'UTC', 'en', 'Maintenance at 14:05 UTC.'],
    [
      'another day in UTC gets the day',
      'Maintenance at {time}.',
      '2026-12-20T09:30:00Z',
      'Etc/UTC',
      'en',
      'Maintenance at Sun, Dec 20, 09:30 UTC.',
    ],
    [
      'a named zone in the UI language',
      'Maintenance at {time}.',
      '2026-12-18T14:05:00Z',
      'Europe/Berlin',
      'de',
      'Maintenance at 14:05 UTC · 15:05 MEZ (local time).',
    ],
    [
      'an offset-only name gives way to the en-IN name',
      'Event from {time}',
      '2026-12-18T14:05:00Z',
      'Asia/Kolkata',
      'fr',
      'Event from 14:05 UTC · 19:35 IST (local time)',
    ],
    [
      'the en-US name when en-IN has none',
      'Starts {time}',
      '2026-12-18T14:05:00Z',
      'America/New_York',
      'ja',
      'Starts 14:05 UTC · 09:05 EST (local time)',
    ],
    [
      'another local day gets the local day',
      'Maintenance at {time}.',
      '2026-12-19T14:05:00Z',
      'Pacific/Auckland',
      'en',
      'Maintenance at 14:05 UTC · Sun, Dec 20, 03:05 GMT+13 (local time).',
    ],
    ['no known zone', 'At {time}.', '2026-12-18T14:05:00Z', undefined, 'en', 'At 14:05 UTC.'],
    ['a zone that cannot be formatted', 'At {time}.', '2026-12-18T14:05:00Z', 'Mars/Base', 'en', 'At 14:05 UTC.'],
    [
      'every placeholder is filled',
      '{time} and {time}',
      '2026-12-18T14:05:00Z',
      'UTC',
      'en',
      '14:05 UTC and 14:05 UTC',
    ],
    ['no event time drops "at {time}"', 'Maintenance at {time}.', undefined, 'UTC', 'en', 'Maintenance.'],
    ['an unreadable event time likewise', 'Maintenance at {time}.', 'soon', 'UTC', 'en', 'Maintenance.'],
    ['any letter case of the word', 'Restart AT {time} today', undefined, 'UTC', 'en', 'Restart today'],
    ['each of the words', 'Sale from {time} until {time} on {time} by {time}!', null, 'UTC', 'en', 'Sale!'],
    [
      'a bare placeholder and the spaces it leaves',
      'Servers  restart {time} , soon',
      null,
      'UTC',
      'en',
      'Servers restart, soon',
    ],
  ])('%s', (_what, text, eventAt, zone, locale, shown) => {
    expect(noticeText(text, eventAt, clock(zone, locale))).toBe(shown);
  });
});
