// Backend health of the selected server: checked at mount and on a server change, then every
// 45 s and on focus or visibility, each only while visible and 30 s after the last check.

import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { usePolled } from '../../native/useCommand';
import { useServers } from '../servers';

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

export function ServiceHealthProvider({ children }: { children: ReactNode }) {
  const { serverId } = useServers();
  const status = usePolled(
    'native_get_server_status',
    { serverId: serverId ?? undefined },
    {
      intervalMs: HEALTH_POLL_MS,
      minGapMs: HEALTH_MIN_GAP_MS,
      onlyWhenVisible: true,
      pollOnFocus: true,
      pollOnVisible: true,
    },
  );

  const { value: answer, error, settledAt, pending, refresh } = status;
  const value = useMemo<ServiceHealthValue>(() => {
    // The build of the latest successful answer stays through failures.
    const changelist = answer?.supportedBuildChangelist;
    return {
      health: settledAt === null ? 'checking' : error !== null ? 'unreachable' : answer?.online ? 'online' : 'degraded',
      checkedAt: settledAt,
      refreshing: pending,
      supportedChangelist: typeof changelist === 'number' ? changelist : null,
      refresh,
    };
  }, [answer, error, settledAt, pending, refresh]);

  return <ServiceHealthContext.Provider value={value}>{children}</ServiceHealthContext.Provider>;
}

export function useServiceHealth(): ServiceHealthValue {
  return useContext(ServiceHealthContext);
}
