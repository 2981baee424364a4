// The runtime check of the Play screen: whether the selected server's runtime files match the
// channel's signed release. One answer is kept for the life of the web page (not per visit of the
// screen) and reused for two minutes for the same channel and server.

import { useEffect, useState } from 'react';
import { call } from '../../native';
import type { RuntimeUpdateStatus } from '../../native/types';
import type { RuntimeCheck } from './homeCards';

export const RUNTIME_CHECK_CACHE_MS = 120_000;

interface CacheEntry {
  channel: string;
  serverId: string;
  time: number;
  status: RuntimeUpdateStatus;
}
let cache: CacheEntry | null = null;

// Empties the cache; the next check asks the native side again.
export function forgetRuntimeCheck(): void {
  cache = null;
}

export interface RuntimeCheckInputs {
  channel: string | null;
  located: boolean;
  managed: boolean;
  serverId: string;
  recheck: number;
}

export function useRuntimeCheck({ channel, located, managed, serverId, recheck }: RuntimeCheckInputs): RuntimeCheck {
  const [check, setCheck] = useState<RuntimeCheck>({ kind: 'idle' });
  useEffect(() => {
    if (!channel || !located || !managed) {
      setCheck({ kind: 'idle' });
      return;
    }
    const kept = cache;
    if (
      kept &&
      kept.channel === channel &&
      kept.serverId === serverId &&
      Date.now() - kept.time < RUNTIME_CHECK_CACHE_MS
    ) {
      setCheck({ kind: 'known', status: kept.status });
      return;
    }
    let current = true;
    setCheck({ kind: 'checking' });
    call('check_runtime_update', { channel }).then(
      (status) => {
        // A late answer still fills the cache; only the current inputs change the check.
        cache = { channel, serverId, time: Date.now(), status };
        if (current) setCheck({ kind: 'known', status });
      },
      () => {
        if (current) setCheck({ kind: 'unavailable' });
      },
    );
    return () => {
      current = false;
    };
  }, [channel, located, managed, serverId, recheck]);
  return check;
}
