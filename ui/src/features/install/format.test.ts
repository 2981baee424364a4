import { afterEach, describe, expect, it } from 'vitest';
import { setLanguagePreference } from '../../i18n/runtime';
import { formatBytes, formatTimeLeft } from './format';

afterEach(() => setLanguagePreference('en'));

describe('formatBytes', () => {
  it.each([
    [0, 'en', '0 KB'],
    [-5_000, 'en', '0 KB'],
    [1_499, 'en', '1 KB'],
    [999_999, 'en', '1,000 KB'],
    [1_000_000, 'en', '1 MB'],
    [12_345_678, 'en', '12.3 MB'],
    [999_999_999, 'en', '1,000 MB'],
    [1_000_000_000, 'en', '1.00 GB'],
    [15_985_792_608, 'en', '15.99 GB'],
    [999_999, 'de', '1.000 KB'],
    [15_985_792_608, 'de', '15,99 GB'],
    [12_345_678, 'fr', '12,3 MB'],
  ])('%d bytes in %s read %s', (bytes, locale, text) => {
    setLanguagePreference(locale);
    expect(formatBytes(bytes).replace(/\u202f|\u00a0/g, ' ')).toBe(text);
  });
});

describe('formatTimeLeft', () => {
  it.each([
    [0.2, '1 s'],
    [0, '1 s'],
    [-3, '1 s'],
    [59.4, '59 s'],
    // rounds up to a whole minute, never "60 s"
    [59.6, '1 min'],
    [89, '1 min'],
    [90, '2 min'],
    [3_569, '59 min'],
    // 59.5 minutes round to a full hour, never "60 min"
    [3_570, '1 h 00 min'],
    [3_599, '1 h 00 min'],
    [3_600, '1 h 00 min'],
    [3_700, '1 h 02 min'],
    [7_169, '1 h 59 min'],
    // 1 h 59.5 min rounds to 2 h, never "1 h 60 min"
    [7_170, '2 h 00 min'],
    [7_199, '2 h 00 min'],
    [36_000 + 600, '10 h 10 min'],
  ])('%d s read %s', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });

  it('never shows 60 of a smaller unit for any second of the first ten hours', () => {
    const sixty: string[] = [];
    for (let s = 0; s <= 36_000; s += 0.5) if (/(^| )60 (s|min)$/.test(formatTimeLeft(s))) sixty.push(`${s}`);
    expect(sixty).toEqual([]);
  });
});
