// The page side of the invoke bridge, injected at document start into the
// top frame of the app's own pages only. The window's token lives in this
// closure and nowhere a page can read it; frames of other origins get no
// script and cannot call native commands.
#pragma once

namespace zem::platform::linux_host {

// @TOKEN@ and @LABEL@ are replaced with JSON strings.
inline constexpr char kBridgeScript[] = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__ZEMORA_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.zemoraInvoke) return;
  var channel = handlers.zemoraInvoke;
  var post = channel.postMessage.bind(channel);
  var token = @TOKEN@;
  var label = @LABEL@;
  var listeners = new Map();
  var nextId = 1;
  function settle(text) {
    var answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  function invoke(cmd, args) {
    var payload = JSON.stringify({ token: token, cmd: String(cmd), args: args === undefined ? {} : args });
    return post(payload).then(settle);
  }
  function invokeBytes(cmd, bytes, headers) {
    var h = Object.assign({}, headers || {}, { "Zemora-Invoke-Token": token });
    return fetch("zemora-ipc://localhost/" + encodeURIComponent(String(cmd)), {
      method: "POST", body: bytes, headers: h
    }).then(function (res) {
      return res.text().then(function (text) {
        var value = JSON.parse(text);
        if (res.ok) return value;
        throw value;
      });
    });
  }
  function listen(event, callback) {
    var id = nextId++;
    listeners.set(id, { event: String(event), callback: callback });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      function () { return id; },
      function (error) { listeners.delete(id); throw error; });
  }
  function unlisten(event, id) {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  }
  function deliver(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try { entry.callback({ event: event, payload: payload }); } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
  // Links that open a new window and name a web, e-mail or telephone
  // address go to the system's handler instead of a new web view.
  document.addEventListener("click", function (event) {
    var el = event.target;
    while (el && !(el.tagName === "A" && el.href)) el = el.parentElement;
    if (!el || el.target !== "_blank" || !/^(https?:\/\/|mailto:|tel:)/i.test(el.href)) return;
    event.preventDefault();
    invoke("plugin:shell|open", { path: el.href }).catch(function () {});
  }, true);
  // The addresses the user set for the services the app reaches.
  if (!window.__ZEMORA_CONFIG__) {
    Object.defineProperty(window, "__ZEMORA_CONFIG__", {
      value: Object.freeze(@CONFIG@), writable: false, configurable: false, enumerable: false
    });
  }
  Object.defineProperty(window, "__ZEMORA_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, invokeBytes: invokeBytes, listen: listen,
                           unlisten: unlisten, label: label, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

}  // namespace zem::platform::linux_host
