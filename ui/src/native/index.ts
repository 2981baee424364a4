// The only module that talks to the desktop shell. The shell injects `window.__QUELLMARK_IPC__`
// at document start; outside the shell (a plain browser, tests) it is absent and every call
// rejects, so screens can still render.

export interface ShellIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __QUELLMARK_IPC__?: ShellIpc;
  }
}

function ipc(): ShellIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUELLMARK_IPC__;
}

export function isInShell(): boolean {
  return ipc() !== undefined;
}

// Calls a native command by name with one object of camelCase arguments. A failure rejects with
// the command's error string.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject('The launcher shell is not available.');
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a native event; the returned function unsubscribes.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const bridge = ipc();
  if (!bridge) return () => {};
  const id = bridge.listen(event, handler as (payload: unknown) => void);
  return () => bridge.unlisten(id);
}
