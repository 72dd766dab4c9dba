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

}  // namespace pelmora
