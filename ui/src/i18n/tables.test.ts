import { describe, expect, it } from 'vitest';
import { supportedLocales, type Locale } from './locales';
import { loadTableParts, type TableParts } from './tables';

const parts = Object.fromEntries(
  await Promise.all(supportedLocales.map(async (locale) => [locale, await loadTableParts(locale)] as const)),
) as Record<Locale, TableParts>;
const tables = Object.fromEntries(supportedLocales.map((locale) => [locale, parts[locale].table])) as Record<
  Locale,
  Record<string, string>
>;

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Brand phrases that one locale writes out instead of using the placeholder.
const WRITTEN_OUT: Record<string, string[]> = { 'pt-BR': ['shell.brandSub', 'server.kind.realm'] };
// Plural forms that only Russian has.
const EXTRA_FORMS: Record<string, RegExp> = { ru: /\.(few|many)$/ };

describe('text tables', () => {
  const english = Object.keys(tables.en);

  it.each(supportedLocales.filter((l) => l !== 'en'))('%s holds exactly the English keys', (locale) => {
    const keys = Object.keys(tables[locale]);
    const extra = keys.filter((key) => !(key in tables.en));
    const allowedExtra = extra.filter(
      (key) => EXTRA_FORMS[locale]?.test(key) && `${key.replace(/\.\w+$/, '')}.other` in tables.en,
    );
    expect(english.filter((key) => !(key in tables[locale]))).toEqual([]);
    expect(extra).toEqual(allowedExtra);
  });

  it.each(supportedLocales.filter((l) => l !== 'en'))('%s keeps the placeholders of every English text', (locale) => {
    const mismatched = english.filter(
      (key) =>
        !WRITTEN_OUT[locale]?.includes(key) &&
        placeholders(tables[locale][key]).join() !== placeholders(tables.en[key]).join(),
    );
    expect(mismatched).toEqual([]);
    for (const key of Object.keys(tables[locale]).filter((k) => !(k in tables.en))) {
      expect(placeholders(tables[locale][key])).toEqual(placeholders(tables[locale][key.replace(/\.\w+$/, '.other')]));
    }
  });

  it.each(supportedLocales)('%s defines each key once: in the core table or in one area file', (locale) => {
    const owners = new Map<string, string[]>();
    const own = (key: string, owner: string) => owners.set(key, [...(owners.get(key) ?? []), owner]);
    for (const key of Object.keys(parts[locale].core)) own(key, 'core');
    for (const [area, texts] of Object.entries(parts[locale].areas)) {
      for (const key of Object.keys(texts)) own(key, area);
    }
    const twice = [...owners]
      .filter(([, where]) => where.length > 1)
      .map(([key, where]) => `${key}: ${where.join(', ')}`);
    expect(twice).toEqual([]);
  });

  it('Russian plural stems list one, few, many, other in that order', () => {
    const keys = Object.keys(tables.ru).filter((key) => key.startsWith('settings.uploaded.'));
    expect(keys).toEqual([
      'settings.uploaded.one',
      'settings.uploaded.few',
      'settings.uploaded.many',
      'settings.uploaded.other',
    ]);
  });

  it('keys are dotted lower-camel-case paths and texts are single lines', () => {
    for (const locale of supportedLocales) {
      for (const [key, text] of Object.entries(tables[locale])) {
        expect(key).toMatch(/^[a-z][a-zA-Z0-9]*(\.[a-z0-9][a-zA-Z0-9]*)+$/);
        expect(text).not.toMatch(/\n/);
      }
    }
  });

  it('English uses only the typographic characters the tables allow', () => {
    for (const text of Object.values(tables.en)) expect(text).toMatch(/^[\x20-\x7e…·—–✓]*$/);
  });
});
