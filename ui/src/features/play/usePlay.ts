// The Play screen's state and actions: the install status, the task (one action at a time), Play
// with its realm host checks, Check status, Locate, Repair, the repair of unofficial game files,
// the runtime check, the launcher's version, and the recent sessions reloaded after Play and after
// the game's exit.

import { useCallback, useEffect, useRef, useState } from 'react';
import { t } from '../../i18n/runtime';
import type { TextKey } from '../../i18n/runtime';
import { appVersion, call, listen } from '../../native';
import { errorText } from '../../native/useCommand';
import type { InstallStatus, LaunchSessionSummary, PlayPolicy } from '../../native/types';
import { userFacingError } from '../../i18n/nativeText';
import type { ServerEntry } from '../servers';
import type { RuntimeCheck } from './homeCards';
import { forgetRuntimeCheck, useRuntimeCheck } from './runtimeCheck';

export type Task =
  | {
      kind:
        | 'idle'
        | 'verifying'
        | 'checkingStatus'
        | 'updatingRuntime'
        | 'locating'
        | 'requestingSession'
        | 'launching'
        | 'running';
    }
  | { kind: 'error'; message: string; repair?: boolean };

// A launch refusal with this start asks for the game files to be verified and repaired.
export const UNOFFICIAL_FILES = 'Co-op is blocked because these game files are not the official ones: ';
const DEACTIVATED = 'Your account is deactivated';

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
  // The account policy read afresh; null when none could be read.
  refreshPolicy?: () => Promise<PlayPolicy | null>;
  // The channel of the policy the account provider holds, when it holds one.
  channel?: string | null;
  // The account is deactivated, or its deletion state is being read: Play does nothing.
  accountHeld?: boolean;
  reloadDeletion?: () => void;
  onOpenLibrary?: () => void;
}

async function readPolicy(): Promise<PlayPolicy | null> {
  return call('native_get_policy', {}).catch(() => null);
}

// A failure's sentence as the screen shows it, or the screen's own sentence when it has none.
function failureText(failure: unknown, fallback: TextKey): string {
  const raw = errorText(failure).trim();
  return raw ? userFacingError(raw) : t(fallback);
}

export interface PlayState {
  status: InstallStatus | null;
  task: Task;
  joinNotice: string | null;
  sessions: LaunchSessionSummary[] | null;
  channel: string | null;
  runtime: RuntimeCheck;
  launcherVersion: string | null;
  play: () => Promise<void>;
  checkStatus: () => Promise<void>;
  locate: () => Promise<void>;
  repair: () => Promise<void>;
  repairFiles: () => Promise<void>;
  installed: () => Promise<void>;
}

// The text a refusal shows on the screen.
export function launchFailureText(raw: string): string {
  if (raw === REALM_HOST_KEY_REQUIRED) return t('home.error.hostKey');
  const text = raw.trim();
  return text ? userFacingError(text) : t('home.error.launch');
}

export function usePlay(deps: PlayDeps): PlayState {
  const [status, setStatus] = useState<InstallStatus | null>(null);
  const [task, setTask] = useState<Task>({ kind: 'idle' });
  const [joinNotice, setJoinNotice] = useState<string | null>(null);
  const [sessions, setSessions] = useState<LaunchSessionSummary[] | null>(null);
  const [reload, setReload] = useState(0);
  const [policy, setPolicy] = useState<PlayPolicy | null>(null);
  const [recheck, setRecheck] = useState(0);
  const [launcherVersion, setLauncherVersion] = useState<string | null>(null);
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

  // The account policy read afresh; its channel is the screen's channel from then on.
  const refreshPolicy = useCallback(async () => {
    const fresh = await (depsRef.current.refreshPolicy ?? readPolicy)();
    if (fresh) ifMounted(setPolicy)(fresh);
    return fresh;
  }, [ifMounted]);

  const invalidate = useCallback(() => {
    forgetRuntimeCheck();
    ifMounted(setRecheck)((n) => n + 1);
  }, [ifMounted]);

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
    appVersion().then(
      (version) => typeof version === 'string' && version && ifMounted(setLauncherVersion)(version),
      () => undefined,
    );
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

  // The channel is known once a policy is: the account provider's, else the one read here.
  useEffect(() => {
    if (!deps.channel) void refreshPolicy();
  }, [deps.channel, refreshPolicy]);
  const channel = deps.channel || policy?.channel || null;
  const located = status?.located === true;
  const runtime = useRuntimeCheck({
    channel,
    located,
    managed: status?.runtimeManaged !== false,
    serverId: status?.serverId || 'official',
    recheck,
  });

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
    const { userId, accountHeld, selected, realmName, ensureHost, trustNewHost } = depsRef.current;
    if (busy.current || (current !== 'idle' && current !== 'error') || !status || !userId || accountHeld) return;
    busy.current = true;
    setJoinNotice(null);
    setTask({ kind: 'requestingSession' });
    try {
      const fresh = await refreshPolicy();
      if (!fresh) {
        ifMounted(setTask)({ kind: 'error', message: t('home.error.policy') });
        return;
      }
      const channel = fresh.channel;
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
        invalidate();
      } catch (failure) {
        const raw = errorText(failure);
        if (raw === REALM_JOIN_REQUESTED) {
          ifMounted(setJoinNotice)(realmName ? t('home.requestSent', { realm: realmName }) : t('home.requestSentHost'));
          ifMounted(setTask)({ kind: 'idle' });
          return;
        }
        if (raw.startsWith(DEACTIVATED)) depsRef.current.reloadDeletion?.();
        ifMounted(setTask)({
          kind: 'error',
          message: launchFailureText(raw),
          repair: raw.startsWith(UNOFFICIAL_FILES),
        });
      }
    } finally {
      busy.current = false;
    }
  }, [status, ifMounted, refreshPolicy, invalidate]);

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
      if (picked.located) picked = await runtimeFollowUp(refreshPolicy).then((fresh) => fresh ?? picked);
      ifMounted(setStatus)(picked);
      ifMounted(setTask)({ kind: 'idle' });
      invalidate();
    } catch (failure) {
      ifMounted(setTask)({ kind: 'error', message: failureText(failure, 'home.error.locate') });
    } finally {
      busy.current = false;
    }
  }, [ifMounted, refreshPolicy, invalidate]);

  const repair = useCallback(async () => {
    const current = taskRef.current.kind;
    if (busy.current || !status?.located || !status.error || (current !== 'idle' && current !== 'error')) return;
    busy.current = true;
    setTask({ kind: 'updatingRuntime' });
    try {
      const fresh = await refreshPolicy();
      if (!fresh) {
        ifMounted(setTask)({ kind: 'error', message: t('home.error.policy') });
        return;
      }
      await call('install_runtime_update', { channel: fresh.channel });
      ifMounted(setStatus)(await call('get_install_status', {}));
      ifMounted(setTask)({ kind: 'idle' });
      invalidate();
    } catch (failure) {
      ifMounted(setTask)({ kind: 'error', message: failureText(failure, 'home.error.repair') });
    } finally {
      busy.current = false;
    }
  }, [status, ifMounted, refreshPolicy, invalidate]);

  // Unofficial game files: verified and repaired on the library page, which shows the progress.
  const repairFiles = useCallback(async () => {
    try {
      await call('game_install_repair');
      depsRef.current.onOpenLibrary?.();
    } catch (failure) {
      ifMounted(setTask)({ kind: 'error', message: failureText(failure, 'home.error.repair') });
    }
  }, [ifMounted]);

  // A finished install: the runtime files of the account's channel follow (a failure is left to
  // Play, which checks them again), then the installation is checked afresh.
  const installed = useCallback(async () => {
    await runtimeFollowUp(refreshPolicy);
    await verify();
    invalidate();
  }, [verify, refreshPolicy, invalidate]);

  return {
    status,
    task,
    joinNotice,
    sessions,
    channel,
    runtime,
    launcherVersion,
    play,
    checkStatus,
    locate,
    repair,
    repairFiles,
    installed,
  };
}

// After the game's folder is known: the runtime files of the account's channel are installed and
// the fresh install status is read. Any failure is left to Play, which checks them again; the
// answer is then null.
async function runtimeFollowUp(refreshPolicy: () => Promise<PlayPolicy | null>): Promise<InstallStatus | null> {
  try {
    const fresh = await refreshPolicy();
    if (!fresh) return null;
    await call('install_runtime_update', { channel: fresh.channel });
    return await call('get_install_status', {});
  } catch {
    return null;
  }
}
