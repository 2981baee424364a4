// Sign-in state, consent gate, account policy and service health as the frame reads them. The
// sign-in flows and account screens join here with their own work; until then the auth provider
// only restores the saved session and the others hold their documented defaults.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../native';
import { useI18n } from '../i18n/runtime';
import { SubPage } from '../components/SubPage';
import { useServers } from './servers';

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

export interface NativeAccount {
  id?: string;
  displayName?: string | null;
  status?: string;
  approvalStatus?: string;
  [field: string]: unknown;
}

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
  const generation = useRef(0);

  const restore = useCallback(() => {
    const mine = ++generation.current;
    setStatus('checking');
    invoke<NativeAccount | null>('native_restore_session', { serverId: serverId ?? undefined })
      .then((answer) => {
        if (mine !== generation.current) return;
        setAccount(answer ?? null);
        setStatus(answer ? 'signedIn' : 'signedOut');
      })
      .catch(() => {
        if (mine === generation.current) setStatus('restoreFailed');
      });
  }, [serverId]);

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

export type ConsentGate = 'checking' | 'failed' | 'accept' | 'open';

const AccountRulesContext = createContext<{ gate: ConsentGate } | null>(null);

export function AccountRulesProvider({ children }: { children: ReactNode }) {
  return <AccountRulesContext.Provider value={{ gate: 'open' }}>{children}</AccountRulesContext.Provider>;
}

export function useAccountRules() {
  const value = useContext(AccountRulesContext);
  if (!value) throw new Error('useAccountRules must be used within AccountRulesProvider');
  return value;
}

export interface PolicyValue {
  policy: { roles?: string[]; [field: string]: unknown } | null;
  refreshPolicy: () => void;
}

const PolicyContext = createContext<PolicyValue | null>(null);

export function PolicyProvider({ children }: { children: ReactNode }) {
  return <PolicyContext.Provider value={{ policy: null, refreshPolicy: () => {} }}>{children}</PolicyContext.Provider>;
}

export function usePolicy(): PolicyValue {
  const value = useContext(PolicyContext);
  if (!value) throw new Error('usePolicy must be used within PolicyProvider');
  return value;
}

export type Health = 'checking' | 'online' | 'degraded' | 'unreachable';

export interface ServiceHealthValue {
  health: Health;
  checkedAt: number | null;
  refreshing: boolean;
  supportedChangelist: number | null;
  refresh: () => void;
}

export const HEALTH_POLL_MS = 45_000;
export const HEALTH_MIN_GAP_MS = 30_000;

const OUTSIDE: ServiceHealthValue = {
  health: 'checking',
  checkedAt: null,
  refreshing: false,
  supportedChangelist: null,
  refresh: () => {},
};

const ServiceHealthContext = createContext<ServiceHealthValue>(OUTSIDE);

interface ServerStatusAnswer {
  online?: boolean;
  supportedBuildChangelist?: number | null;
}

// Backend health of the selected server: checked at mount and on a server change, then every
// 45 s and on focus or visibility, each only while visible and 30 s after the last check.
export function ServiceHealthProvider({ children }: { children: ReactNode }) {
  const { serverId } = useServers();
  const [value, setValue] = useState<Omit<ServiceHealthValue, 'refresh'>>(OUTSIDE);
  const running = useRef(false);
  const lastCheck = useRef<number | null>(null);
  const generation = useRef(0);

  const check = useCallback(() => {
    if (running.current) return;
    running.current = true;
    const mine = generation.current;
    setValue((v) => ({ ...v, refreshing: true }));
    invoke<ServerStatusAnswer>('native_get_server_status', { serverId: serverId ?? undefined })
      .then(
        (answer) => ({
          health: (answer?.online ? 'online' : 'degraded') as Health,
          changelist: typeof answer?.supportedBuildChangelist === 'number' ? answer.supportedBuildChangelist : null,
          ok: true,
        }),
        () => ({ health: 'unreachable' as Health, changelist: null, ok: false }),
      )
      .then(({ health, changelist, ok }) => {
        running.current = false;
        if (mine !== generation.current) return;
        const now = Date.now();
        lastCheck.current = now;
        setValue((v) => ({
          health,
          checkedAt: now,
          refreshing: false,
          supportedChangelist: ok ? changelist : v.supportedChangelist,
        }));
      });
  }, [serverId]);

  useEffect(() => {
    generation.current++;
    running.current = false;
    lastCheck.current = null;
    setValue(OUTSIDE);
    check();
    const due = () => {
      if (document.visibilityState === 'hidden') return;
      if (lastCheck.current !== null && Date.now() - lastCheck.current <= HEALTH_MIN_GAP_MS) return;
      check();
    };
    const timer = window.setInterval(due, HEALTH_POLL_MS);
    window.addEventListener('focus', due);
    document.addEventListener('visibilitychange', due);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', due);
      document.removeEventListener('visibilitychange', due);
    };
  }, [check]);

  return <ServiceHealthContext.Provider value={{ ...value, refresh: check }}>{children}</ServiceHealthContext.Provider>;
}

export function useServiceHealth(): ServiceHealthValue {
  return useContext(ServiceHealthContext);
}

export function AccountPage() {
  const { account } = useAuth();
  const { t } = useI18n();
  return <SubPage eyebrow={t('shell.signedIn')} title={account?.displayName || 'Zozeru'} />;
}
