// The Markdown sources of the two documents by locale, with CR LF line ends.

import type { Locale } from '../../../i18n/locales';
import { privacyDe } from './privacy.de';
import { privacyEn } from './privacy.en';
import { termsDe } from './terms.de';
import { termsEn } from './terms.en';

const crlf = (text: string) => text.replace(/\r?\n/g, '\r\n');

export const SOURCES: Record<'terms' | 'privacy', Partial<Record<Locale, string>>> = {
  terms: { en: crlf(termsEn), de: crlf(termsDe) },
  privacy: { en: crlf(privacyEn), de: crlf(privacyDe) },
};
