// Finds the text key of an English sentence of the native side and renders that key in the current
// language, so a refusal reads in the player's language. Sentences with variable parts match by
// the shape of their key's English text; a variable part that is itself a known sentence is
// translated in turn.

import { brand } from '../../i18n/locales';
import { currentLocale, t, type TextKey, type TextParams } from '../../i18n/runtime';
import { en } from '../../i18n/tables/en';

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
  for (const [key, english] of Object.entries(en) as [TextKey, string][]) {
    if (!(key.startsWith('native.') || key.startsWith('error.')) || key.endsWith('.one')) continue;
    const text = english.replace(PLACEHOLDER, (whole, name: string) => BRAND[name] ?? whole);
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
