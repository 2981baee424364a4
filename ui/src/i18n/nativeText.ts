// Finds the text key of an English sentence of the native side and renders that key in the current
// language, so a refusal reads in the player's language. Sentences with variable parts match by
// the shape of their key's English text; a variable part that is itself a known sentence is
// translated in turn. The keys are tried with every `error.*` key before the `native.*` keys,
// each run in the English table's order, so a sentence shared by both shows the UI's own text.

import { brand } from './locales';
import { currentLocale, t, type TextKey, type TextParams } from './runtime';
import { en } from './tables/en';

interface Shape {
  key: TextKey;
  pattern: RegExp;
  names: string[];
}

const BRAND: Record<string, string> = {
  network: brand.networkName,
  game: brand.gameName,
  short: brand.shortName,
  realmLabel: brand.realmLabel,
};

const PLACEHOLDER = /\{(\w+)\}/g;

let index: { exact: Map<string, TextKey>; shapes: Shape[] } | null = null;

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function buildIndex() {
  const exact = new Map<string, TextKey>();
  const shapes: Shape[] = [];
  const keys = Object.keys(en) as TextKey[];
  const ordered = [...keys.filter((k) => k.startsWith('error.')), ...keys.filter((k) => k.startsWith('native.'))];
  for (const key of ordered) {
    if (key.endsWith('.one')) continue;
    const english: string = en[key];
    const text = english.replace(PLACEHOLDER, (whole: string, name: string) => BRAND[name] ?? whole);
    const names = [...text.matchAll(PLACEHOLDER)].map((m) => m[1]);
    if (names.length === 0) {
      if (!exact.has(text)) exact.set(text, key);
      continue;
    }
    const source = text
      .split(PLACEHOLDER)
      .map((piece, i) => (i % 2 === 1 ? '([\\s\\S]+?)' : escape(piece)))
      .join('');
    shapes.push({ key, pattern: new RegExp(`^${source}$`), names });
  }
  return { exact, shapes };
}

export function lookupNativeMessage(sentence: string): string | null {
  index ??= buildIndex();
  const key = index.exact.get(sentence);
  if (key) return t(key);
  for (const shape of index.shapes) {
    const match = shape.pattern.exec(sentence);
    if (!match) continue;
    const params: TextParams = {};
    shape.names.forEach((name, i) => {
      params[name] = lookupNativeMessage(match[i + 1]) ?? match[i + 1];
    });
    return t(shape.key, params);
  }
  return null;
}

// The text in the current language, or the trimmed text itself when no key matches.
export function translateNativeMessage(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return text;
  if (currentLocale() === 'en') return trimmed;
  return lookupNativeMessage(trimmed) ?? trimmed;
}

// True when the sentence, trimmed, is the English text of a message key (in every locale).
export function isKnownNativeMessage(text: string): boolean {
  return lookupNativeMessage(text.trim()) !== null;
}

// Raw technical failures lose addresses, paths and transport jargon before they are translated.
// The replacements are English words: a rewritten sentence that no longer equals a key's English
// text is shown in English.
const REWRITES: [RegExp, string][] = [
  [/https?:\/\/[^\s]+/gi, 'the update server'],
  [/\b[A-Z]:\\[^\s,]+/g, 'a game file'],
  [/\(os error \d+\)/gi, ''],
  [/error sending request for url/gi, ''],
  [/CreateProcess error \d+/gi, 'an error'],
  [/\bdns error\b/gi, 'a network error'],
  [/\bconnection refused\b/gi, 'a connection issue'],
  [/\bconnection reset\b/gi, 'a connection issue'],
  [/\bno route to host\b/gi, 'a connection issue'],
  [/\bconnect ETIMEDOUT\b/gi, 'a connection timeout'],
  [/\btls handshake.*failed\b/gi, 'a secure connection issue'],
  [/Couldn't read [^\s:]+:/gi, "Couldn't read"],
  [/Couldn't (create|download|check|stage|install|read|prepare|back up) [^:]+:/gi, "Couldn't update"],
  [/Runtime (download|update server) returned \d+/gi, 'The update server is unavailable'],
  [/^\s*(?:error|warning|info)\s*[:-]\s*/gi, ''],
];
// A web address (any case) or a drive path with a capital letter: never shown as it came.
const hasRawParts = (text: string) => /https?:\/\//.test(text.toLowerCase()) || /\b[A-Z]:\\/.test(text);

// One clean line in the player's language for any failure text; never empty.
export function userFacingError(text: string | null | undefined): string {
  if (!text || !text.trim()) return t('error.genericRetry');
  if (isKnownNativeMessage(text) && !hasRawParts(text)) return translateNativeMessage(text);
  let cleaned = text.trim();
  for (const [pattern, replacement] of REWRITES) cleaned = cleaned.replace(pattern, replacement);
  cleaned = cleaned.replace(/\s{2,}/g, ' ').trim();
  if (cleaned === '' || cleaned === ':' || cleaned === '-') return t('error.genericRetry');
  return translateNativeMessage(cleaned);
}

// A screen's failure line: the native sentence, cut to the room the screen has (UTF-16 code
// units), in the player's language; a failure without words gets the screen's fallback text.
export function errorTextFor(failure: unknown, limit: number | null, fallback: TextKey): string {
  const cut = (text: string) => (limit === null ? text : text.slice(0, limit));
  if (typeof failure === 'string' && failure.trim()) return translateNativeMessage(cut(failure.trim()));
  if (failure instanceof Error && failure.message) return translateNativeMessage(cut(failure.message));
  return t(fallback);
}

export const localWarningErrorText = (failure: unknown) => errorTextFor(failure, 400, 'error.genericRetry');
export const realmTrustErrorText = (failure: unknown) => errorTextFor(failure, 400, 'error.genericRetry');
export const addServerErrorText = (failure: unknown) => errorTextFor(failure, 400, 'error.genericRetry');
export const serversPageErrorText = (failure: unknown) => errorTextFor(failure, 400, 'error.genericRetry');
export const serverSwitchErrorText = (failure: unknown) => errorTextFor(failure, 300, 'error.switchServer');
export const realmHostingErrorText = (failure: unknown) => errorTextFor(failure, 400, 'error.genericRetry');
export const accountDeletionErrorText = (failure: unknown) => errorTextFor(failure, null, 'error.account.deleteFailed');
