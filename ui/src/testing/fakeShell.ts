// A fake of the shell's bridge for tests: answers commands from a table (a value, a function of
// the arguments, or a rejection), records every call and lets a test fire native events.

import type { ShellIpc } from '../native';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  remove(): void;
}

export class Rejection {
  constructor(readonly message: string) {}
}

export function installFakeShell(answers: Record<string, Answer>): FakeShell {
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  const calls: FakeShell['calls'] = [];
  const bridge: ShellIpc = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
      const answer = answers[cmd];
      const value = typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
      if (value instanceof Rejection) return Promise.reject(value.message);
      return Promise.resolve(value);
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  };
  window.__QUELLMARK_IPC__ = bridge;
  return {
    calls,
    emit(event, payload) {
      for (const entry of [...listeners.values()]) if (entry.event === event) entry.handler(payload);
    },
    listenerCount: (event) => [...listeners.values()].filter((entry) => entry.event === event).length,
    remove() {
      delete window.__QUELLMARK_IPC__;
    },
  };
}
