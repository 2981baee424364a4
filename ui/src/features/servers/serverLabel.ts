import { gameTitle } from '../../i18n/locales';
import { currentLocale } from '../../i18n/runtime';
import type { ServerEntry } from './types';

// A server's name as lists show it: the realm's name first, the entry's own name below when it
// differs; the official server by the game's title in the current language.
export function serverLabel(server: ServerEntry): { primary: string; secondary: string | null } {
  if (server.kind === 'official') return { primary: gameTitle(currentLocale()), secondary: null };
  const name = (server.name ?? '').trim();
  const realm = (server.realmName ?? '').trim();
  if (server.kind === 'velmora_realm' && realm) {
    return { primary: realm, secondary: name && name.toLowerCase() !== realm.toLowerCase() ? name : null };
  }
  return { primary: name, secondary: null };
}
