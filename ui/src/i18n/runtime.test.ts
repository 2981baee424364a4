import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { supportedLocales } from './locales';

type Runtime = typeof import('./runtime');
type TextKey = import('./runtime').TextKey;
type PluralStem = import('./runtime').PluralStem;

// Keys outside the English table, for the fallbacks: the types admit only keys of the table.
const key = (text: string) => text as TextKey;
const stem = (text: string) => text as PluralStem;

// Loads the runtime afresh, as at page load, with the given stored value and preferred languages;
// with `preload` every language's texts are loaded too, so that a language change applies at once.
async function load(stored: string | null, languages: string[] = ['en-US'], preload = true): Promise<Runtime> {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('velmora.language.v1', stored);
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0] ?? '');
  const runtime = await import('./runtime');
  if (preload) {
    const { loadTable } = await import('./tables');
    await Promise.all(supportedLocales.map(loadTable));
  }
  return runtime;
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('language preference at load', () => {
  it.each([
    ['de', ['ja-JP'], 'de', 'de'],
    ['pt-BR', ['en-US'], 'pt-BR', 'pt-BR'],
    ['PT-BR', ['ja-JP'], 'auto', 'ja'],
    ['nl', ['fr-CA', 'de'], 'auto', 'fr'],
    ['', ['ru'], 'auto', 'ru'],
    [null, ['zh-CN'], 'auto', 'en'],
  ])('stored %j with languages %j reads as %s resolved to %s', async (stored, languages, preference, locale) => {
    const runtime = await load(stored, languages);
    expect(runtime.languageState()).toEqual({ preference, locale });
    expect(document.documentElement.lang).toBe(locale);
    expect(localStorage.getItem('velmora.language.v1')).toBe(stored);
  });
});

describe('setLanguagePreference', () => {
  it('stores codes, removes the key for auto and treats unknown codes as auto', async () => {
    const runtime = await load('de', ['ja-JP']);
    runtime.setLanguagePreference('fr');
    expect(localStorage.getItem('velmora.language.v1')).toBe('fr');
    runtime.setLanguagePreference('klingon');
    expect(localStorage.getItem('velmora.language.v1')).toBeNull();
    expect(runtime.languageState()).toEqual({ preference: 'auto', locale: 'ja' });
  });

  it('notifies only on a change of preference or locale, in insertion order, after the state is in place', async () => {
    const runtime = await load(null, ['de-DE']);
    const seen: string[] = [];
    const first = (locale: string) =>
      seen.push(`1:${locale}:${runtime.t('common.close')}:${document.documentElement.lang}`);
    runtime.subscribeLocale(first);
    runtime.subscribeLocale(first);
    runtime.subscribeLocale((locale) => seen.push(`2:${locale}`));
    const before = runtime.languageState();
    runtime.setLanguagePreference('de'); // auto (de) -> de: the preference changed
    expect(runtime.languageState()).not.toBe(before);
    runtime.setLanguagePreference('de'); // no change
    expect(seen).toEqual(['1:de:Schließen:de', '2:de']);
  });

  it("switches once the language's texts are loaded, and the newest change wins", async () => {
    const runtime = await load(null, ['en'], false);
    const seen: string[] = [];
    runtime.subscribeLocale((locale) => seen.push(`${locale}:${runtime.t('common.cancel')}`));
    const toGerman = runtime.setLanguagePreference('de');
    expect(runtime.currentLocale()).toBe('en');
    const toJapanese = runtime.setLanguagePreference('ja');
    await Promise.all([toGerman, toJapanese]);
    expect(seen).toEqual(['ja:キャンセル']);
    expect(localStorage.getItem('velmora.language.v1')).toBe('ja');
  });

  it("loads the stored language's texts before they are needed", async () => {
    const runtime = await load('ru', ['en'], false);
    expect(runtime.currentLocale()).toBe('ru');
    await runtime.languageReady();
    expect(runtime.t('common.cancel')).toBe('Отмена');
  });

  it('keeps working when storage throws', async () => {
    const runtime = await load(null, ['en']);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    runtime.setLanguagePreference('it');
    expect(runtime.currentLocale()).toBe('it');
  });
});

describe('lookup and placeholders', () => {
  let runtime: Runtime;
  beforeEach(async () => {
    runtime = await load(null, ['en']);
  });

  it.each([
    [undefined, '{name} online'],
    [{ name: null }, '{name} online'],
    [{ name: 0 }, '0 online'],
    [{ name: 'Ashfall' }, 'Ashfall online'],
    [{ name: '{game}' }, '{game} online'],
  ])('shell.service.nameOnline with %j renders %j', (params, expected) => {
    expect(runtime.t('shell.service.nameOnline', params)).toBe(expected);
  });

  it('falls back to English, then to the key itself', () => {
    runtime.setLanguagePreference('de');
    expect(runtime.t(key('no.such.key'))).toBe('no.such.key');
    expect(runtime.hasText('no.such.key')).toBe(false);
    expect(runtime.hasText('common.close')).toBe(true);
  });

  it('fills brand words by locale, and a parameter overrides a brand word', () => {
    expect(runtime.t('error.realm.selectServer')).toBe(
      'Select the official server or a Velmora realm to host a realm.',
    );
    expect(runtime.t('shell.brandSub')).toBe('The Velmora');
    expect(runtime.t('shell.brandSub', { short: 'X' })).toBe('X');
    expect(runtime.textIn('pt-BR', 'about.licence')).toBe('');
    runtime.setLanguagePreference('pt-BR');
    expect(runtime.t('shell.brandSub')).toBe('A Velmora');
  });

  it('renders {game} with the title of the locale being rendered', async () => {
    const { englishTable } = await import('./tables');
    englishTable['test.game'] = 'Play {game}';
    try {
      expect(runtime.t(key('test.game'))).toBe('Play Quellmark: The Velmora');
      expect(runtime.textIn('pt-BR', key('test.game'))).toBe('Play Quellmark: A Velmora');
      runtime.setLanguagePreference('pt-BR');
      expect(runtime.t(key('test.game'))).toBe('Play Quellmark: A Velmora');
      expect(runtime.textIn('de', key('test.game'))).toBe('Play Quellmark: The Velmora');
    } finally {
      delete englishTable['test.game'];
    }
  });
});

describe('plurals', () => {
  it.each([
    ['en', 1, 'Uploaded 1 file.'],
    ['en', 0, 'Uploaded 0 files.'],
    ['ru', 1, 'Загружен 1 файл.'],
    ['ru', 3, 'Загружено 3 файла.'],
    ['ru', 5, 'Загружено 5 файлов.'],
    ['ru', 21, 'Загружен 21 файл.'],
    ['ru', 1.5, 'Загружено 1.5 файла.'],
    ['ja', 1, '1 個のファイルをアップロードしました。'],
    ['ja', 5, '5 個のファイルをアップロードしました。'],
    ['fr', 1, '1 fichier envoyé.'],
    ['fr', 1000000, '1000000 fichiers envoyés.'],
  ])('%s with %d chooses its form', async (locale, count, expected) => {
    const runtime = await load(locale);
    expect(runtime.tn('settings.uploaded', count)).toBe(expected);
  });

  it('uses the caller count over the plural count and falls back to English forms, then the stem', async () => {
    const runtime = await load('de');
    expect(runtime.tn('settings.uploaded', 2, { count: 'zwei' })).toBe('zwei Dateien hochgeladen.');
    const { englishTable } = await import('./tables');
    englishTable['test.items.one'] = '{count} item';
    englishTable['test.items.other'] = '{count} items';
    try {
      expect(runtime.tn(stem('test.items'), 1)).toBe('1 item');
      expect(runtime.tn(stem('test.items'), 4)).toBe('4 items');
      expect(runtime.tn(stem('test.none'), 4)).toBe('test.none');
    } finally {
      delete englishTable['test.items.one'];
      delete englishTable['test.items.other'];
    }
  });
});

describe('rich text', () => {
  it('embeds elements between text pieces and keeps unknown placeholders literal', async () => {
    const runtime = await load(null, ['en']);
    const link = createElement('a', { href: '#n' }, 'NOTICE.md');
    const pieces = runtime.tRich('about.seeNotice', { link });
    expect(pieces).toHaveLength(3);
    expect(renderToStaticMarkup(createElement('p', null, ...pieces))).toBe(
      '<p>See <a href="#n">NOTICE.md</a> for contribution and provenance information.</p>',
    );
    expect(runtime.tRich('about.seeNotice', {})).toEqual([
      'See ',
      '{link}',
      ' for contribution and provenance information.',
    ]);
    const host = renderToStaticMarkup(
      createElement('p', null, ...runtime.tRich('about.host.desc', { servers: 'Servers' })),
    );
    expect(host).toContain('a Velmora realm is selected in Servers.</p>');
  });
});

describe('formatting', () => {
  it.each([
    ['de', 1234.5, undefined, '1.234,5'],
    ['fr', 1234.5, undefined, '1\u202f234,5'],
    ['en', 0.5, { style: 'percent' }, '50%'],
    ['en', 7, { style: 'currency' }, '7'],
  ])('formatNumber in %s of %d', async (locale, value, options, expected) => {
    const runtime = await load(null, ['en']);
    expect(runtime.formatNumber(value, locale as never, options as Intl.NumberFormatOptions)).toBe(expected);
  });

  it('formats dates, answers "" for an invalid one and ISO text when the options are rejected', async () => {
    const runtime = await load(null, ['en']);
    const when = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
    expect(runtime.formatDate(when, { timeZone: 'UTC', year: 'numeric', month: 'long', day: 'numeric' }, 'de')).toBe(
      '2. Januar 2026',
    );
    expect(runtime.formatDate('not a date')).toBe('');
    expect(runtime.formatDate(when, { timeZone: 'Nowhere/City' })).toBe('2026-01-02T03:04:05.006Z');
  });
});

describe('typed keys', () => {
  it('the compiler admits only keys of the English table (checked by tsc, not at run time)', async () => {
    const runtime = await load('en');
    const typed = () => [
      runtime.t('common.close'),
      runtime.tn('settings.uploaded', 2),
      // @ts-expect-error a misspelt key
      runtime.t('common.clsoe'),
      // @ts-expect-error a key in no table
      runtime.textIn('de', 'common.nothing'),
      // @ts-expect-error a plural stem with no `.other` form
      runtime.tn('common.close', 2),
      // @ts-expect-error a misspelt key for rich text
      runtime.tRich('about.seeNotise', {}),
    ];
    expect(typeof typed).toBe('function');
  });
});
