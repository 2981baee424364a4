// The server list for the whole UI: the rows the last server command answered, the selected server,
// whether its local-server warning still waits, the official server's availability, and the
// local-server warning dialog, which opens by itself once per start for a selected local server
// whose warning is not accepted.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { call } from '../../native';
import { usePolled } from '../../native/useCommand';
import { LocalWarningDialog } from './LocalWarning';
import type { NativeOfficialPlay, ServerEntry, ServerListRow } from './types';

export interface ServersValue {
  ready: boolean;
  servers: ServerListRow[];
  selected: ServerEntry | null;
  serverId: string | null;
  needsAck: boolean;
  officialNetwork: boolean;
  officialPlay: NativeOfficialPlay | null;
  // Replaces the list with one a server command answered.
  sync: (list: ServerListRow[]) => void;
  // Selects a server and syncs the answer; a refusal is thrown to the caller.
  select: (serverId: string) => Promise<void>;
  openWarning: (serverId: string) => void;
}

const OFFICIAL_PLAY_INTERVAL_MS = 60_000;

const ServersContext = createContext<ServersValue | null>(null);

// The official server counts as unavailable only when its availability is known to be off.
export function officialUnavailable(officialPlay: NativeOfficialPlay | null): boolean {
  return officialPlay !== null && officialPlay.available === false;
}

// `value` fixes the state instead (for screens tested without the server list).
export function ServersProvider({ children, value }: { children: ReactNode; value?: Partial<ServersValue> }) {
  return value ? <FixedServers value={value}>{children}</FixedServers> : <LiveServers>{children}</LiveServers>;
}

// A fixed state stands for a list that has been read; a test of the wait passes ready: false.
const FIXED: ServersValue = {
  ready: true,
  servers: [],
  selected: null,
  serverId: null,
  needsAck: false,
  officialNetwork: true,
  officialPlay: null,
  sync: () => {},
  select: async () => {},
  openWarning: () => {},
};

function FixedServers({ children, value }: { children: ReactNode; value: Partial<ServersValue> }) {
  const merged = useMemo(() => ({ ...FIXED, ...value }), [value]);
  return <ServersContext.Provider value={merged}>{children}</ServersContext.Provider>;
}

function LiveServers({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  const [servers, setServers] = useState<ServerListRow[]>([]);
  const [warningId, setWarningId] = useState<string | null>(null);
  const shownWarnings = useRef(new Set<string>());

  useEffect(() => {
    let live = true;
    call('list_servers').then(
      (list) => {
        if (!live) return;
        setServers(list);
        setReady(true);
      },
      () => {
        if (live) setReady(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const official = usePolled('native_official_play', {}, { intervalMs: OFFICIAL_PLAY_INTERVAL_MS });
  const officialPlay = official.error === null ? (official.value ?? null) : null;

  const selected = servers.find((row) => row.selected) ?? null;
  const needsAck = selected?.kind === 'local' && !selected.acknowledged;

  useEffect(() => {
    if (!needsAck || !selected || shownWarnings.current.has(selected.id)) return;
    shownWarnings.current.add(selected.id);
    setWarningId(selected.id);
  }, [needsAck, selected]);

  const sync = useCallback((list: ServerListRow[]) => setServers(list), []);
  const select = useCallback(async (serverId: string) => {
    setServers(await call('select_server', { serverId }));
  }, []);
  const openWarning = useCallback((serverId: string) => setWarningId(serverId), []);

  const value = useMemo<ServersValue>(
    () => ({
      ready,
      servers,
      selected,
      serverId: selected?.id ?? null,
      needsAck,
      officialNetwork: !selected || selected.kind !== 'local',
      officialPlay,
      sync,
      select,
      openWarning,
    }),
    [ready, servers, selected, needsAck, officialPlay, sync, select, openWarning],
  );

  const warningRow = servers.find((row) => row.id === warningId && row.kind === 'local') ?? null;
  return (
    <ServersContext.Provider value={value}>
      {children}
      {warningRow && (
        <LocalWarningDialog
          key={warningRow.id}
          row={warningRow}
          onAcknowledged={(list) => {
            setServers(list);
            setWarningId(null);
          }}
          onClose={() => setWarningId(null)}
        />
      )}
    </ServersContext.Provider>
  );
}

export function useServers(): ServersValue {
  const value = useContext(ServersContext);
  if (!value) throw new Error('useServers must be used within ServersProvider');
  return value;
}
