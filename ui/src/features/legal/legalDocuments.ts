// The two legal documents in every UI language, with their placeholders filled for the locale
// they are shown in. The English original is the binding version.

import { brand, gameTitle, type Locale } from '../../i18n/locales';
import { textIn } from '../../i18n/runtime';
import { projectCredits } from './credits';
import { SOURCES } from './documents';

export type LegalDocId = 'terms' | 'privacy';

// The versions of the documents the player accepts, the minimum age they state, and the addresses
// they name.
export const LEGAL_INFO = {
  termsVersion: '2026-10-25',
  privacyVersion: '2026-10-25',
  minimumAge: 16,
  contactEmail: textIn('en', 'about.legal.contactFallback'),
  supportEmail: textIn('en', 'about.legal.contactFallback'),
} as const;

export const LEGAL_DOCUMENTS: Record<LegalDocId, Partial<Record<Locale, string>>> = SOURCES;

export const LEGAL_TITLE_KEYS = { terms: 'about.legal.terms', privacy: 'about.legal.privacy' } as const;

// The launcher's data folder as the player's system names it: under the local application data
// folder on Windows, under the user's data folder elsewhere.
export function launcherDataFolder(userAgent: string = navigator.userAgent): string {
  return /Windows/.test(userAgent) ? '%LOCALAPPDATA%\\games.velmora.launcher' : '~/.local/share/games.velmora.launcher';
}

// Every occurrence of each placeholder, in a fixed order; unknown double-brace words stay.
export function fillLegalDocument(source: string, locale: Locale): string {
  const english = locale === 'en';
  const contact = brand.supportEmail || (english ? null : textIn(locale, 'about.legal.contactFallback'));
  const values: [string, string][] = [
    ['{{TERMS_VERSION}}', LEGAL_INFO.termsVersion],
    ['{{PRIVACY_VERSION}}', LEGAL_INFO.privacyVersion],
    ['{{MINIMUM_AGE}}', String(LEGAL_INFO.minimumAge)],
    ['{{PRIVACY_EMAIL}}', contact ?? LEGAL_INFO.contactEmail],
    ['{{SUPPORT_EMAIL}}', contact ?? LEGAL_INFO.supportEmail],
    ['{{GAME_NAME}}', english ? brand.gameName : gameTitle(locale)],
    ['{{NETWORK_NAME}}', brand.networkName],
    ['{{REALM_LABEL}}', brand.realmLabel],
    ['{{ATTRIBUTION}}', projectCredits.basedOn],
    ['{{MODIFIED_NOTICE}}', english ? projectCredits.modified : textIn(locale, 'about.modifiedNotice')],
    ['{{DATA_FOLDER}}', launcherDataFolder()],
  ];
  return values.reduce((text, [mark, value]) => text.split(mark).join(value), source);
}

// The locale's own source when it has words, else the English one.
export function pickLegalSource(docId: LegalDocId, locale: Locale): { locale: Locale; source: string } {
  const own = LEGAL_DOCUMENTS[docId]?.[locale];
  if (own && own.trim()) return { locale, source: own };
  return { locale: 'en', source: LEGAL_DOCUMENTS[docId]?.en ?? '' };
}

export function loadLegalDocument(docId: LegalDocId, locale: Locale): { locale: Locale; text: string } {
  const picked = pickLegalSource(docId, locale);
  return { locale: picked.locale, text: fillLegalDocument(picked.source, picked.locale) };
}
