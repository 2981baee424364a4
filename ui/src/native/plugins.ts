// Operations of the shell's own plugins (window, process, web view, app, opener). They are not
// commands of the core and so not in its contract; this list types them the same way.

// A launcher update the self-update plugin found: its handle for download and install.
export interface LauncherUpdateInfo {
  rid: number;
  version: string;
  body?: string | null;
}

export interface PluginOps {
  'plugin:window|minimize': { args: { label: string }; answer: null };
  'plugin:window|toggle_maximize': { args: { label: string }; answer: null };
  'plugin:window|is_maximized': { args: { label: string }; answer: boolean };
  'plugin:window|close': { args: { label: string }; answer: null };
  'plugin:window|start_dragging': { args: { label: string }; answer: null };
  'plugin:window|internal_toggle_maximize': { args: { label: string }; answer: null };
  'plugin:process|exit': { args: { code: number }; answer: null };
  'plugin:process|restart': { args: Record<string, never>; answer: null };
  'plugin:updater|check': { args: { timeout: number }; answer: LauncherUpdateInfo | null };
  'plugin:updater|download': { args: { rid: number }; answer: null };
  'plugin:updater|install': { args: { rid: number }; answer: null };
  'plugin:webview|set_webview_zoom': { args: { value: number }; answer: null };
  'plugin:app|version': { args: Record<string, never>; answer: string };
  'plugin:opener|open_url': { args: { url: string }; answer: null };
}

export type PluginOp = keyof PluginOps;
