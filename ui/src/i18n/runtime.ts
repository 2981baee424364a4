// Text lookup in the current language: the language preference, the resolved locale, placeholder
// filling with the brand words, plurals and locale-aware formatting. Module-level state with a
// subscription, so code outside components reads the same locale the components render with.

import { Fragment, createElement, useSyncExternalStore, type ReactNode } from 'react';
import {
  DEFAULT_LOCALE,
  brand,
  browserLanguages,
  gameTitle,
  isSupportedLocale,
  pickLocale,
  type Locale,
} from './locales';
import { englishTable, loadTable, loadedTable } from './tables';
import type { TextKey } from './tables/en';

export type { TextKey };

// The stem of a plural text: a key of the English table without its `.other` form.
export type PluralStem = TextKey extends infer K ? (K extends `${infer S}.other` ? S : never) : never;

export const LANGUAGE_STORAGE_KEY = 'velmora.language.v1';

export type LanguagePreference = 'auto' | Locale;

export interface LanguageState {
  readonly preference: LanguagePreference;
  readonly locale: Locale;
}

export type TextParams = Record<string, string | number | null | undefined>;

function readStoredPreference(): LanguagePreference {
  try {
    const stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isSupportedLocale(stored) ? stored : 'auto';
  } catch {
    return 'auto';
  }
}

function resolve(preference: LanguagePreference): Locale {
  return preference === 'auto' ? pickLocale(browserLanguages()) : preference;
}

function setDocumentLanguage(locale: Locale) {
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

let state: LanguageState = (() => {
  const preference = readStoredPreference();
  return { preference, locale: resolve(preference) };
})();
setDocumentLanguage(state.locale);

const localeListeners = new Set<(locale: Locale) => void>();
const stateListeners = new Set<() => void>();

export function currentLocale(): Locale {
  return state.locale;
}

export function languageState(): LanguageState {
  return state;
}

function apply(preference: LanguagePreference, locale: Locale) {
  if (preference === state.preference && locale === state.locale) return;
  state = { preference, locale };
  setDocumentLanguage(locale);
  for (const listener of [...localeListeners]) listener(locale);
  for (const listener of [...stateListeners]) listener();
}

// The newest language change; an older one whose table arrives later does not apply.
let latestChange = 0;

// Stores the preference and switches to its language: at once when that language's table is
// loaded, otherwise once it is (the screen keeps the current language until then). When the
// table cannot be loaded the language stays as it is.
export function setLanguagePreference(value: string): Promise<void> {
  const preference: LanguagePreference = value === 'auto' || !isSupportedLocale(value) ? 'auto' : value;
  try {
    if (preference === 'auto') window.localStorage.removeItem(LANGUAGE_STORAGE_KEY);
    else window.localStorage.setItem(LANGUAGE_STORAGE_KEY, preference);
  } catch {
    // The change still holds for this page's life.
  }
  const locale = resolve(preference);
  const change = ++latestChange;
  if (loadedTable(locale)) {
    apply(preference, locale);
    return Promise.resolve();
  }
  return loadTable(locale).then(
    () => {
      if (change === latestChange) apply(preference, locale);
    },
    () => {},
  );
}

// Resolves once the current language's table is loaded (at once for English); the first render
// waits for it. When it cannot be loaded the texts fall back to English.
export function languageReady(): Promise<void> {
  return loadTable(state.locale).then(
    () => {},
    () => {},
  );
}

export function subscribeLocale(listener: (locale: Locale) => void): () => void {
  localeListeners.add(listener);
  return () => localeListeners.delete(listener);
}

function subscribeState(listener: () => void): () => void {
  stateListeners.add(listener);
  return () => stateListeners.delete(listener);
}

export function hasText(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(englishTable, key);
}

// The locale's table, English while it is not loaded.
function tableOf(locale: Locale): Record<string, string> {
  return loadedTable(locale) ?? englishTable;
}

function rawText(locale: Locale, key: string): string {
  const table = tableOf(locale);
  if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  if (hasText(key)) return englishTable[key];
  return key;
}

const PLACEHOLDER = /\{(\w+)\}/g;

function brandWord(name: string, locale: Locale): string | undefined {
  switch (name) {
    case 'game':
      return gameTitle(locale);
    case 'network':
      return brand.networkName;
    case 'short':
      return brand.shortName;
    case 'realmLabel':
      return brand.realmLabel;
    default:
      return undefined;
  }
}

function fill(text: string, params: TextParams | undefined, locale: Locale): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = params?.[name];
    if (value !== null && value !== undefined) return String(value);
    return brandWord(name, locale) ?? whole;
  });
}

export function textIn(locale: Locale, key: TextKey, params?: TextParams): string {
  return fill(rawText(locale, key), params, locale);
}

export function t(key: TextKey, params?: TextParams): string {
  return textIn(state.locale, key, params);
}

const pluralRules = new Map<Locale, Intl.PluralRules>();

function pluralCategory(locale: Locale, count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count);
}

function has(table: Record<string, string>, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(table, key);
}

export function tn(stem: PluralStem, count: number, params?: TextParams): string {
  const locale = state.locale;
  const merged: TextParams = { count, ...params };
  const table = tableOf(locale);
  const candidates = [`${stem}.${pluralCategory(locale, count)}`, `${stem}.other`];
  let text = candidates.map((key) => (has(table, key) ? table[key] : undefined)).find((v) => v !== undefined);
  if (text === undefined) {
    const english = [`${stem}.${pluralCategory('en', count)}`, `${stem}.other`];
    text =
      english.map((key) => (has(englishTable, key) ? englishTable[key] : undefined)).find((v) => v !== undefined) ??
      stem;
  }
  return fill(text, merged, locale);
}

export type RichValue = ReactNode;

// Splits a text at its placeholders and puts the given values (texts or elements) in their place.
export function tRich(key: TextKey, values: Record<string, RichValue>): ReactNode[] {
  const locale = state.locale;
  const template = rawText(locale, key);
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of template.matchAll(PLACEHOLDER)) {
    const index = match.index ?? 0;
    if (index > last) pieces.push(template.slice(last, index));
    const name = match[1];
    if (Object.prototype.hasOwnProperty.call(values, name)) {
      pieces.push(createElement(Fragment, { key: `v${pieces.length}` }, values[name]));
    } else {
      pieces.push(brandWord(name, locale) ?? match[0]);
    }
    last = index + match[0].length;
  }
  if (last < template.length) pieces.push(template.slice(last));
  return pieces;
}

export function formatNumber(value: number, locale: Locale = state.locale, options?: Intl.NumberFormatOptions): string {
  try {
    return new Intl.NumberFormat(locale, options).format(value);
  } catch {
    return String(value);
  }
}

export function formatDate(
  value: Date | number | string,
  options?: Intl.DateTimeFormatOptions,
  locale: Locale = state.locale,
): string {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(locale, options).format(date);
  } catch {
    return date.toISOString();
  }
}

export interface I18n extends LanguageState {
  t: typeof t;
  tn: typeof tn;
  tRich: typeof tRich;
  formatDate: typeof formatDate;
  formatNumber: typeof formatNumber;
}

export function useI18n(): I18n {
  const current = useSyncExternalStore(subscribeState, languageState, languageState);
  return { locale: current.locale, preference: current.preference, t, tn, tRich, formatDate, formatNumber };
}

export { DEFAULT_LOCALE };
