'use strict';
// Serves the page folder with the shell's content security policy, launches Debian's
// Chromium through playwright-core and puts a scripted native side behind the shell's own
// script interface: every call the page makes is recorded and answered as the test says.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(ROOT, 'setup', 'ui');
const SCRIPT_INTERFACE = fs.readFileSync(path.join(ROOT, 'setup', 'src', 'shell', 'script_interface.js'), 'utf8');
const DICTIONARIES = {
  en: JSON.parse(fs.readFileSync(path.join(ROOT, 'setup', 'i18n', 'en.json'), 'utf8')),
  ru: JSON.parse(fs.readFileSync(path.join(ROOT, 'setup', 'i18n', 'ru.json'), 'utf8')),
};

const CSP = [
  "default-src 'self'",
  "connect-src 'none'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// A server of the page folder. `holdFonts` keeps every font request waiting until
// `releaseFonts` is called.
async function startServer() {
  const held = [];
  const state = { holdFonts: false, requests: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let name = decodeURIComponent(url.pathname);
    if (name === '/') name = '/index.html';
    state.requests.push(name);
    const file = path.join(UI_DIR, path.normalize(name));
    if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const send = () => {
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(fs.readFileSync(file));
    };
    if (state.holdFonts && name.endsWith('.woff2')) held.push(send);
    else send();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    state,
    releaseFonts() { state.holdFonts = false; while (held.length) held.shift()(); },
    close() { return new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }); },
  };
}

// Chromium keeps settings and crash-report state under the home and XDG folders, so it
// gets a home of its own in the temp folder, removed once the browser has closed (or,
// when nobody closes it, once this process ends).
async function launchBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-chromium-'));
  const remove = () => fs.rmSync(home, { recursive: true, force: true });
  process.once('exit', remove);
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: process.env.ZARVO_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--font-render-hinting=none', '--disable-gpu'],
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_DATA_HOME: path.join(home, '.local', 'share'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_STATE_HOME: path.join(home, '.local', 'state'),
      },
    });
  } catch (e) {
    remove();
    throw e;
  }
  const close = browser.close.bind(browser);
  browser.close = async (...args) => {
    try {
      await close(...args);
    } finally {
      remove();
      process.removeListener('exit', remove);
    }
  };
  return browser;
}

// Runs in the page before any of its scripts: a fake message handler in the place of the
// native one, then the shell's real script interface on top of it.
function bridgeInit(script) {
  const bridge = {
    script,
    calls: [],
    drags: 0,
    readySnapshot: null,
    violations: [],
    rafRequests: 0,
  };
  window.__bridge = bridge;
  document.addEventListener('securitypolicyviolation', (e) => {
    bridge.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => { bridge.rafRequests += 1; return raf(fn); };

  const deliver = (id, spec) => {
    const envelope = 'reject' in spec ? { answer: id, ok: false, value: spec.reject } : { answer: id, ok: true, value: spec.value ?? null };
    window.zarvo.__deliver(JSON.stringify(envelope));
  };
  const reply = (id, spec) => { setTimeout(() => deliver(id, spec), 0); };
  // Answers a held call. Settles once the page has done all it does at once with the answer:
  // the promise reactions run before the next task.
  bridge.answer = async (id, spec) => {
    deliver(id, spec);
    await new Promise((resolve) => { setTimeout(resolve, 0); });
  };
  bridge.send = (channel, message) => window.zarvo.__deliver(JSON.stringify({ channel, message }));

  const postMessage = (text) => {
    const msg = JSON.parse(text);
    if (msg.drag) { bridge.drags += 1; return; }
    const entry = { id: msg.id, cmd: msg.cmd, args: msg.args, view: null };
    const h1 = document.querySelector('#view h1');
    entry.view = h1 ? h1.textContent : null;
    if (msg.cmd === 'ready') {
      bridge.readySnapshot = { heading: entry.view, lang: document.documentElement.lang, fontsStatus: document.fonts.status };
    }
    bridge.calls.push(entry);
    let spec = bridge.script[msg.cmd];
    if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
    if (spec === undefined) spec = { value: null };
    if (spec.hold) return;
    reply(msg.id, spec);
  };
  window.webkit = { messageHandlers: { zarvo: { postMessage } } };
}

// A fresh page showing the setup with the given scripted answers. Returns helpers.
async function openPage(browser, server, script, { reducedMotion = 'no-preference', waitReady = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 880, height: 560 }, reducedMotion, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  // The browser asks for a favicon on its own; the page has none and needs none.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  // The shell injects its interface as a script of its own, ahead of the page's scripts.
  await page.addInitScript({ content: `(${bridgeInit})(${JSON.stringify(script)});\n${SCRIPT_INTERFACE}` });
  await page.goto(server.url, { waitUntil: 'commit' });
  const api = {
    page,
    context,
    errors,
    calls: (cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.cmd === c)
      .map(({ id, cmd, args, view }) => ({ id, cmd, args, view })), cmd),
    async waitCall(cmd, count = 1) {
      await page.waitForFunction(([c, n]) => window.__bridge.calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);
      const list = await api.calls(cmd);
      return list[count - 1];
    },
    // Releases the answer of a call that the script held (`{ hold: true }`).
    answer: (id, spec) => page.evaluate(([i, s]) => window.__bridge.answer(i, s), [id, spec]),
    send: (channel, message) => page.evaluate(([c, m]) => window.__bridge.send(c, m), [channel, message]),
    setScript: (cmd, spec) => page.evaluate(([c, s]) => { window.__bridge.script[c] = s; }, [cmd, spec]),
    heading: () => page.locator('#view h1').textContent(),
    text: (sel) => page.locator(sel).textContent(),
    async violations() { return page.evaluate(() => window.__bridge.violations); },
    async settle() {
      // Two animation frames: whatever the page scheduled for the next frame has run.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    },
    close: () => context.close(),
  };
  if (waitReady) await api.waitCall('ready');
  return api;
}

module.exports = { ROOT, UI_DIR, CSP, DICTIONARIES, startServer, launchBrowser, openPage };
