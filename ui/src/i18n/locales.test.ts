import { describe, expect, it } from 'vitest';
import { isSupportedLocale, matchLocale, pickLocale } from './locales';

describe('locale matching', () => {
  it.each([
    ['pt-br', 'pt-BR'],
    ['PT_br', 'pt-BR'],
    ['pt-PT', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['en-GB', 'en'],
    ['de-AT', 'de'],
    ['  ja-JP ', 'ja'],
    ['zh-CN', null],
    ['', null],
    [undefined, null],
  ])('%j matches %j', (tag, expected) => {
    expect(matchLocale(tag)).toBe(expected);
  });

  it.each([
    [['pt-PT', 'en-US'], 'pt-BR'],
    [['zh-CN', 'ja-JP'], 'ja'],
    [['zh-CN'], 'en'],
    [[], 'en'],
    [['fr-CA', 'de'], 'fr'],
    [['xx', 'ru-RU', 'de'], 'ru'],
  ])('the list %j picks %s', (tags, expected) => {
    expect(pickLocale(tags)).toBe(expected);
  });

  it.each([
    ['pt-BR', true],
    ['PT-BR', false],
    ['nl', false],
    [null, false],
    [42, false],
  ])('%j is a supported code: %s', (value, expected) => {
    expect(isSupportedLocale(value)).toBe(expected);
  });
});
