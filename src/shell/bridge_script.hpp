#pragma once
// The bridge the page reaches the backend through, injected at document start into the main frame.
namespace pelmora {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__PELMORA__) return;
  const channel = window.webkit.messageHandlers.pelmora;
  // Messages travel as JSON text: the backend sees members in the order the page wrote them.
  const post = (message) => channel.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer.ok;
  });
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      return post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      set.add(handler);
      return () => bridge.unlisten(event, handler);
    },
    unlisten(event, handler) {
      const set = listeners.get(event);
      if (set) set.delete(handler);
    },
    showWindow(label) { return post({ kind: 'shell', op: 'show', label: String(label) }); },
    log(level, message, location) {
      return post({ kind: 'shell', op: 'log', level: String(level), message: String(message),
                    location: location === undefined || location === null ? null : String(location) });
    },
    openDialog(options) { return post({ kind: 'shell', op: 'open-dialog', options: options || {} }); },
    saveDialog(options) { return post({ kind: 'shell', op: 'save-dialog', options: options || {} }); },
    __emit(name, payloadText) {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      const payload = JSON.parse(payloadText);
      for (const handler of [...set]) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__PELMORA__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";

// Added only when start-up is traced: the page's own phases, and the first frame painted once the window shows.
inline constexpr const char* kStartupTraceScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.pelmora;
  const trace = (phase) => {
    try { channel.postMessage(JSON.stringify({ kind: 'shell', op: 'trace', phase: String(phase) })); } catch (e) {}
  };
  Object.defineProperty(window, '__PELMORA_TRACE__', { value: trace, writable: false, configurable: false });
  const painted = () => requestAnimationFrame(() => setTimeout(() => trace('first-paint'), 0));
  if (document.visibilityState === 'visible') painted();
  else document.addEventListener('visibilitychange', function once() {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', once);
    painted();
  });
})();)JS";

}  // namespace pelmora
