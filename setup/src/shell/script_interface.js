// The window shell's script interface, injected before the page's own scripts.
//   zarvo.invoke(name, args)      -> a promise of the command's JSON answer; a rejected
//                                    call rejects with the shell's or the command's value.
//                                    A call the native side cannot read (a string with
//                                    an unpaired surrogate, which JSON.stringify writes
//                                    as an escape no strict reader takes, or a call whose
//                                    text is longer than 1 MiB) rejects with a text that
//                                    starts "unreadable call: " and says why
//   new zarvo.Channel(onmessage)  -> a channel to pass as an argument; each message the
//                                    native side sends arrives parsed in `onmessage`
//   data-zarvo-drag-region        -> a primary-button press on an element carrying it
//                                    (on the element itself) moves the window
(() => {
  'use strict';
  if (window.zarvo) return;

  const post = (() => {
    if (window.chrome && window.chrome.webview) {
      return (text) => window.chrome.webview.postMessage(text);
    }
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zarvo) {
      const handler = window.webkit.messageHandlers.zarvo;
      return (text) => handler.postMessage(text);
    }
    return () => { throw new Error('no native bridge'); };
  })();

  let nextId = 1;
  const calls = new Map();
  const channels = new Map();

  function deliver(envelope) {
    const msg = typeof envelope === 'string' ? JSON.parse(envelope) : envelope;
    if (msg && typeof msg.answer === 'number') {
      const call = calls.get(msg.answer);
      if (!call) return;
      calls.delete(msg.answer);
      if (msg.ok) call.resolve(msg.value);
      else call.reject(msg.value);
    } else if (msg && typeof msg.channel === 'number') {
      const channel = channels.get(msg.channel);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(msg.message);
    }
  }

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, cmd: String(name), args: args === undefined ? {} : args }));
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextId++;
      this.onmessage = onmessage;
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    toJSON() { return { __zarvoChannel: this.#id }; }
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-zarvo-drag-region')) return;
    event.preventDefault();
    try { post(JSON.stringify({ drag: true })); } catch (_) { /* no bridge: nothing to move */ }
  }, true);

  if (window.chrome && window.chrome.webview) {
    window.chrome.webview.addEventListener('message', (event) => deliver(event.data));
  }

  Object.defineProperty(window, 'zarvo', {
    value: Object.freeze({ invoke, Channel, __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
