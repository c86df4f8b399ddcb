'use strict';
// Boot answers and the ways to bring the page to each of its views, shared by the tests,
// the screenshots and the progress benchmark.
const { DICTIONARIES } = require('./harness');

const DIR = 'C:\\Users\\Anna\\AppData\\Local\\Programs\\Zarvo';
const SIZE = 32462848;

function dirCheck(over = {}) {
  return {
    ok: true, dir: DIR, problem: null, writable: true, freeBytes: 52613349376,
    needBytes: 64925696, enoughSpace: true, replacesForeignExe: false, ...over,
  };
}

const PLANS = {
  fresh: { mode: 'fresh', dir: DIR, dirLocked: false, desktop: true, autostart: false, existing: null },
  update: { mode: 'update', dir: DIR, dirLocked: true, desktop: true, autostart: true,
    existing: { dir: DIR, version: '0.9.4', kind: 'managed' } },
  updateUnknown: { mode: 'update', dir: DIR, dirLocked: true, desktop: false, autostart: false,
    existing: { dir: DIR, version: null, kind: 'nsis' } },
  reinstall: { mode: 'reinstall', dir: DIR, dirLocked: true, desktop: true, autostart: false,
    existing: { dir: DIR, version: '1.0.1', kind: 'managed' } },
  downgrade: { mode: 'downgrade', dir: DIR, dirLocked: true, desktop: true, autostart: false,
    existing: { dir: DIR, version: '1.2.0', kind: 'managed' } },
};

function bootAnswer({ mode = 'install', language = 'en', plan = 'fresh', check = {}, uninstallDir = DIR, languages, dictionaries } = {}) {
  const p = typeof plan === 'string' ? PLANS[plan] : plan;
  return {
    mode, debug: false, version: '1.0.1', sizeBytes: SIZE, language,
    languages: languages || [{ code: 'ru', name: 'Русский' }, { code: 'en', name: 'English' }],
    dictionaries: dictionaries || { en: DICTIONARIES.en, ru: DICTIONARIES.ru },
    plan: p, check: dirCheck({ dir: p.dir, ...check }), payloadPresent: true,
    uninstallDir, dataDir: 'C:\\Users\\Anna\\AppData\\Local\\Zarvo',
  };
}

// The scripted answers of a run: boot plus the commands a flow needs.
function script(bootOptions = {}, extra = {}) {
  const boot = bootAnswer(bootOptions);
  return { boot: { value: boot }, check_dir: { value: boot.check }, zarvo_running: { value: false }, ...extra };
}

const channelOf = (call) => call.args.channel.__zarvoChannel;

async function clickPrimary(api) { await api.page.click('#primary'); }

async function toProgress(api) {
  await clickPrimary(api);
  const start = await api.waitCall('start_install');
  await api.page.waitForSelector('#percent');
  return channelOf(start);
}

async function toUninstallProgress(api) {
  await clickPrimary(api);
  const start = await api.waitCall('start_uninstall');
  await api.page.waitForSelector('#percent');
  return channelOf(start);
}

async function waitHeading(api, text) {
  await api.page.waitForFunction((want) => {
    const h = document.querySelector('#view h1');
    return h && h.textContent === want;
  }, text);
}

async function waitNote(api, text) {
  await api.page.waitForFunction((want) => {
    const n = document.querySelector('#view .note');
    return n && n.textContent === want;
  }, text);
}

async function toRunning(api, T) {
  await api.setScript('zarvo_running', { value: true });
  await clickPrimary(api);
  await waitHeading(api, T('running.title'));
}

async function toRunningState(api, T, closeAnswer) {
  await toRunning(api, T);
  await api.setScript('close_zarvo', closeAnswer === undefined ? { hold: true } : { value: closeAnswer });
  await clickPrimary(api);
  await api.waitCall('close_zarvo');
  const state = { undefined: 'closing', unsupported: 'unsupported', stillRunning: 'still' }[String(closeAnswer)];
  await waitNote(api, T(`running.${state}`));
}

async function finish(api, channel, message, selectorGone = '#percent') {
  await api.send(channel, message);
  await api.page.waitForSelector(selectorGone, { state: 'detached' });
}

// Each scenario: the boot options, the extra scripted answers and the steps to its view.
const SCENARIOS = {
  'welcome-fresh': { boot: { plan: 'fresh' } },
  'welcome-update': { boot: { plan: 'update' } },
  'welcome-updateUnknown': { boot: { plan: 'updateUnknown' } },
  'welcome-reinstall': { boot: { plan: 'reinstall' } },
  'welcome-downgrade': { boot: { plan: 'downgrade' } },
  'welcome-noSpace': { boot: { check: { ok: false, enoughSpace: false, freeBytes: 10485760 } } },
  'running-ask': { boot: {}, steps: toRunning },
  'running-closing': { boot: {}, steps: (api, T) => toRunningState(api, T, undefined) },
  'running-unsupported': { boot: {}, steps: (api, T) => toRunningState(api, T, 'unsupported') },
  'running-still': { boot: {}, steps: (api, T) => toRunningState(api, T, 'stillRunning') },
  'progress-install': {
    boot: {},
    steps: async (api) => {
      const ch = await toProgress(api);
      await api.send(ch, { kind: 'progress', stage: 'extract', overall: 0.42 });
      await api.page.waitForFunction(() => document.getElementById('percent').textContent === '42%');
    },
  },
  'progress-uninstall': { boot: { mode: 'uninstall' }, steps: toUninstallProgress },
  done: {
    boot: {},
    steps: async (api) => finish(api, await toProgress(api), { kind: 'done', dir: DIR }),
  },
  failed: {
    boot: {},
    steps: async (api) => finish(api, await toProgress(api), {
      kind: 'failed', error: { code: 'fileLocked', path: `${DIR}\\Zarvo.exe` }, key: 'error.fileLocked',
    }),
  },
  cancelled: {
    boot: {},
    steps: async (api) => finish(api, await toProgress(api), { kind: 'failed', error: { code: 'cancelled' }, key: 'error.cancelled' }),
  },
  uninstall: { boot: { mode: 'uninstall' } },
  'uninstall-data': {
    boot: { mode: 'uninstall' },
    steps: async (api) => { await api.page.click('label:has(#delete-data)'); await api.page.waitForSelector('#delete-data:checked'); },
  },
  uninstalled: {
    boot: { mode: 'uninstall' },
    steps: async (api) => finish(api, await toUninstallProgress(api), { kind: 'done', dataDeleted: false, dataErrors: [] }),
  },
  'lang-menu': {
    boot: {},
    steps: async (api) => { await api.page.click('#lang-button'); await api.page.waitForSelector('#lang-menu:popover-open'); },
  },
};

// Opens a page on the scenario's view, in the given language.
async function reach(openPage, name, language, options = {}) {
  const sc = SCENARIOS[name];
  const api = await openPage(script({ ...sc.boot, language }, sc.extra || {}), options);
  const T = (key) => DICTIONARIES[language][key];
  if (sc.steps) await sc.steps(api, T);
  return api;
}

module.exports = { waitHeading, waitNote, DIR, SIZE, PLANS, dirCheck, bootAnswer, script, channelOf, SCENARIOS, reach, toProgress, toUninstallProgress, toRunning };
