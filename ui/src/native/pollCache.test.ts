import { describe, expect, it } from 'vitest';
import { forgetPolledAnswers, pollKey, pollShared, polledEntry } from './pollCache';

// A call the test settles by hand, counting how often it was started.
function manualCall() {
  const started: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const run = () => new Promise((resolve, reject) => void started.push({ resolve, reject }));
  return { run, started };
}

describe('keyed cache of polled commands', () => {
  const key = pollKey('check_runtime_update', { channel: 'stable' });

  it('keys by command and arguments, shares the call in flight and keeps the answer through a failure', async () => {
    expect(pollKey('a', { x: 1 })).not.toBe(pollKey('a', { x: 2 }));
    expect(pollKey('a', undefined)).toBe(pollKey('a', {}));
    const call = manualCall();
    const first = pollShared(key, call.run);
    const second = pollShared(key, call.run);
    expect(call.started).toHaveLength(1);
    call.started[0].resolve({ v: 1 });
    expect(await Promise.all([first, second])).toEqual([{ v: 1 }, { v: 1 }]);
    const answered = polledEntry(key)!;
    expect(answered).toMatchObject({ answer: { v: 1 }, failure: null });
    expect(answered.answeredAt).toBe(answered.settledAt);

    const failing = pollShared(key, call.run);
    call.started[1].reject('down');
    await expect(failing).rejects.toBe('down');
    expect(polledEntry(key)).toMatchObject({ answer: { v: 1 }, failure: 'down', answeredAt: answered.answeredAt });
  });

  it('forgetting a command asks anew, and the forgotten call still records its answer', async () => {
    const other = pollKey('list_servers', {});
    const call = manualCall();
    const forgotten = pollShared(key, call.run);
    void pollShared(other, call.run);
    forgetPolledAnswers('check_runtime_update');
    const fresh = pollShared(key, call.run);
    expect(call.started).toHaveLength(3);
    call.started[0].resolve('old');
    await forgotten;
    expect(polledEntry(key)?.answer).toBe('old');
    // The fresh call is still the one in flight for the key.
    expect(pollShared(key, call.run)).toBe(fresh);
    call.started[2].resolve('new');
    await fresh;
    expect(polledEntry(key)?.answer).toBe('new');
    forgetPolledAnswers('check_runtime_update');
    expect(polledEntry(key)).toBeUndefined();
    call.started[1].resolve([]);
  });
});
