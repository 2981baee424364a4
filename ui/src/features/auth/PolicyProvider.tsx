// The signed-in account's policy (channel and roles), shared by the pages that need it. It is
// keyed by "<serverId>:<userId>": a new key starts a new generation, and an answer that belongs
// to an older generation is never shown.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { call } from '../../native';
import type { PlayPolicy } from '../../native/types';
import { useAuth } from './AuthProvider';

export interface PolicyValue {
  policy: PlayPolicy | null;
  refreshPolicy: () => Promise<PlayPolicy | null>;
}

const PolicyContext = createContext<PolicyValue | null>(null);

// `value` stands in for the account's policy where a test gives it.
export function PolicyProvider({ children, value }: { children: ReactNode; value?: PolicyValue }) {
  if (value) return <PolicyContext.Provider value={value}>{children}</PolicyContext.Provider>;
  return <AccountPolicyProvider>{children}</AccountPolicyProvider>;
}

function AccountPolicyProvider({ children }: { children: ReactNode }) {
  const { status, serverId, account } = useAuth();
  const signedIn = status === 'signedIn';
  const policyKey = signedIn && account?.userId ? `${serverId ?? ''}:${account.userId}` : null;
  const generation = useRef(0);
  const keyRef = useRef<string | null>(null);
  if (keyRef.current !== policyKey) {
    keyRef.current = policyKey;
    generation.current += 1;
  }
  const inFlight = useRef<{ generation: number; request: Promise<PlayPolicy | null> } | null>(null);
  const alive = useRef(true);
  const [stored, setStored] = useState<{ generation: number; policy: PlayPolicy } | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refreshPolicy = useCallback((): Promise<PlayPolicy | null> => {
    if (keyRef.current === null) return Promise.resolve(null);
    const current = generation.current;
    if (inFlight.current?.generation === current) return inFlight.current.request;
    const request = call('native_get_policy', { serverId: serverId ?? undefined })
      .then((policy) => {
        if (!alive.current || generation.current !== current) return null;
        setStored({ generation: current, policy });
        return policy;
      })
      .catch(() => null)
      .finally(() => {
        if (inFlight.current?.request === request) inFlight.current = null;
      });
    inFlight.current = { generation: current, request };
    return request;
  }, [serverId]);

  useEffect(() => {
    if (signedIn) void refreshPolicy();
    else setStored(null);
  }, [signedIn, policyKey, refreshPolicy]);

  const policy = policyKey !== null && stored?.generation === generation.current ? stored.policy : null;
  return <PolicyContext.Provider value={{ policy, refreshPolicy }}>{children}</PolicyContext.Provider>;
}

export function usePolicy(): PolicyValue {
  const value = useContext(PolicyContext);
  if (!value) throw new Error('usePolicy must be used within PolicyProvider');
  return value;
}
