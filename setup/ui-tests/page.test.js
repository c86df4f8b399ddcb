'use strict';
// The page's own rules: shortened paths and sizes, the moon, progress painting, the language
// menu, focus, motion, the moment of `ready`, the browser keys it keeps for itself and the
// drag regions.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DICTIONARIES, startServer, launchBrowser, openPage } = require('./harness');
const { DIR, PLANS, script, toProgress, waitHeading } = require('./scenarios');

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser.close(); await server.close(); });

const EN = DICTIONARIES.en;
const RU = DICTIONARIES.ru;

async function withPage(bootOptions, extra, body, options = { reducedMotion: 'reduce' }) {
  const api = await openPage(browser, server, script(bootOptions, extra), options);
  try {
    await body(api);
    assert.deepEqual(api.errors, []);
    assert.deepEqual(await api.violations(), []);
  } finally {
    await api.close();
  }
}

// ---- texts ----

const P38 = 'C:\\Users\\Anna\\Games\\Zarvo\\Programs\\Zar';
const P39 = 'C:\\Users\\Anna\\Games\\Zarvo\\Programs\\Zarv';
const PATHS = [
  ['38 characters stay whole', P38, P38],
  ['39 characters: 13, an ellipsis, the last 24', P39, `${P39.slice(0, 13)}\u2026${P39.slice(-24)}`],
  ['markup characters are text', 'C:\\<b>&amp;"\'\\x', 'C:\\<b>&amp;"\'\\x'],
];
for (const [name, dir, shown] of PATHS) {
  test(`folder row: ${name}`, async () => {
    assert.equal(P38.length, 38);
    await withPage({ plan: { ...PLANS.fresh, dir } }, {}, async (api) => {
      const [text, title, bold] = await api.page.evaluate(() => {
        const el = document.querySelector('.row-path');
        return [el.textContent, el.getAttribute('title'), el.querySelector('b') !== null];
      });
      assert.deepEqual([text, title, bold], [shown, dir, false]);
      assert.equal(text.length <= 38, true);
    });
  });
}

// `mb` through the size on the version line: [bytes, shown]
const SIZES = [[32462848, '31'], [1048576, '1'], [1048577, '2'], [1, '1'], [0, '0']];
for (const [bytes, mb] of SIZES) {
  test(`version line with ${bytes} bytes`, async () => {
    const boot = script({});
    boot.boot.value.sizeBytes = bytes;
    const api = await openPage(browser, server, boot, { reducedMotion: 'reduce' });
    try {
      assert.equal(await api.text('.meta'), `Version 1.0.1 · ${mb} MB`);
      assert.equal(await api.page.$eval('.meta .mono', (e) => [e.textContent, getComputedStyle(e).fontFamily].join('|')),
        '1.0.1|"JetBrains Mono", ui-monospace, Consolas, monospace');
    } finally {
      await api.close();
    }
  });
}

test('a language the table does not list shows its code and the keys', async () => {
  const boot = script({ language: 'de' });
  const api = await openPage(browser, server, boot, { reducedMotion: 'reduce' });
  try {
    assert.equal(await api.text('#lang-current'), 'de');
    assert.equal(await api.page.getAttribute('#lang-button', 'aria-label'), 'lang.label: de');
    assert.equal(await api.heading(), 'welcome.fresh.title');
    assert.equal(await api.page.evaluate(() => document.documentElement.lang), 'de');
  } finally {
    await api.close();
  }
});

// ---- moon ----

test('moon: the lit part at the ends and the middle', async () => {
  await withPage({}, {}, async (api) => {
    const ch = await toProgress(api);
    // [overall, expected path, points lit, points dark]; overall 0 asks for 0, which the goal
    // raises to 0.02: a thin edge on the right.
    const CASES = [
      [0, 'M200 10A190 190 0 0 1 200 390A182.4 190 0 0 0 200 10Z', [[388, 200]], [[300, 200], [100, 200], [200, 200]]],
      [0.5, 'M200 10A190 190 0 0 1 200 390A0.0 190 0 0 0 200 10Z', [[300, 200], [201, 380]], [[100, 200], [199, 200]]],
      [1, 'M200 10A190 190 0 0 1 200 390A190.0 190 0 0 1 200 10Z', [[300, 200], [100, 200], [20, 200]], [[5, 5], [395, 395]]],
      [0.25, 'M200 10A190 190 0 0 1 200 390A95.0 190 0 0 0 200 10Z', [[350, 200]], [[250, 200], [100, 200]]],
      [0.75, 'M200 10A190 190 0 0 1 200 390A95.0 190 0 0 1 200 10Z', [[150, 200], [350, 200]], [[60, 200]]],
    ];
    for (const [overall, d, lit, dark] of CASES) {
      await api.send(ch, { kind: 'progress', stage: 'extract', overall });
      await api.page.waitForFunction((want) => document.getElementById('moon-lit').getAttribute('d') === want, d);
      const inside = await api.page.evaluate((pts) => {
        const p = document.getElementById('moon-lit');
        return pts.map(([x, y]) => p.isPointInFill(new DOMPoint(x, y)));
      }, [...lit, ...dark]);
      assert.deepEqual(inside, [...lit.map(() => true), ...dark.map(() => false)], `overall ${overall}`);
    }
  });
});

test('moon: moves towards its goal, arrives exactly and then asks for no more frames', async () => {
  await withPage({}, {}, async (api) => {
    // The welcome view's fill, 0.14, reached from the start's 0.12.
    await api.page.waitForFunction(() => document.getElementById('moon-lit').getAttribute('d')
      === 'M200 10A190 190 0 0 1 200 390A136.8 190 0 0 0 200 10Z');
    const ch = await toProgress(api);
    await api.send(ch, { kind: 'done', dir: DIR });
    const full = 'M200 10A190 190 0 0 1 200 390A190.0 190 0 0 1 200 10Z';
    const seen = await api.page.evaluate((want) => new Promise((resolve) => {
      const paths = [];
      const watch = new MutationObserver(() => {
        paths.push(document.getElementById('moon-lit').getAttribute('d'));
        if (paths[paths.length - 1] === want) { watch.disconnect(); resolve(paths); }
      });
      watch.observe(document.getElementById('moon-lit'), { attributes: true });
    }), full);
    assert.ok(seen.length > 3, `${seen.length} steps`);
    const rx = seen.map((d) => Number(d.split('A')[2].split(' ')[0]));
    assert.equal(new Set(seen).size >= 3, true);
    assert.equal(seen[seen.length - 1], full);
    // Each step covers 14 % of the remaining way: the steps shrink.
    const fills = seen.map((d, i) => (d.includes(' 1 200 10Z') ? 0.5 + rx[i] / 380 : 0.5 - rx[i] / 380));
    for (let i = 1; i < fills.length; i++) assert.ok(fills[i] >= fills[i - 1] - 0.001, `monotonic at ${i}`);
    const requests = await api.page.evaluate(() => window.__bridge.rafRequests);
    await api.page.waitForTimeout(300);
    assert.equal(await api.page.evaluate(() => window.__bridge.rafRequests), requests);
  }, { reducedMotion: 'no-preference' });
});

const WELCOME_MOON = 'M200 10A190 190 0 0 1 200 390A136.8 190 0 0 0 200 10Z';
test('reduced motion: the moon jumps to each fill and no view animates', async () => {
  for (const [motion, animations] of [['reduce', []], ['no-preference', ['view-in']]]) {
    await withPage({}, { zarvo_running: { value: true } }, async (api) => {
      await api.page.click('#primary');
      await waitHeading(api, EN['running.title']);
      // The moon has left the welcome fill (at once, or by its own tween on a busy machine)
      // before the press that goes back to it.
      await api.page.waitForFunction((d) => document.getElementById('moon-lit').getAttribute('d') !== d, WELCOME_MOON);
      const seen = await api.page.evaluate(() => {
        document.getElementById('secondary').click();
        return {
          animations: document.getElementById('view').getAnimations().map((a) => a.animationName),
          moon: document.getElementById('moon-lit').getAttribute('d'),
        };
      });
      assert.deepEqual(seen.animations, animations, motion);
      if (motion === 'reduce') assert.equal(seen.moon, WELCOME_MOON);
      else assert.notEqual(seen.moon, WELCOME_MOON);
    }, { reducedMotion: motion });
  }
});

// ---- progress ----

// [overall, percentage, bar offset]
const PERCENT = [[0.125, 13, -87], [0.1249, 12, -88], [0.145, 15, -85], [0, 0, -100], [1, 100, 0], [null, 0, -100], [0.999, 100, 0]];
test('progress: percentage, bar and the value for assistive technology', async () => {
  await withPage({}, {}, async (api) => {
    const ch = await toProgress(api);
    for (const [overall, value, offset] of PERCENT) {
      await api.send(ch, { kind: 'progress', stage: 'registry', overall: overall === 0 ? 0.5 : 0 });
      await api.send(ch, { kind: 'progress', stage: 'registry', overall });
      const seen = await api.page.evaluate(() => [document.getElementById('percent').textContent,
        document.getElementById('bar').style.transform, document.getElementById('track').getAttribute('aria-valuenow')]);
      assert.deepEqual(seen, [`${value}%`, `translateX(${offset}%)`, String(value)], `overall ${overall}`);
    }
    assert.equal(await api.text('#stage'), EN['stage.registry']);
  });
});

test('progress messages repaint only the percentage, stage line, bar and moon', async () => {
  await withPage({}, {}, async (api) => {
    const ch = await toProgress(api);
    await api.page.evaluate(() => {
      window.__marks = Array.from(document.querySelectorAll('#view *'));
      window.__mutations = [];
      new MutationObserver((list) => {
        for (const m of list) {
          const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
          window.__mutations.push(`${el.id || el.className}:${m.type}${m.attributeName ? `:${m.attributeName}` : ''}`);
        }
      }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (const [stage, overall] of [['verify', 0.02], ['extract', 0.3], ['extract', 0.31], ['files', 0.9]]) {
      await api.send(ch, { kind: 'progress', stage, overall });
    }
    const seen = await api.page.evaluate(() => ({
      same: Array.from(document.querySelectorAll('#view *')).every((el, i) => el === window.__marks[i])
        && document.querySelectorAll('#view *').length === window.__marks.length,
      kinds: Array.from(new Set(window.__mutations)).sort(),
    }));
    assert.equal(seen.same, true);
    assert.deepEqual(seen.kinds, ['bar:attributes:style', 'moon-lit:attributes:d', 'percent:childList', 'stage:childList',
      'track:attributes:aria-valuenow']);
  });
});

// ---- language menu ----

test('language menu with the keyboard', async () => {
  await withPage({}, {}, async (api) => {
    const { page } = api;
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('data-code') || document.activeElement.id);
    const open = () => page.evaluate(() => document.getElementById('lang-menu').matches(':popover-open'));
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'lang-button');
    assert.equal(await page.getAttribute('#lang-button', 'aria-label'), `${EN['lang.label']}: English`);
    await page.keyboard.press('ArrowDown');
    assert.equal(await open(), true);
    assert.equal(await page.getAttribute('#lang-button', 'aria-expanded'), 'true');
    assert.equal(await focused(), 'en');
    const moves = [['ArrowDown', 'ru'], ['ArrowDown', 'en'], ['ArrowUp', 'ru'], ['ArrowUp', 'en'], ['Home', 'ru'], ['End', 'en'], ['Home', 'ru']];
    for (const [key, code] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused(), code, key);
    }
    await page.keyboard.press('Escape');
    assert.equal(await open(), false);
    assert.equal(await page.getAttribute('#lang-button', 'aria-expanded'), 'false');
    assert.equal(await focused(), 'lang-button');
    await page.keyboard.press('ArrowUp');
    assert.equal(await open(), true);
    await page.keyboard.press('Tab');
    assert.equal(await open(), false);
    assert.equal(await focused(), 'lang-button');
    // Choose Russian with Enter.
    await page.keyboard.press('Enter');
    assert.equal(await open(), true);
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await api.waitCall('set_language');
    assert.deepEqual((await api.calls('set_language')).map((c) => c.args), [{ code: 'ru' }]);
    assert.equal(await open(), false);
    assert.equal(await focused(), 'lang-button');
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang, heading: document.querySelector('#view h1').textContent,
      current: document.getElementById('lang-current').textContent,
      close: document.getElementById('win-close').getAttribute('aria-label'),
      menu: document.getElementById('lang-menu').getAttribute('aria-label'),
      checked: Array.from(document.querySelectorAll('.lang-item')).map((i) => i.getAttribute('aria-checked')),
      animations: document.getElementById('view').getAnimations().length,
    }));
    assert.deepEqual(seen, { lang: 'ru', heading: RU['welcome.fresh.title'], current: 'Русский', close: RU['window.close'],
      menu: RU['lang.label'], checked: ['true', 'false'], animations: 0 });
    assert.equal(await page.getAttribute('#lang-button', 'aria-label'), `${RU['lang.label']}: Русский`);
  }, { reducedMotion: 'no-preference' });
});

test('the language button is offered until work starts', async () => {
  await withPage({}, {}, async (api) => {
    assert.equal(await api.page.isVisible('#lang-button'), true);
    await toProgress(api);
    assert.equal(await api.page.isVisible('#lang-button'), false);
    assert.equal(await api.page.isVisible('#win-close'), true);
  });
});

// ---- switches and focus ----

test('switches are real checkboxes that the whole row toggles', async () => {
  await withPage({}, {}, async (api) => {
    const { page } = api;
    const kinds = await page.$$eval('.switch-row', (rows) => rows.map((r) => {
      const input = r.querySelector('input');
      return [r.tagName, input.type, input.id, input.checked];
    }));
    assert.deepEqual(kinds, [['LABEL', 'checkbox', 'desktop', true], ['LABEL', 'checkbox', 'autostart', false]]);
    await page.click('.switch-row:has(#autostart) .row-title');
    assert.equal(await page.isChecked('#autostart'), true);
    assert.equal(await api.text('.switch-row:has(#autostart) .row-state'), EN['card.autostartOn']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'autostart');
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#autostart'), false);
    assert.equal(await api.text('.switch-row:has(#autostart) .row-state'), EN['card.autostartOff']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'autostart');
  });
});

test('focus: none at start, a visible ring for the keyboard only', async () => {
  await withPage({}, { zarvo_running: { value: true } }, async (api) => {
    const { page } = api;
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    const ring = (sel) => page.$eval(sel, (e) => { const s = getComputedStyle(e); return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`; });
    await page.click('#primary');
    await waitHeading(api, EN['running.title']);
    // The running view focuses its primary button, without a ring after a mouse press.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'primary');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'secondary');
    assert.equal(await ring('#secondary'), 'solid 2px rgb(56, 189, 248) 3px');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'lang-button');
    assert.equal(await ring('#lang-button'), 'solid 2px rgb(56, 189, 248) 3px');
  });
});

test('a switch takes the ring on its drawn track', async () => {
  await withPage({}, {}, async (api) => {
    await api.page.focus('#desktop');
    await api.page.keyboard.press('Space');
    assert.equal(await api.page.$eval('#desktop + .switch-track', (e) => { const s = getComputedStyle(e); return `${s.outlineStyle} ${s.outlineColor}`; }),
      'solid rgb(56, 189, 248)');
  });
});

// ---- start ----

test('ready comes once, after the boot answer and the first painted view', async () => {
  await withPage({}, {}, async (api) => {
    const calls = await api.calls();
    assert.deepEqual(calls.map((c) => c.cmd), ['boot', 'ready']);
    const snap = await api.page.evaluate(() => window.__bridge.readySnapshot);
    assert.deepEqual([snap.heading, snap.lang], [EN['welcome.fresh.title'], 'en']);
    await api.settle();
    assert.equal((await api.calls('ready')).length, 1);
  });
});

test('ready waits for the boot answer', async () => {
  const api = await openPage(browser, server, script({}, { boot: { hold: true } }), { waitReady: false });
  try {
    const boot = await api.waitCall('boot');
    await api.settle();
    await api.page.waitForTimeout(700);
    assert.deepEqual((await api.calls()).map((c) => c.cmd), ['boot']);
    await api.answer(boot.id, { value: script({}).boot.value });
    const ready = await api.waitCall('ready');
    assert.equal(ready.view, EN['welcome.fresh.title']);
  } finally {
    await api.close();
  }
});

test('ready does not wait for fonts that never come', async () => {
  server.state.holdFonts = true;
  try {
    const api = await openPage(browser, server, script({}), { waitReady: false });
    try {
      await api.waitCall('ready');
      const snap = await api.page.evaluate(() => window.__bridge.readySnapshot);
      assert.equal(snap.heading, EN['welcome.fresh.title']);
      assert.equal(snap.fontsStatus, 'loading');
    } finally {
      server.releaseFonts();
      await api.close();
    }
  } finally {
    server.releaseFonts();
  }
});

test('the page uses its own fonts', async () => {
  await withPage({ language: 'ru' }, {}, async (api) => {
    const faces = await api.page.evaluate(async () => {
      await document.fonts.ready;
      return Array.from(document.fonts).filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight} ${f.display}`).sort();
    });
    assert.deepEqual(faces, ['Inter Variable 100 900 block', 'Inter Variable 100 900 block', 'JetBrains Mono 400 swap']);
    const fonts = server.state.requests.filter((r) => r.startsWith('/fonts/'));
    assert.ok(fonts.includes('/fonts/inter-cyrillic-opsz-normal.woff2'));
    assert.ok(fonts.includes('/fonts/inter-latin-opsz-normal.woff2'));
  });
});

// ---- the browser's own behaviour ----

// [key, physical key and modifiers, prevented]. The Cyrillic rows are the same keys pressed
// with the Russian layout on; the Dvorak rows put Latin letters on other physical keys.
const KEYS = [
  ['F5', {}, true], ['r', { ctrlKey: true }, true], ['R', { ctrlKey: true, shiftKey: true }, true], ['p', { ctrlKey: true }, true],
  ['s', { metaKey: true }, true], ['f', { ctrlKey: true }, true], ['G', { ctrlKey: true }, true], ['u', { metaKey: true }, true],
  ['r', {}, false], ['a', { ctrlKey: true }, false], ['F6', {}, false], ['c', { ctrlKey: true }, false], ['Tab', {}, false],
  ['к', { code: 'KeyR', ctrlKey: true }, true], ['К', { code: 'KeyR', ctrlKey: true, shiftKey: true }, true],
  ['з', { code: 'KeyP', ctrlKey: true }, true], ['ы', { code: 'KeyS', metaKey: true }, true],
  ['а', { code: 'KeyF', ctrlKey: true }, true], ['п', { code: 'KeyG', ctrlKey: true }, true],
  ['г', { code: 'KeyU', metaKey: true }, true], ['Unidentified', { code: 'F5' }, true],
  ['к', { code: 'KeyR' }, false], ['с', { code: 'KeyC', ctrlKey: true }, false], ['ф', { code: 'KeyA', ctrlKey: true }, false],
  ['r', { code: 'KeyO', ctrlKey: true }, true], ['o', { code: 'KeyS', ctrlKey: true }, true],
  ['c', { code: 'KeyI', ctrlKey: true }, false],
];
test('browser keys, the context menu and dragging are kept from the page', async () => {
  await withPage({}, {}, async (api) => {
    const seen = await api.page.evaluate((keys) => keys.map(([key, mods]) => {
      const e = new KeyboardEvent('keydown', { key, ...mods, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }), KEYS);
    assert.deepEqual(seen.map((prevented, i) => [KEYS[i][0], KEYS[i][1].code, prevented]),
      KEYS.map(([key, mods, prevented]) => [key, mods.code, prevented]));
    const others = await api.page.evaluate(() => ['contextmenu', 'dragstart'].map((type) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      document.querySelector('#view h1').dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(others, [true, true]);
  });
});

// [where, x, y, drags]
const DRAG = [
  ['product mark', 60, 31, true], ['side bar over the moon', 120, 200, true], ['side bar below', 120, 500, true],
  ['free top bar', 400, 26, true], ['language button', 730, 26, false], ['close button', 854, 26, false],
  ['view', 500, 300, false],
];
test('drag regions', async () => {
  await withPage({}, {}, async (api) => {
    for (const [where, x, y, drags] of DRAG) {
      const before = await api.page.evaluate(() => window.__bridge.drags);
      await api.page.mouse.move(x, y);
      await api.page.mouse.down();
      await api.page.mouse.up();
      if (await api.page.evaluate(() => document.getElementById('lang-menu').matches(':popover-open'))) {
        await api.page.keyboard.press('Escape');
      }
      const after = await api.page.evaluate(() => window.__bridge.drags);
      assert.equal(after - before, drags ? 1 : 0, where);
    }
  });
});
