// Sign-in state as the frame reads it. The sign-in flows and account screens join here with their
// own work; until then the provider only restores the saved session of the selected server.

import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';
import type { NativeAccount } from '../../native';
import { useCommand } from '../../native/useCommand';
import { useServers } from '../servers';

export type AuthStatus =
  | 'checking'
  | 'signedOut'
  | 'signedIn'
  | 'awaitingUsername'
  | 'restoreFailed'
  | 'needsServerConsent'
  | 'awaitingEmailCode'
  | 'pendingApproval'
  | 'passwordReset'
  | 'awaitingDiscord'
  | 'awaitingGoogle';

export type { NativeAccount };

export interface AuthValue {
  status: AuthStatus;
  account: NativeAccount | null;
  restore: () => void;
}

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const { serverId } = useServers();
  const [status, setStatus] = useState<AuthStatus>('checking');
  const [account, setAccount] = useState<NativeAccount | null>(null);
  const { run: restoreSession } = useCommand('native_restore_session');

  // A restore supersedes the one before it: only the latest answer lands.
  const restore = useCallback(() => {
    setStatus('checking');
    void restoreSession({ serverId: serverId ?? undefined }).then((outcome) => {
      if (outcome.status === 'ok') {
        setAccount(outcome.value ?? null);
        setStatus(outcome.value ? 'signedIn' : 'signedOut');
      } else if (outcome.status === 'error') {
        setStatus('restoreFailed');
      }
    });
  }, [restoreSession, serverId]);

  useEffect(() => {
    restore();
  }, [restore]);

  return <AuthContext.Provider value={{ status, account, restore }}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
