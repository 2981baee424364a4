// The first screen's web fonts, loaded before it renders. While a face is still loading, the page
// lays its text out in the fallback families of the font stack (a system font lookup for each
// family and weight, tens of milliseconds at start-up) and again once the face arrives, so the
// first frame would also show the wrong font. Waiting for the two faces costs less than that.

import { gameTitle, localeNames, type Locale } from '../i18n/locales';

export const FONT_WAIT_MS = 400;

// The variable faces that every screen uses: body text and titles.
export const FIRST_SCREEN_FAMILIES = ['Inter Variable', 'Cinzel Variable'] as const;

// Letters of the locale's own script, so that the faces of its subset (Latin, Cyrillic, ...) load.
export function fontSample(locale: Locale): string {
  return `${gameTitle(locale)} ${localeNames[locale]}`;
}

// Settles once the faces are loaded, when loading fails, or after `waitMs`, whichever is first.
export function loadFirstScreenFonts(locale: Locale, waitMs: number = FONT_WAIT_MS): Promise<void> {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts;
  if (!fonts || typeof fonts.load !== 'function') return Promise.resolve();
  const sample = fontSample(locale);
  const loads = FIRST_SCREEN_FAMILIES.map((family) => fonts.load(`1em "${family}"`, sample).catch(() => []));
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, waitMs);
    void Promise.all(loads).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}
