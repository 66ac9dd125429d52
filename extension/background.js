// One native-messaging port per page document: Chromium and Firefox start one host process
// per port, so the stored texts, lists and settings of one page are never another's, and
// the host ends when the page goes. Every request carries the origin that the browser
// reports for the document, never a value from the page.
"use strict";

const HOST_NAME = "rarazir2";
const HOST_ENDED = "host ended";

function originOf(sender) {
  if (sender.origin) return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch (error) {
    return "null";
  }
}

function servePage(page) {
  const origin = originOf(page.sender);
  let host = null;
  // Ids of the calls sent to the host, oldest first: the host answers in order.
  let waiting = [];

  function answerAll(error) {
    waiting.forEach((id) => page.postMessage({ id, error }));
    waiting = [];
  }

  function connectHost() {
    host = chrome.runtime.connectNative(HOST_NAME);
    host.onMessage.addListener((answer) => {
      const id = waiting.shift();
      if (id === undefined) return;
      const reply = { id };
      if ("result" in answer) reply.result = answer.result;
      if ("error" in answer) reply.error = answer.error;
      page.postMessage(reply);
    });
    // A host that died fails its calls in flight; the next call starts a new one.
    host.onDisconnect.addListener(() => {
      void chrome.runtime.lastError;
      host = null;
      answerAll(HOST_ENDED);
    });
  }

  page.onMessage.addListener((request) => {
    if (!request || typeof request.id !== "number") return;
    if (!host) connectHost();
    waiting.push(request.id);
    try {
      host.postMessage({ id: request.id, origin, method: String(request.method),
                         args: Array.isArray(request.args) ? request.args : [] });
    } catch (error) {
      host = null;
      answerAll(HOST_ENDED);
    }
  });
  page.onDisconnect.addListener(() => {
    if (host) host.disconnect();
    host = null;
  });
}

chrome.runtime.onConnect.addListener((page) => {
  if (page.name === "rarazir2-page" && page.sender) servePage(page);
});
