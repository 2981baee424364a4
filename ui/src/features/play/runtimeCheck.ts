// The runtime check of the Play screen: whether the selected server's runtime files match the
// channel's signed release. Answers live in the keyed cache of polled commands for the life of the
// web page (not per visit of the screen), one per channel and server (the core answers for the
// selected server), and are reused for two minutes.

import { useEffect, useState } from 'react';
import { call } from '../../native';
import { forgetPolledAnswers, pollKey, pollShared, polledEntry } from '../../native/pollCache';
import type { RuntimeUpdateStatus } from '../../native/types';
import type { RuntimeCheck } from './homeCards';

export const RUNTIME_CHECK_CACHE_MS = 120_000;

// Forgets the answers; the next check asks the native side again.
export function forgetRuntimeCheck(): void {
  forgetPolledAnswers('check_runtime_update');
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
    const key = pollKey('check_runtime_update', { channel, serverId });
    const kept = polledEntry(key);
    if (kept?.answeredAt != null && Date.now() - kept.answeredAt < RUNTIME_CHECK_CACHE_MS) {
      setCheck({ kind: 'known', status: kept.answer as RuntimeUpdateStatus });
      return;
    }
    let current = true;
    setCheck({ kind: 'checking' });
    // A late answer still fills the cache; only the current inputs change the check.
    pollShared(key, () => call('check_runtime_update', { channel })).then(
      (status) => {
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
