// Follows the install job: the last install overview and the last job snapshot, read from
// game_install_overview and kept current by the "game-install-progress" events. Both also live in
// one module-wide cache, so a panel shown later starts from the latest values.

import { useCallback, useEffect, useRef, useState } from 'react';
import { call, listen } from '../../native';
import type { GameInstallOverview, InstallProgress } from '../../native/types';

export const INSTALL_PROGRESS_EVENT = 'game-install-progress';

function isActiveState(state: InstallProgress['state']): boolean {
  return state === 'running' || state === 'pausing';
}

export function isActiveJob(job: InstallProgress | null | undefined): job is InstallProgress {
  return job != null && isActiveState(job.state);
}

const cache: { overview: GameInstallOverview | null; job: InstallProgress | null } = { overview: null, job: null };

// Forgets the cached overview and job (tests start from an empty cache).
export function resetInstallJobCache() {
  cache.overview = null;
  cache.job = null;
}

export interface InstallJobValue {
  overview: GameInstallOverview | null;
  job: InstallProgress | null;
  refresh: () => Promise<GameInstallOverview | null>;
  track: (snapshot: InstallProgress | null | undefined) => void;
}

// onJobEnd runs with the final snapshot when a job this component saw active ends, and for every
// job that ends done (a finished install reloads the page even if it was never seen running).
export function useInstallJob(onJobEnd?: (job: InstallProgress) => void): InstallJobValue {
  const [overview, setOverview] = useState(cache.overview);
  const [job, setJob] = useState(cache.job);
  const endAction = useRef(onJobEnd);
  useEffect(() => {
    endAction.current = onJobEnd;
  });
  const seen = useRef(cache.job);
  const mounted = useRef(false);
  // Only the latest overview request may land: an older answer never overwrites a newer one.
  const latest = useRef<object | null>(null);

  const adopt = useCallback((snapshot: InstallProgress | null) => {
    cache.job = snapshot;
    seen.current = snapshot;
    if (mounted.current) setJob(snapshot);
  }, []);

  const refresh = useCallback(async (): Promise<GameInstallOverview | null> => {
    const ticket = {};
    latest.current = ticket;
    let answer: GameInstallOverview;
    try {
      answer = await call('game_install_overview');
    } catch {
      return null;
    }
    if (latest.current !== ticket || !mounted.current) return null;
    cache.overview = answer;
    setOverview(answer);
    adopt(answer.job);
    return answer;
  }, [adopt]);

  const track = useCallback(
    (snapshot: InstallProgress | null | undefined) => {
      if (snapshot) adopt(snapshot);
    },
    [adopt],
  );

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const stop = listen(INSTALL_PROGRESS_EVENT, (payload) => {
      const wasActive = isActiveJob(seen.current);
      adopt(payload);
      if (isActiveState(payload.state)) return;
      void refresh();
      if (wasActive || payload.state === 'done') endAction.current?.(payload);
    });
    return () => {
      mounted.current = false;
      stop();
    };
  }, [refresh, adopt]);

  return { overview, job, refresh, track };
}
