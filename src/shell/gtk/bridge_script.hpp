// The script injected at document start into window "main": the page's only way to the native
// side. It defines `window.__QUELLMARK_IPC__` with invoke(cmd, args) -> Promise (rejected with
// the error string), listen(event, handler) -> id and unlisten(id). Calls are posted as JSON text
// to the "quellmark" script message handler; the shell settles them and delivers native events
// through the object's non-enumerable __settle and __dispatch functions. Each message carries the
// bridge's key (written over kBridgeKeyMark when the script is injected): only this script, which
// runs in the main frame alone, holds it, so the shell takes no message posted from another
// frame. The functions it needs are taken before any page script runs.
#pragma once

#include <string>
#include <string_view>

namespace ql::shell::gtk {

inline constexpr std::string_view kBridgeKeyMark = "@@BRIDGE_KEY@@";

inline constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__QUELLMARK_IPC__) return;
  const channel = window.webkit.messageHandlers.quellmark;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const key = '@@BRIDGE_KEY@@';
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const ipc = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        pending.set(id, { resolve, reject });
        try {
          post(stringify({
            key, id, cmd: String(cmd), bytes, args: bytes ? null : (args === undefined ? {} : args),
          }));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },
    listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  };
  Object.defineProperty(ipc, '__settle', {
    value(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
  });
  Object.defineProperty(ipc, '__dispatch', {
    value(event, payload) {
      for (const listener of [...listeners.values()]) {
        if (listener.event !== event) continue;
        try { listener.handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
  Object.freeze(ipc);
  Object.defineProperty(window, '__QUELLMARK_IPC__', { value: ipc, writable: false, configurable: false });
})();)js";

// The script with `key` in place.
inline std::string bridge_script(std::string_view key) {
  std::string script(kBridgeScript);
  script.replace(script.find(kBridgeKeyMark), kBridgeKeyMark.size(), key);
  return script;
}

}  // namespace ql::shell::gtk
