'use strict';
// Every view in both languages: its texts, buttons, moon and language button, an axe-core
// scan without violations, and no console error or policy violation on the way there.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { DICTIONARIES, startServer, launchBrowser, openPage } = require('./harness');
const { reach, DIR } = require('./scenarios');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser.close(); await server.close(); });

const fill = (text, values = {}) => Object.entries(values).reduce((s, [k, v]) => s.split(`{${k}}`).join(String(v)), text);
function moonPath(f) {
  const rx = (Math.abs(1 - 2 * f) * 190).toFixed(1);
  return `M200 10A190 190 0 0 1 200 390A${rx} 190 0 0 ${f > 0.5 ? 1 : 0} 200 10Z`;
}

const V = { version: '1.0.1' };
// [scenario, heading, line below (null: none), secondary, primary (with disabled), note, fill, language button shown]
const VIEWS = [
  ['welcome-fresh', ['welcome.fresh.title'], ['welcome.fresh.sub'], null, ['action.install'], null, 0.14, true],
  ['welcome-update', ['welcome.update.title', V], ['welcome.update.sub', { current: '0.9.4' }], null, ['action.update'], null, 0.14, true],
  ['welcome-updateUnknown', ['welcome.update.title', V], ['welcome.updateUnknown.sub'], null, ['action.update'], null, 0.14, true],
  ['welcome-reinstall', ['welcome.reinstall.title', V], ['welcome.reinstall.sub'], null, ['action.reinstall'], null, 0.14, true],
  ['welcome-downgrade', ['welcome.downgrade.title', V], ['welcome.downgrade.sub', { current: '1.2.0' }], null, ['action.downgrade', V], null, 0.14, true],
  ['welcome-noSpace', ['welcome.fresh.title'], ['welcome.fresh.sub'], null, ['action.install', {}, true], ['dir.noSpace', { need: 62, free: 10 }], 0.14, true],
  ['running-ask', ['running.title'], ['running.sub'], ['action.back'], ['action.closeZarvo'], null, 0.3, true],
  ['running-closing', ['running.title'], ['running.sub'], ['action.back'], ['action.closeZarvo', {}, true], ['running.closing'], 0.3, true],
  ['running-unsupported', ['running.title'], ['running.sub'], ['action.back'], ['action.continue'], ['running.unsupported'], 0.3, true],
  ['running-still', ['running.title'], ['running.sub'], ['action.back'], ['action.continue'], ['running.still'], 0.3, true],
  ['progress-install', ['progress.install'], null, ['action.cancel'], null, null, 0.42, false],
  ['progress-uninstall', ['progress.uninstall'], null, null, null, null, 0.5, false],
  ['done', ['done.install.title'], ['done.install.sub'], ['action.close'], ['action.open'], null, 1, false],
  ['failed', ['failed.title'], ['error.fileLocked', { path: `${DIR}\\Zarvo.exe` }], ['action.close'], ['action.back'], ['failed.rolledBack'], 0.06, true],
  ['cancelled', ['cancelled.title'], ['cancelled.sub'], ['action.close'], ['action.back'], null, 0.14, true],
  ['uninstall', ['uninstall.title'], ['uninstall.sub'], ['action.keep'], ['action.uninstall'], null, 0.5, true],
  ['uninstall-data', ['uninstall.title'], ['uninstall.sub'], ['action.keep'], ['action.uninstallAll'], null, 0.5, true],
  ['uninstalled', ['uninstalled.title'], ['uninstalled.kept', { path: 'C:\\Users\\Anna\\AppData\\Local\\Zarvo' }], null, ['action.close'], null, 0.02, false],
];

// Scans the page at rest: the pointer is moved off the buttons the steps pressed.
async function axeViolations(page) {
  await page.mouse.move(870, 550);
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

for (const language of ['en', 'ru']) {
  const T = (spec) => fill(DICTIONARIES[language][spec[0]], spec[1]);
  for (const [name, title, sub, secondary, primary, note, moon, langShown] of VIEWS) {
    test(`${name} (${language})`, async () => {
      const api = await reach((s, o) => openPage(browser, server, s, o), name, language, { reducedMotion: 'reduce' });
      try {
        const page = api.page;
        const seen = await page.evaluate(() => {
          const text = (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; };
          const btn = (id) => { const el = document.getElementById(id); return el ? [el.textContent, el.disabled] : null; };
          return {
            title: text('#view h1'), sub: text('#view .sub'), note: text('#view .note'),
            secondary: btn('secondary'), primary: btn('primary'),
            moon: document.getElementById('moon-lit').getAttribute('d'),
            langShown: !document.getElementById('lang-button').hidden,
            lang: document.documentElement.lang,
            ghost: document.getElementById('secondary')?.className ?? null,
          };
        });
        assert.equal(seen.title, T(title));
        assert.equal(seen.sub, sub ? T(sub) : null);
        assert.equal(seen.note, note ? T(note) : null);
        assert.deepEqual(seen.secondary, secondary ? [T(secondary), false] : null);
        assert.deepEqual(seen.primary, primary ? [T(primary), primary[2] === true] : null);
        if (secondary) assert.equal(seen.ghost, 'btn btn-ghost');
        assert.equal(seen.moon, moonPath(moon));
        assert.equal(seen.langShown, langShown);
        assert.equal(seen.lang, language);

        assert.deepEqual(await axeViolations(page), []);
        assert.deepEqual(api.errors, []);
        assert.deepEqual(await api.violations(), []);
      } finally {
        await api.close();
      }
    });
  }

  test(`open language menu (${language})`, async () => {
    const api = await reach((s, o) => openPage(browser, server, s, o), 'lang-menu', language, { reducedMotion: 'reduce' });
    try {
      const items = await api.page.$$eval('.lang-item', (els) => els.map((e) => [e.textContent, e.getAttribute('role'),
        e.getAttribute('aria-checked'), e.lang, e.tabIndex]));
      assert.deepEqual(items, [
        ['Русский', 'menuitemradio', String(language === 'ru'), 'ru', -1],
        ['English', 'menuitemradio', String(language === 'en'), 'en', -1],
      ]);
      assert.equal(await api.page.getAttribute('#lang-button', 'aria-expanded'), 'true');
      assert.deepEqual(await axeViolations(api.page), []);
      assert.deepEqual(api.errors, []);
      assert.deepEqual(await api.violations(), []);
    } finally {
      await api.close();
    }
  });
}
