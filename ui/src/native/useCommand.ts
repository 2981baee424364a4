// The two hooks through which components and providers call the core. Both carry the race guard
// every caller needs: an answer that arrives after its call was superseded (a newer call, changed
// arguments) or after the component unmounted never lands in state and never reaches the caller.
//
//   useCommand(name)            one call at a time on demand: run(args) -> pending/result/error
//   usePolled(name, args, opts) the same command again on an interval, on focus or visibility,
//                               single-flight, with pause and a manual refresh; the answers live
//                               in the keyed cache of ./pollCache, shared by every poller

import { useCallback, useEffect, useRef, useState } from 'react';
import { call } from './index';
import { pollKey, pollShared, polledEntry } from './pollCache';
import type { CommandArgList, CommandArgs, CommandName, CommandResult } from './commands';

// The command's error text: the core rejects with a string.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// How a run ended for its caller: the answer, the error, or dropped (superseded or unmounted).
export type Outcome<R> = { status: 'ok'; value: R } | { status: 'error'; error: string } | { status: 'dropped' };

const DROPPED = { status: 'dropped' } as const;

export interface CommandState<R> {
  pending: boolean;
  result: R | undefined;
  error: string | null;
}

export interface CommandHandle<C extends CommandName> extends CommandState<CommandResult<C>> {
  // Calls the command; a run supersedes any earlier run still in flight.
  run: (...args: CommandArgList<C>) => Promise<Outcome<CommandResult<C>>>;
  // Drops the answer of the run in flight, if any.
  cancel: () => void;
}

export function useCommand<C extends CommandName>(name: C): CommandHandle<C> {
  const [state, setState] = useState<CommandState<CommandResult<C>>>({
    pending: false,
    result: undefined,
    error: null,
  });
  // Each run takes a fresh ticket; only the latest ticket's answer lands, and only while mounted.
  const latest = useRef<object | null>(null);
  const life = useRef({ mounted: false });

  useEffect(() => {
    const mine = { mounted: true };
    life.current = mine;
    return () => {
      mine.mounted = false;
    };
  }, []);

  const run = useCallback(
    (...args: CommandArgList<C>): Promise<Outcome<CommandResult<C>>> => {
      const ticket = {};
      latest.current = ticket;
      const current = () => latest.current === ticket && life.current.mounted;
      setState((s) => (s.pending ? s : { ...s, pending: true }));
      return call(name, ...args).then(
        (value): Outcome<CommandResult<C>> => {
          if (!current()) return DROPPED;
          setState({ pending: false, result: value, error: null });
          return { status: 'ok', value };
        },
        (failure: unknown): Outcome<CommandResult<C>> => {
          if (!current()) return DROPPED;
          const error = errorText(failure);
          setState({ pending: false, result: undefined, error });
          return { status: 'error', error };
        },
      );
    },
    [name],
  );

  const cancel = useCallback(() => {
    latest.current = null;
    setState((s) => (s.pending ? { ...s, pending: false } : s));
  }, []);

  return { ...state, run, cancel };
}

export interface PollOptions<R, T> {
  // Milliseconds between two polls.
  intervalMs: number;
  // While true nothing polls on its own (refresh still does); resuming polls when one is due.
  paused?: boolean;
  // Polls on the interval, focus or visibility skip while the last answer is at most this old.
  minGapMs?: number;
  // Polls on the interval, focus or visibility skip while the document is hidden.
  onlyWhenVisible?: boolean;
  // Also poll when the window gains focus / when the document becomes visible.
  pollOnFocus?: boolean;
  pollOnVisible?: boolean;
  // Maps the answer to the value kept in state.
  select?: (answer: R) => T;
}

export interface PolledState<T> {
  // The value of the latest successful answer; kept through failures, and kept by reference while
  // a new answer carries equal data.
  value: T | undefined;
  // The error of the latest settled poll; null after a success.
  error: string | null;
  // When the latest poll settled (Date.now()), null before the first.
  settledAt: number | null;
  // A poll is in flight.
  pending: boolean;
}

export interface PolledHandle<T> extends PolledState<T> {
  // Polls now unless a poll is in flight, regardless of pause, gap and visibility.
  refresh: () => void;
}

const INITIAL: PolledState<never> = { value: undefined, error: null, settledAt: null, pending: false };

// The state a poller of `key` starts from: the cached answer, else nothing yet.
function cachedState<T>(key: string, select: ((answer: never) => T) | undefined): PolledState<T> {
  const entry = polledEntry(key);
  if (!entry) return INITIAL;
  const value = entry.answer === undefined ? undefined : select ? select(entry.answer as never) : (entry.answer as T);
  const error = entry.failure === null ? null : errorText(entry.failure);
  return { value, error, settledAt: entry.settledAt, pending: false };
}

function sameData(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

// Polls a command at mount and on every change of its name or arguments (which also sets the state
// to the cached answer of the new arguments, or clears it), then on the interval and the chosen
// events. Only one poll of a command and its arguments is in flight at a time, across pollers; a
// cached answer counts as the last poll for the minimum gap.
export function usePolled<C extends CommandName, T = CommandResult<C>>(
  name: C,
  args: CommandArgs<C>,
  options: PollOptions<CommandResult<C>, T>,
): PolledHandle<T> {
  const {
    intervalMs,
    paused = false,
    minGapMs,
    onlyWhenVisible = false,
    pollOnFocus = false,
    pollOnVisible = false,
  } = options;
  const argsKey = JSON.stringify(args ?? {});
  const identity = pollKey(name, args);
  const [state, setState] = useState<PolledState<T>>(() => cachedState(identity, options.select));

  const select = useRef(options.select);
  useEffect(() => {
    select.current = options.select;
  });

  // Each run of the effect is one polling session; its answers land only while it is live.
  const inFlight = useRef<object | null>(null);
  const settledAt = useRef<number | null>(null);
  const polledIdentity = useRef<string | null>(null);
  const pollNow = useRef<() => void>(() => {});

  useEffect(() => {
    const session = { live: true };
    const fresh = polledIdentity.current !== identity;
    if (fresh) {
      const cached = cachedState(identity, select.current);
      if (polledIdentity.current !== null) setState(cached);
      polledIdentity.current = identity;
      settledAt.current = cached.settledAt;
    }
    const callArgs = JSON.parse(argsKey) as CommandArgs<C>;

    const settle = (update: (s: PolledState<T>, now: number) => PolledState<T>) => {
      if (!session.live) return;
      const now = Date.now();
      inFlight.current = null;
      settledAt.current = now;
      setState((s) => update(s, now));
    };
    const poll = () => {
      if (!session.live || inFlight.current === session) return;
      inFlight.current = session;
      setState((s) => (s.pending ? s : { ...s, pending: true }));
      pollShared(identity, () =>
        (call as (cmd: C, args: CommandArgs<C>) => Promise<CommandResult<C>>)(name, callArgs),
      ).then(
        (answer) => {
          const mapped = select.current ? select.current(answer) : (answer as unknown as T);
          settle((s, now) => ({
            value: sameData(s.value, mapped) ? s.value : mapped,
            error: null,
            settledAt: now,
            pending: false,
          }));
        },
        (failure: unknown) => {
          settle((s, now) => ({ ...s, error: errorText(failure), settledAt: now, pending: false }));
        },
      );
    };
    const due = () => {
      if (onlyWhenVisible && document.visibilityState === 'hidden') return;
      if (minGapMs !== undefined && settledAt.current !== null && Date.now() - settledAt.current <= minGapMs) return;
      poll();
    };
    pollNow.current = poll;
    const stop = () => {
      session.live = false;
    };
    if (paused) return stop;

    if (settledAt.current === null) poll();
    else due();
    const timer = window.setInterval(due, intervalMs);
    const onVisibility = () => due();
    if (pollOnFocus) window.addEventListener('focus', due);
    if (pollOnVisible) document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      window.clearInterval(timer);
      window.removeEventListener('focus', due);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [name, argsKey, identity, intervalMs, paused, minGapMs, onlyWhenVisible, pollOnFocus, pollOnVisible]);

  const refresh = useCallback(() => pollNow.current(), []);
  return { ...state, refresh };
}
