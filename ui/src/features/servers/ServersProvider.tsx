// Server list state as the frame reads it. The server screens and the list commands join here
// with their own work; until then the provider holds its documented empty state.

import { createContext, useContext, useMemo, type ReactNode } from 'react';
import type { ServerEntry } from './types';

export interface ServersValue {
  ready: boolean;
  servers: ServerEntry[];
  selected: ServerEntry | null;
  serverId: string | null;
  needsAck: boolean;
  officialNetwork: boolean;
  officialPlay: unknown;
  sync: () => Promise<void>;
  select: (serverId: string) => Promise<void>;
  openWarning: (serverId: string) => void;
}

const EMPTY: ServersValue = {
  ready: false,
  servers: [],
  selected: null,
  serverId: null,
  needsAck: false,
  officialNetwork: true,
  officialPlay: null,
  sync: async () => {},
  select: async () => {},
  openWarning: () => {},
};

const ServersContext = createContext<ServersValue | null>(null);

export function ServersProvider({ children, value }: { children: ReactNode; value?: Partial<ServersValue> }) {
  const merged = useMemo(() => ({ ...EMPTY, ...value }), [value]);
  return <ServersContext.Provider value={merged}>{children}</ServersContext.Provider>;
}

export function useServers(): ServersValue {
  const value = useContext(ServersContext);
  if (!value) throw new Error('useServers must be used within ServersProvider');
  return value;
}

export function RealmTrustProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
