// Relays the page's calls (page_api.js) to the extension's background, which adds the
// origin the browser reports for this document and talks to the host. One connection to
// the background per document, opened at the first call, so a page that never calls
// starts no host.
(() => {
  "use strict";

  const PORT_MESSAGE = "rarazir2:port";
  const READY_MESSAGE = "rarazir2:page-ready";
  const HOST_ENDED = "host ended";

  let background = null;
  const pagePorts = [];
  // Calls sent and not yet answered: a page must never wait for an answer that cannot come.
  const unanswered = new Set();

  function toPage(answer) {
    unanswered.delete(answer.id);
    pagePorts.forEach((port) => port.postMessage(answer));
  }

  function failUnanswered() {
    Array.from(unanswered).forEach((id) => toPage({ id, error: HOST_ENDED }));
  }

  function connectBackground() {
    background = chrome.runtime.connect({ name: "rarazir2-page" });
    background.onMessage.addListener(toPage);
    // The background went away (the extension was reloaded or stopped).
    background.onDisconnect.addListener(() => {
      background = null;
      failUnanswered();
    });
  }

  function forward(event) {
    const request = event.data;
    if (!request || typeof request.id !== "number") return;
    if (!background) connectBackground();
    unanswered.add(request.id);
    try {
      background.postMessage(request);
    } catch (error) {
      background = null;
      failUnanswered();
    }
  }

  function handOver() {
    const channel = new MessageChannel();
    channel.port1.onmessage = forward;
    pagePorts.push(channel.port1);
    window.postMessage({ type: PORT_MESSAGE }, "*", [channel.port2]);
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window || !event.data || event.data.type !== READY_MESSAGE) return;
    event.stopImmediatePropagation();
    handOver();
  }, true);
  handOver();
})();
