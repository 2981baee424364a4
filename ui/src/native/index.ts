// The only module that talks to the desktop shell. The shell injects `window.__QUELLMARK_IPC__`
// at document start; outside the shell (a plain browser, tests) it is absent and every call
// rejects, so screens can still render.
//
// Features call the core through `call` (typed by ./commands) or the hooks in ./useCommand; the
// raw `invoke` is for this folder only (the lint config forbids importing it elsewhere).

import type { CommandArgList, CommandName, CommandResult, EventName, EventPayload } from './commands';
import type { PluginOp, PluginOps } from './plugins';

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

// Calls a command of the core, typed by its entry in ./commands.
export function call<C extends CommandName>(cmd: C, ...args: CommandArgList<C>): Promise<CommandResult<C>> {
  return invoke<CommandResult<C>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

// Calls an operation of one of the shell's plugins, typed by ./plugins.
export function callPlugin<P extends PluginOp>(op: P, args: PluginOps[P]['args']): Promise<PluginOps[P]['answer']> {
  return invoke<PluginOps[P]['answer']>(op, args);
}

// Subscribes to a native event, typed by its entry in ./commands; the returned function unsubscribes.
export function listen<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): () => void {
  const bridge = ipc();
  if (!bridge) return () => {};
  const id = bridge.listen(event, handler as (payload: unknown) => void);
  return () => bridge.unlisten(id);
}

// Operations of the shell's own plugins on window "main" and its web view.
const MAIN = { label: 'main' };

export const windowOps = {
  minimize: () => callPlugin('plugin:window|minimize', MAIN),
  toggleMaximize: () => callPlugin('plugin:window|toggle_maximize', MAIN),
  isMaximized: () => callPlugin('plugin:window|is_maximized', MAIN),
  close: () => callPlugin('plugin:window|close', MAIN),
  startDragging: () => callPlugin('plugin:window|start_dragging', MAIN),
  internalToggleMaximize: () => callPlugin('plugin:window|internal_toggle_maximize', MAIN),
  onResized: (handler: (payload: EventPayload<'window://resize'>) => void) => listen('window://resize', handler),
};

export function exitProcess(code = 0): Promise<unknown> {
  return callPlugin('plugin:process|exit', { code });
}

export function setWebviewZoom(value: number): Promise<unknown> {
  return callPlugin('plugin:webview|set_webview_zoom', { value });
}

export function appVersion(): Promise<string> {
  return callPlugin('plugin:app|version', {});
}

export function openUrl(url: string): Promise<unknown> {
  return callPlugin('plugin:opener|open_url', { url });
}

export type { CommandArgs, CommandName, CommandResult, EventName, EventPayload } from './commands';
export type { NativeAccount, ServerStatusAnswer } from './types';
