// Entry of the web UI: keeps the document title and the native locale in step with the language,
// applies the stored zoom, loads the language's texts and the first screen's web fonts (waiting at
// most 400 ms for the fonts), installs the pointer effects and the window activity mark, and mounts the tree.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { gameTitle, type Locale } from '../i18n/locales';
import { currentLocale, languageReady, subscribeLocale } from '../i18n/runtime';
import { call, isInShell } from '../native';
import { applyZoom, uiPreferences } from '../prefs/uiPreferences';
import { installPointerEffects } from './pointerEffects';
import { loadFirstScreenFonts } from './webFonts';
import { installWindowActivity } from './windowActivity';
import { AppRoot } from './AppRoot';

export function onLocale(locale: Locale) {
  document.title = gameTitle(locale);
  if (isInShell()) call('set_ui_locale', { locale }).catch(() => {});
}

// Marks on the page's performance timeline, read by the start-up benchmark.
function mark(name: string) {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(name);
}

export async function startApp(root: HTMLElement | null = document.getElementById('root')) {
  mark('app start');
  onLocale(currentLocale());
  subscribeLocale(onLocale);
  await Promise.all([applyZoom(uiPreferences().scale), loadFirstScreenFonts(currentLocale()), languageReady()]);
  mark('zoom, fonts and texts ready');
  installPointerEffects();
  installWindowActivity();
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
  mark('first render asked');
}
