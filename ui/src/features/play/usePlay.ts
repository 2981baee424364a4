// The Play screen's state and actions: the install status, the task (one action at a time), Play
// with its realm host checks, Check status, Locate, and the recent sessions reloaded after Play and
// after the game's exit.

import { useCallback, useEffect, useRef, useState } from 'react';
import { t } from '../../i18n/runtime';
import { call, listen } from '../../native';
import { errorText } from '../../native/useCommand';
import type { InstallStatus, LaunchSessionSummary } from '../../native/types';
import { translateNativeMessage } from '../auth/nativeText';
import type { ServerEntry } from '../servers';

export type Task =
  | { kind: 'idle' | 'verifying' | 'checkingStatus' | 'locating' | 'requestingSession' | 'launching' | 'running' }
  | { kind: 'error'; message: string };

export const REALM_OWNER_CHANGED = 'REALM_OWNER_CHANGED';
export const REALM_JOIN_REQUESTED = 'REALM_JOIN_REQUESTED';
export const REALM_HOST_KEY_REQUIRED = 'REALM_HOST_KEY_REQUIRED';
export const SESSION_LIMIT = 4;

export interface PlayDeps {
  userId: string | null;
  selected: ServerEntry | null;
  realmName: string | null;
  ensureHost: (row: ServerEntry) => Promise<boolean>;
  trustNewHost: (row: ServerEntry) => Promise<boolean>;
}

export interface PlayState {
  status: InstallStatus | null;
  task: Task;
  joinNotice: string | null;
  sessions: LaunchSessionSummary[] | null;
  play: () => Promise<void>;
  checkStatus: () => Promise<void>;
  locate: () => Promise<void>;
  installed: () => Promise<void>;
}

// The text a refusal shows on the screen.
export function launchFailureText(raw: string): string {
  if (raw === REALM_HOST_KEY_REQUIRED) return t('home.error.hostKey');
  const text = raw.trim();
  return text ? translateNativeMessage(text) : t('home.error.launch');
}

export function usePlay(deps: PlayDeps): PlayState {
  const [status, setStatus] = useState<InstallStatus | null>(null);
  const [task, setTask] = useState<Task>({ kind: 'idle' });
  const [joinNotice, setJoinNotice] = useState<string | null>(null);
  const [sessions, setSessions] = useState<LaunchSessionSummary[] | null>(null);
  const [reload, setReload] = useState(0);
  const busy = useRef(false);
  const mounted = useRef(true);
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const taskRef = useRef(task);
  taskRef.current = task;

  // State changes after the screen was left are dropped.
  const ifMounted = useCallback(<A extends unknown[]>(set: (...args: A) => void) => {
    return (...args: A) => {
      if (mounted.current) set(...args);
    };
  }, []);

  const verify = useCallback(async () => {
    ifMounted(setTask)({ kind: 'verifying' });
    try {
      const [fresh, running] = await Promise.all([
        call('get_install_status', {}),
        call('is_game_running').catch(() => false),
      ]);
      ifMounted(setStatus)(fresh);
      ifMounted(setTask)({ kind: running ? 'running' : 'idle' });
    } catch {
      ifMounted(setTask)({ kind: 'error', message: t('home.error.checkInstall') });
    }
  }, [ifMounted]);

  useEffect(() => {
    mounted.current = true;
    void verify();
    const stop = listen('game-exited', () => {
      if (!mounted.current) return;
      setTask((current) => (current.kind === 'running' ? { kind: 'idle' } : current));
      setReload((n) => n + 1);
      call('get_install_status', {}).then(ifMounted(setStatus), () => undefined);
    });
    return () => {
      mounted.current = false;
      stop();
    };
  }, [verify, ifMounted]);

  useEffect(() => {
    if (!deps.userId) return;
    let current = true;
    call('native_recent_sessions', { accountId: deps.userId, limit: SESSION_LIMIT }).then(
      (list) => current && setSessions(list),
      () => current && setSessions([]),
    );
    return () => {
      current = false;
    };
  }, [deps.userId, reload]);

  const play = useCallback(async () => {
    const current = taskRef.current.kind;
    if (busy.current || (current !== 'idle' && current !== 'error') || !status || !depsRef.current.userId) return;
    busy.current = true;
    const { selected, realmName, ensureHost, trustNewHost } = depsRef.current;
    setJoinNotice(null);
    setTask({ kind: 'requestingSession' });
    try {
      let channel: string;
      try {
        channel = (await call('native_get_policy', {})).channel;
      } catch {
        ifMounted(setTask)({ kind: 'error', message: t('home.error.policy') });
        return;
      }
      if (selected && !(await ensureHost(selected))) {
        ifMounted(setTask)({ kind: 'idle' });
        return;
      }
      ifMounted(setTask)({ kind: 'launching' });
      try {
        try {
          await call('secure_launch', { expectedChannel: channel });
        } catch (first) {
          if (errorText(first) !== REALM_OWNER_CHANGED || !selected) throw first;
          if (!(await trustNewHost(selected))) {
            ifMounted(setTask)({ kind: 'idle' });
            return;
          }
          await call('secure_launch', { expectedChannel: channel });
        }
        ifMounted(setTask)({ kind: 'running' });
        ifMounted(setReload)((n) => n + 1);
      } catch (failure) {
        const raw = errorText(failure);
        if (raw === REALM_JOIN_REQUESTED) {
          ifMounted(setJoinNotice)(realmName ? t('home.requestSent', { realm: realmName }) : t('home.requestSentHost'));
          ifMounted(setTask)({ kind: 'idle' });
          return;
        }
        ifMounted(setTask)({ kind: 'error', message: launchFailureText(raw) });
      }
    } finally {
      busy.current = false;
    }
  }, [status, ifMounted]);

  const checkStatus = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setTask({ kind: 'checkingStatus' });
    try {
      if (await call('is_game_running')) {
        ifMounted(setTask)({ kind: 'running' });
        return;
      }
      ifMounted(setStatus)(await call('get_install_status', {}));
      ifMounted(setTask)({ kind: 'idle' });
      ifMounted(setReload)((n) => n + 1);
    } catch {
      ifMounted(setTask)({ kind: 'running' });
    } finally {
      busy.current = false;
    }
  }, [ifMounted]);

  const locate = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setTask({ kind: 'locating' });
    try {
      let picked = await call('pick_install_path', { title: t('native.install.pickFolderTitle') });
      if (picked.located) picked = await call('get_install_status', {}).catch(() => picked);
      ifMounted(setStatus)(picked);
      ifMounted(setTask)({ kind: 'idle' });
    } catch (failure) {
      const raw = errorText(failure).trim();
      ifMounted(setTask)({ kind: 'error', message: raw ? translateNativeMessage(raw) : t('home.error.locate') });
    } finally {
      busy.current = false;
    }
  }, [ifMounted]);

  // A finished install: the runtime files of the account's channel follow (a failure is left to
  // Play, which checks them again), then the installation is checked afresh.
  const installed = useCallback(async () => {
    try {
      const { channel } = await call('native_get_policy', {});
      await call('install_runtime_update', { channel });
    } catch {
      // Play installs what is missing.
    }
    await verify();
  }, [verify]);

  return { status, task, joinNotice, sessions, play, checkStatus, locate, installed };
}
