// The eight languages of the launcher and the brand words that fill the text placeholders.

export const supportedLocales = ['en', 'de', 'es', 'fr', 'it', 'ja', 'pt-BR', 'ru'] as const;

export type Locale = (typeof supportedLocales)[number];

export const DEFAULT_LOCALE: Locale = 'en';

// Each language is named in its own language, never translated.
export const localeNames: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  es: 'Español',
  fr: 'Français',
  it: 'Italiano',
  ja: '日本語',
  'pt-BR': 'Português (Brasil)',
  ru: 'Русский',
};

export const brand = {
  networkName: 'Velmora Games',
  gameName: 'Quellmark: The Velmora',
  gameNamePtBr: 'Quellmark: A Velmora',
  shortName: 'The Velmora',
  realmLabel: 'Velmora realm',
  supportEmail: '',
} as const;

export function isSupportedLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (supportedLocales as readonly string[]).includes(value);
}

// Finds the supported locale for one language tag: an exact match first (case and "_" ignored),
// then the first locale with the same primary subtag.
export function matchLocale(tag: string | null | undefined): Locale | null {
  const wanted = (tag ?? '').trim().replace(/_/g, '-').toLowerCase();
  if (!wanted) return null;
  const exact = supportedLocales.find((code) => code.toLowerCase() === wanted);
  if (exact) return exact;
  const primary = wanted.split('-')[0];
  return supportedLocales.find((code) => code.toLowerCase().split('-')[0] === primary) ?? null;
}

// The first tag of the list that matches at all decides; nothing matching gives English.
export function pickLocale(tags: readonly string[]): Locale {
  for (const tag of tags) {
    const found = matchLocale(tag);
    if (found) return found;
  }
  return DEFAULT_LOCALE;
}

export function browserLanguages(): string[] {
  try {
    if (typeof navigator === 'undefined') return [];
    const list = Array.isArray(navigator.languages) ? [...navigator.languages] : [];
    if (navigator.language) list.push(navigator.language);
    return list;
  } catch {
    return [];
  }
}

export function gameTitle(locale: Locale): string {
  return locale === 'pt-BR' ? brand.gameNamePtBr : brand.gameName;
}
