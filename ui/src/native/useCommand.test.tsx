import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, Rejection, type FakeShell } from '../testing/fakeShell';
import { useCommand, usePolled, type Outcome, type PollOptions } from './useCommand';

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  shell?.remove();
  vi.useRealTimers();
});

// An answer (or a rejection) that arrives after `ms` of fake time.
const later = (ms: number, value: unknown) =>
  new Promise((resolve, reject) =>
    setTimeout(() => (value instanceof Rejection ? reject(value.message) : resolve(value)), ms),
  );
const settle = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

describe('useCommand', () => {
  // Each run answers with its serverId after the given delay; a serverId starting "bad" rejects.
  function setup() {
    shell = installFakeShell({
      native_restore_session: (args: Record<string, unknown>) => {
        const id = String(args.serverId);
        const [name, ms] = id.split('@');
        return later(Number(ms), name.startsWith('bad') ? new Rejection(`no ${name}`) : { id: name });
      },
    });
    return renderHook(() => useCommand('native_restore_session'));
  }

  it.each([
    ['the later run answers first', ['a@300', 'b@100'], { id: 'b' }, null, ['dropped', 'ok']],
    ['the earlier run answers first', ['a@100', 'b@300'], { id: 'b' }, null, ['dropped', 'ok']],
    ['a superseded failure', ['bad@300', 'b@100'], { id: 'b' }, null, ['dropped', 'ok']],
    ['a failure supersedes an answer', ['a@300', 'bad@100'], undefined, 'no bad', ['dropped', 'error']],
    ['a single run', ['a@50'], { id: 'a' }, null, ['ok']],
  ])('only the latest run lands: %s', async (_name, runs, result, error, statuses) => {
    const hook = setup();
    const outcomes: Promise<Outcome<unknown>>[] = [];
    act(() => {
      for (const serverId of runs) outcomes.push(hook.result.current.run({ serverId }));
    });
    expect(hook.result.current.pending).toBe(true);
    await settle(1000);
    expect((await Promise.all(outcomes)).map((o) => o.status)).toEqual(statuses);
    expect(hook.result.current).toMatchObject({ pending: false, result, error });
  });

  it('drops the answer of a run whose component unmounted', async () => {
    const hook = setup();
    let outcome!: Promise<Outcome<unknown>>;
    act(() => {
      outcome = hook.result.current.run({ serverId: 'a@100' });
    });
    hook.unmount();
    await settle(200);
    expect(await outcome).toEqual({ status: 'dropped' });
  });

  it('cancel drops the run in flight and clears pending', async () => {
    const hook = setup();
    let outcome!: Promise<Outcome<unknown>>;
    act(() => {
      outcome = hook.result.current.run({ serverId: 'a@100' });
    });
    act(() => hook.result.current.cancel());
    expect(hook.result.current.pending).toBe(false);
    await settle(200);
    expect(await outcome).toEqual({ status: 'dropped' });
    expect(hook.result.current.result).toBeUndefined();
  });

  it('surfaces an error and clears it with the next answer', async () => {
    const hook = setup();
    act(() => void hook.result.current.run({ serverId: 'bad@10' }));
    await settle(10);
    expect(hook.result.current).toMatchObject({ pending: false, result: undefined, error: 'no bad' });
    act(() => void hook.result.current.run({ serverId: 'c@10' }));
    await settle(10);
    expect(hook.result.current).toMatchObject({ pending: false, result: { id: 'c' }, error: null });
  });
});

describe('usePolled', () => {
  type Opts = PollOptions<unknown, unknown>;
  // Answers `{ n }` counting the calls, after `delay` ms; `fail` makes the next answers rejections.
  function setup(opts: Opts, initial: { serverId?: string } = { serverId: 'a' }, delay = 0) {
    const control = { fail: false, n: 0 };
    shell = installFakeShell({
      native_get_server_status: (args: Record<string, unknown>) => {
        control.n++;
        const value = control.fail ? new Rejection('down') : { n: control.n, server: args.serverId };
        return delay ? later(delay, value) : value;
      },
    });
    const hook = renderHook(({ args, options }) => usePolled('native_get_server_status', args, options), {
      initialProps: { args: initial, options: opts },
    });
    const calls = () => shell.calls.length;
    return { hook, control, calls };
  }

  it.each([
    [
      'interval 1000',
      { intervalMs: 1000 },
      [
        [999, 1],
        [1, 2],
        [1000, 3],
        [2500, 5],
      ],
    ],
    [
      'interval 5000',
      { intervalMs: 5000 },
      [
        [4999, 1],
        [1, 2],
        [10_000, 4],
      ],
    ],
    [
      'paused',
      { intervalMs: 1000, paused: true },
      [
        [0, 0],
        [5000, 0],
      ],
    ],
    [
      'hidden with onlyWhenVisible',
      { intervalMs: 1000, onlyWhenVisible: true, hidden: true },
      [
        [0, 1],
        [5000, 1],
      ],
    ],
    [
      'minimum gap above the interval',
      { intervalMs: 1000, minGapMs: 1500 },
      [
        [1000, 1],
        [1000, 2],
        [2000, 3],
      ],
    ],
  ] as [string, Opts & { hidden?: boolean }, [number, number][]][])(
    'polls at mount and on the interval: %s',
    async (_name, { hidden, ...opts }, steps) => {
      const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(hidden ? 'hidden' : 'visible');
      const { calls } = setup(opts);
      await settle(0);
      for (const [ms, expected] of steps) {
        await settle(ms);
        expect(calls()).toBe(expected);
      }
      visibility.mockRestore();
    },
  );

  it('keeps one poll in flight when answers are slower than the interval', async () => {
    const { hook, calls } = setup({ intervalMs: 100 }, { serverId: 'a' }, 250);
    await settle(240);
    expect(calls()).toBe(1);
    expect(hook.result.current.pending).toBe(true);
    await settle(10);
    expect(hook.result.current).toMatchObject({ value: { n: 1 }, pending: false });
    await settle(50);
    expect(calls()).toBe(2);
  });

  it('stops polling and listening at unmount, with an answer in flight', async () => {
    const { hook, calls } = setup({ intervalMs: 100, pollOnFocus: true }, { serverId: 'a' }, 50);
    hook.unmount();
    await settle(1000);
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(calls()).toBe(1);
  });

  it('drops the late answer of superseded arguments and starts afresh', async () => {
    const { hook } = setup({ intervalMs: 10_000 }, { serverId: 'a' }, 100);
    await settle(50);
    hook.rerender({ args: { serverId: 'b' }, options: { intervalMs: 10_000 } });
    await settle(60);
    expect(hook.result.current).toMatchObject({ value: undefined, settledAt: null, pending: true });
    await settle(50);
    expect(hook.result.current).toMatchObject({ value: { n: 2, server: 'b' }, pending: false });
  });

  it('surfaces an error, keeps the last value and clears the error on the next answer', async () => {
    const { hook, control } = setup({ intervalMs: 1000 });
    await settle(0);
    const first = hook.result.current.value;
    expect(first).toEqual({ n: 1, server: 'a' });
    control.fail = true;
    await settle(1000);
    expect(hook.result.current).toMatchObject({ value: first, error: 'down', pending: false });
    expect(hook.result.current.settledAt).toBe(Date.now());
    control.fail = false;
    await settle(1000);
    expect(hook.result.current).toMatchObject({ value: { n: 3, server: 'a' }, error: null });
  });

  it('keeps the value by reference while the data is equal', async () => {
    const { hook } = setup({ intervalMs: 1000, select: () => ({ same: true }) });
    await settle(0);
    const first = hook.result.current.value;
    await settle(3000);
    expect(hook.result.current.value).toBe(first);
  });

  it.each([
    ['focus, no gap', { intervalMs: 60_000, pollOnFocus: true }, 'focus', 1000, 2],
    ['focus inside the gap', { intervalMs: 60_000, pollOnFocus: true, minGapMs: 30_000 }, 'focus', 1000, 1],
    ['focus after the gap', { intervalMs: 60_000, pollOnFocus: true, minGapMs: 30_000 }, 'focus', 31_000, 2],
    ['focus without pollOnFocus', { intervalMs: 60_000 }, 'focus', 1000, 1],
    ['visible again', { intervalMs: 60_000, pollOnVisible: true }, 'visibilitychange', 1000, 2],
    ['refresh inside the gap', { intervalMs: 60_000, minGapMs: 30_000 }, 'refresh', 1000, 2],
    ['refresh while paused', { intervalMs: 60_000, paused: true }, 'refresh', 1000, 1],
  ] as [string, Opts, string, number, number][])('polls on events: %s', async (_name, opts, event, wait, expected) => {
    const { hook, calls } = setup(opts);
    await settle(wait);
    if (event === 'refresh') act(() => hook.result.current.refresh());
    else if (event === 'focus') act(() => void window.dispatchEvent(new Event('focus')));
    else act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await settle(0);
    expect(calls()).toBe(expected);
  });

  it('a second poller of the same command and arguments joins the poll in flight', async () => {
    const { hook, calls } = setup({ intervalMs: 1000 }, { serverId: 'a' }, 100);
    await settle(50);
    const second = renderHook(() => usePolled('native_get_server_status', { serverId: 'a' }, { intervalMs: 1000 }));
    await settle(0);
    expect(calls()).toBe(1);
    await settle(50);
    expect(second.result.current).toMatchObject({ value: { n: 1, server: 'a' }, pending: false });
    expect(hook.result.current.value).toEqual(second.result.current.value);
  });

  it('a remounted poller shows the last answer at once and waits out the gap', async () => {
    const { hook, calls } = setup({ intervalMs: 60_000, minGapMs: 30_000 });
    await settle(0);
    hook.unmount();
    await settle(1000);
    const again = renderHook(() =>
      usePolled('native_get_server_status', { serverId: 'a' }, { intervalMs: 60_000, minGapMs: 30_000 }),
    );
    expect(again.result.current).toMatchObject({ value: { n: 1, server: 'a' }, pending: false });
    await settle(0);
    expect(calls()).toBe(1);
    // Other arguments have their own entry.
    const other = renderHook(() => usePolled('native_get_server_status', { serverId: 'b' }, { intervalMs: 60_000 }));
    expect(other.result.current.value).toBeUndefined();
    await settle(0);
    expect(calls()).toBe(2);
  });

  it('resumes after a pause when a poll is due', async () => {
    const { hook, calls } = setup({ intervalMs: 1000, minGapMs: 5000 });
    await settle(0);
    hook.rerender({ args: { serverId: 'a' }, options: { intervalMs: 1000, minGapMs: 5000, paused: true } });
    await settle(10_000);
    expect(calls()).toBe(1);
    hook.rerender({ args: { serverId: 'a' }, options: { intervalMs: 1000, minGapMs: 5000 } });
    await settle(0);
    expect(calls()).toBe(2);
    expect(hook.result.current.value).toEqual({ n: 2, server: 'a' });
  });
});
