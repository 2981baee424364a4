// The one cache of polled commands, keyed by command and arguments: the latest answer (or failure)
// of each key with the time it settled, and the call in flight for each key. Every poller of a key
// shares them, so a screen mounted later, or a second provider of the same command, starts from
// the latest answer and joins the call in flight instead of sending another.

export interface PolledEntry {
  // The latest successful answer; kept through failures (undefined before the first).
  answer: unknown;
  // The latest failure, null after a success.
  failure: unknown;
  settledAt: number;
  // When the latest successful answer arrived, null before the first.
  answeredAt: number | null;
}

const entries = new Map<string, PolledEntry>();
const running = new Map<string, Promise<unknown>>();

export function pollKey(name: string, args: unknown): string {
  return `${name}\u0000${JSON.stringify(args ?? {})}`;
}

export function polledEntry(key: string): PolledEntry | undefined {
  return entries.get(key);
}

// Runs the key's call unless one is in flight, and records how it settles.
export function pollShared<R>(key: string, run: () => Promise<R>): Promise<R> {
  const current = running.get(key);
  if (current) return current as Promise<R>;
  const started = run().then(
    (answer) => {
      if (running.get(key) === started) running.delete(key);
      const now = Date.now();
      entries.set(key, { answer, failure: null, settledAt: now, answeredAt: now });
      return answer;
    },
    (failure: unknown) => {
      if (running.get(key) === started) running.delete(key);
      const kept = entries.get(key);
      entries.set(key, { answer: kept?.answer, failure, settledAt: Date.now(), answeredAt: kept?.answeredAt ?? null });
      throw failure;
    },
  );
  running.set(key, started);
  return started;
}

// Forgets the answers and calls in flight of one command (its next poll asks anew), or of every
// command (a test starts from an empty cache). A forgotten call still records its answer when it
// settles.
export function forgetPolledAnswers(name?: string): void {
  if (name === undefined) {
    entries.clear();
    running.clear();
    return;
  }
  const prefix = `${name}\u0000`;
  for (const map of [entries, running]) for (const key of map.keys()) if (key.startsWith(prefix)) map.delete(key);
}
