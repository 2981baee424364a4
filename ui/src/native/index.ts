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

// Operations of the shell's own plugins on window "main" and its web view.
const MAIN = { label: 'main' };

export const windowOps = {
  minimize: () => invoke('plugin:window|minimize', MAIN),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize', MAIN),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', MAIN),
  close: () => invoke('plugin:window|close', MAIN),
  startDragging: () => invoke('plugin:window|start_dragging', MAIN),
  internalToggleMaximize: () => invoke('plugin:window|internal_toggle_maximize', MAIN),
  onResized: (handler: (payload: { maximized?: boolean }) => void) => listen('window://resize', handler),
};

export function exitProcess(code = 0): Promise<unknown> {
  return invoke('plugin:process|exit', { code });
}

export function setWebviewZoom(value: number): Promise<unknown> {
  return invoke('plugin:webview|set_webview_zoom', { value });
}

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function openUrl(url: string): Promise<unknown> {
  return invoke('plugin:opener|open_url', { url });
}
