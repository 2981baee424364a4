// The text of a refused server command as the player reads it: the native sentence in the current
// language, cut to a length the screen has room for; a refusal without words gets the screen's own
// fallback text.

import { t, type TextKey } from '../../i18n/runtime';
import { translateNativeMessage } from '../../i18n/nativeText';

export function refusalText(failure: unknown, limit = 400, fallback: TextKey = 'error.genericRetry'): string {
  const text = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : '';
  const trimmed = text.trim();
  if (!trimmed) return t(fallback);
  return translateNativeMessage(trimmed.slice(0, limit));
}
