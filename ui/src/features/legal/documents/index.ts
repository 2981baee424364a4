// The Markdown sources of the two documents by locale, with CR LF line ends.

import type { Locale } from '../../../i18n/locales';
import { privacyDe } from './privacy.de';
import { privacyEn } from './privacy.en';
import { privacyEs } from './privacy.es';
import { privacyFr } from './privacy.fr';
import { privacyIt } from './privacy.it';
import { privacyJa } from './privacy.ja';
import { privacyPtBr } from './privacy.pt-BR';
import { privacyRu } from './privacy.ru';
import { termsDe } from './terms.de';
import { termsEn } from './terms.en';
import { termsEs } from './terms.es';
import { termsFr } from './terms.fr';
import { termsIt } from './terms.it';
import { termsJa } from './terms.ja';
import { termsPtBr } from './terms.pt-BR';
import { termsRu } from './terms.ru';

const crlf = (text: string) => text.replace(/\r?\n/g, '\r\n');

const byLocale = (sources: Record<Locale, string>) =>
  Object.fromEntries(Object.entries(sources).map(([locale, text]) => [locale, crlf(text)])) as Record<Locale, string>;

export const SOURCES: Record<'terms' | 'privacy', Partial<Record<Locale, string>>> = {
  terms: byLocale({
    en: termsEn,
    de: termsDe,
    es: termsEs,
    fr: termsFr,
    it: termsIt,
    ja: termsJa,
    'pt-BR': termsPtBr,
    ru: termsRu,
  }),
  privacy: byLocale({
    en: privacyEn,
    de: privacyDe,
    es: privacyEs,
    fr: privacyFr,
    it: privacyIt,
    ja: privacyJa,
    'pt-BR': privacyPtBr,
    ru: privacyRu,
  }),
};
