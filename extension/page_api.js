// The page's window.rarazir2: the nineteen methods of the rarazir2 plug-in, each returning a
// Promise of what the plug-in's method returns (a string, or undefined), rejected with an
// Error where the plug-in's call throws. Runs in the page's own world; it talks to the
// extension's relay (relay.js) only through a private MessageChannel, so nothing of the
// page but this one object is touched and the page sees none of the traffic.
(() => {
  "use strict";

  const METHODS = [
    "showVersion", "clear", "getLocation", "getLastError", "makeSign", "makeSignHash",
    "login", "setParam", "changePin", "getNonstandardChars", "addStrForSign", "signStored",
    "signStoredHash", "getSignature", "getNonstandardStored", "getVersion", "getDeviceType",
    "setDeviceType", "getCertificateBase64",
  ];
  // The window messages by which the relay hands over the channel's port.
  const PORT_MESSAGE = "rarazir2:port";
  const READY_MESSAGE = "rarazir2:page-ready";

  let relay = null;
  const unsent = [];
  const pending = new Map();
  let nextId = 1;

  // JSON cannot carry every value a page may pass; the host maps these as a plug-in's
  // browser would: non-finite numbers as doubles, anything else as no usable value.
  function encodeArgument(value) {
    switch (typeof value) {
      case "string":
      case "boolean":
        return value;
      case "number":
        return Number.isFinite(value) ? value : { number: String(value) };
      default:
        return value === null ? null : {};
    }
  }

  function send(request) {
    if (relay) relay.postMessage(request);
    else unsent.push(request);
  }

  function onAnswer(event) {
    const answer = event.data;
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (typeof answer.error === "string") call.reject(new Error("rarazir2: " + answer.error));
    else call.resolve(typeof answer.result === "string" ? answer.result : undefined);
  }

  // Only the relay of this very document may hand over the port: a message from another
  // frame has another source. Every handover is kept from the page's own listeners.
  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || event.data.type !== PORT_MESSAGE) return;
    event.stopImmediatePropagation();
    const port = event.ports && event.ports[0];
    if (!port) return;
    if (relay) {
      port.close();
      return;
    }
    relay = port;
    relay.onmessage = onAnswer;
    unsent.splice(0).forEach((request) => relay.postMessage(request));
  }, true);

  function call(method, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      send({ id, method, args: Array.from(args, encodeArgument) });
    });
  }

  const api = {};
  for (const name of METHODS) {
    // A named function, so the page sees rarazir2.makeSign.name === "makeSign".
    api[name] = { [name](...args) { return call(name, args); } }[name];
  }
  Object.defineProperty(window, "rarazir2", {
    value: Object.freeze(api), enumerable: false, configurable: false, writable: false,
  });

  // The relay may have started before this script: ask it for the port again.
  window.postMessage({ type: READY_MESSAGE }, "*");
})();
