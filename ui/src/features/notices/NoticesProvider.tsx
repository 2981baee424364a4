// Launcher notices of the official backend: announcements and tags, polled by the outermost
// provider (at mount, every 5 minutes and on focus) and shown in the frame's notice dock, the
// sidebar brand and the sign-in card. A failed poll keeps the notices shown.

import { createContext, useContext, type ReactNode } from 'react';
import { usePolled } from '../../native/useCommand';
import { useServers } from '../servers';
import { EMPTY, normalise, type LauncherNotices } from './normalise';

export const NOTICES_POLL_MS = 300_000;

const POLLING = { intervalMs: NOTICES_POLL_MS, pollOnFocus: true, select: normalise };

const NoticesContext = createContext<LauncherNotices>(EMPTY);

export function NoticesProvider({ children }: { children: ReactNode }) {
  const { value } = usePolled('native_launcher_notices', {}, POLLING);
  return <NoticesContext.Provider value={value ?? EMPTY}>{children}</NoticesContext.Provider>;
}

export function useNotices(): LauncherNotices {
  const notices = useContext(NoticesContext);
  const { officialNetwork } = useServers();
  return officialNetwork ? notices : EMPTY;
}
