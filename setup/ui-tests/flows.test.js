'use strict';
// The page's flows against a scripted native side: which commands it calls with which
// arguments, in which order, and which view follows each answer and channel message.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DICTIONARIES, startServer, launchBrowser, openPage } = require('./harness');
const { DIR, dirCheck, script, channelOf, toProgress, toUninstallProgress, toRunning, waitHeading } = require('./scenarios');

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser.close(); await server.close(); });

const EN = DICTIONARIES.en;
const fill = (text, values = {}) => Object.entries(values).reduce((s, [k, v]) => s.split(`{${k}}`).join(String(v)), text);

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

const cmds = async (api) => (await api.calls()).map((c) => c.cmd).filter((c) => c !== 'boot' && c !== 'ready');

test('install: the folder is checked, the accepted folder tested for running copies and installed', async () => {
  const accepted = 'D:\\Games\\Zarvo';
  await withPage({}, { check_dir: { value: dirCheck({ dir: accepted }) } }, async (api) => {
    await api.page.click('label:has(#desktop)');
    await api.page.click('label:has(#autostart)');
    const start = await toProgress(api);
    const calls = await api.calls();
    assert.deepEqual(calls.slice(2).map((c) => [c.cmd, c.cmd === 'start_install' ? null : c.args]), [
      ['check_dir', { dir: DIR }], ['zarvo_running', { dir: accepted }], ['start_install', null]]);
    const args = calls[4].args;
    assert.deepEqual(Object.keys(args), ['args', 'channel']);
    assert.deepEqual(Object.keys(args.args), ['dir', 'desktop', 'autostart']);
    assert.deepEqual(args.args, { dir: accepted, desktop: false, autostart: true });
    assert.equal(await api.heading(), EN['progress.install']);
    assert.equal(await api.text('#stage'), EN['stage.verify']);
    assert.equal(await api.text('#percent'), '0%');

    await api.send(start, { kind: 'progress', stage: 'files', overall: 0.9 });
    await api.page.waitForFunction(() => document.getElementById('percent').textContent === '90%');
    assert.equal(await api.text('#stage'), EN['stage.files']);
    await api.send(start, { kind: 'done', dir: accepted });
    await waitHeading(api, EN['done.install.title']);
    await api.page.click('#win-close');
    await api.waitCall('close_window');
  });
});

test('install: a folder the check refuses shows the welcome view again with its note', async () => {
  const refused = dirCheck({ ok: false, dir: 'Games', problem: 'notAbsolute', writable: false, freeBytes: null, enoughSpace: false });
  await withPage({}, { check_dir: { value: refused } }, async (api) => {
    await api.page.click('#primary');
    await api.page.waitForSelector('#view .note.bad');
    assert.equal(await api.text('#view .note'), EN['path.notAbsolute']);
    assert.equal(await api.page.getAttribute('#view .note', 'role'), 'status');
    assert.equal(await api.page.isDisabled('#primary'), true);
    // The refused text is not taken over: the folder row still shows the plan's folder.
    assert.equal(await api.page.getAttribute('.row-path', 'title'), DIR);
    assert.deepEqual(await cmds(api), ['check_dir']);
  });
});

// [name, DirCheck of the boot answer, note text (null: none), bad note, primary enabled]
const NOTES = [
  ['fine', {}, null, false, true],
  ['problem', { ok: false, problem: 'systemFolder', writable: false, freeBytes: null, enoughSpace: false }, EN['path.systemFolder'], true, false],
  ['not writable', { ok: false, writable: false }, EN['dir.noWrite'], true, false],
  ['no space', { ok: false, enoughSpace: false, freeBytes: 1048577, needBytes: 64925696 }, fill(EN['dir.noSpace'], { need: 62, free: 2 }), true, false],
  ['no space, free unknown', { ok: false, enoughSpace: false, freeBytes: null, needBytes: 1048576 }, fill(EN['dir.noSpace'], { need: 1, free: 0 }), true, false],
  ['foreign Zarvo.exe', { replacesForeignExe: true }, EN['dir.replace'], false, true],
];
for (const [name, check, note, bad, enabled] of NOTES) {
  test(`welcome folder note: ${name}`, async () => {
    await withPage({ check }, {}, async (api) => {
      const seen = await api.page.evaluate(() => {
        const n = document.querySelector('#view .note');
        return [n ? n.textContent : null, n ? n.classList.contains('bad') : false, !document.getElementById('primary').disabled];
      });
      assert.deepEqual(seen, [note, bad, enabled]);
    });
  });
}

// The running-copies flow: [name, boot mode, delete data, close_zarvo answer, folder tested,
// the command that starts the work (null: none), running state afterwards]
const RUNNING = [
  ['install, closed', 'install', false, 'closed', DIR, 'start_install', null],
  ['install, unsupported', 'install', false, 'unsupported', DIR, null, 'running.unsupported'],
  ['install, still running', 'install', false, 'stillRunning', DIR, null, 'running.still'],
  ['install, unknown answer', 'install', false, 'whatever', DIR, null, 'running.still'],
  ['uninstall keeping data, closed', 'uninstall', false, 'closed', DIR, 'start_uninstall', null],
  ['uninstall deleting data, closed', 'uninstall', true, 'closed', null, 'start_uninstall', null],
];
for (const [name, mode, deleteData, answer, dir, starts, state] of RUNNING) {
  test(`running copies: ${name}`, async () => {
    await withPage({ mode }, { zarvo_running: { value: true }, close_zarvo: { hold: true } }, async (api) => {
      if (deleteData) await api.page.click('label:has(#delete-data)');
      await api.page.click('#primary');
      await waitHeading(api, EN['running.title']);
      assert.deepEqual((await api.calls('zarvo_running')).map((c) => c.args), [{ dir }]);
      await api.page.click('#primary');
      const close = await api.waitCall('close_zarvo');
      assert.deepEqual(close.args, { dir });
      assert.equal(await api.text('#view .note'), EN['running.closing']);
      assert.equal(await api.page.isDisabled('#primary'), true);
      await api.answer(close.id, { value: answer });
      if (starts) {
        await api.waitCall(starts);
        await api.page.waitForSelector('#percent');
      } else {
        await api.page.waitForFunction((t) => document.querySelector('#view .note')?.textContent === t, EN[state]);
        assert.equal(await api.text('#primary'), EN['action.continue']);
        // Continue: once no copy runs any more, the work starts.
        await api.setScript('zarvo_running', { value: false });
        await api.page.click('#primary');
        await api.waitCall(mode === 'install' ? 'start_install' : 'start_uninstall');
      }
    });
  });
}

// From the running view: "Close Zarvo", whose close_zarvo call the script holds, then Back.
// Returns the held call.
async function backWhileClosing(api) {
  await toRunning(api, (k) => EN[k]);
  await api.page.click('#primary');
  const close = await api.waitCall('close_zarvo');
  await api.page.click('#secondary');
  await api.waitCall('cancel');
  await waitHeading(api, EN['welcome.fresh.title']);
  return close;
}

test('running copies: going back cancels the wait, and a late answer changes nothing', async () => {
  await withPage({}, { close_zarvo: { hold: true } }, async (api) => {
    const close = await backWhileClosing(api);
    // The buttons answer again at once, while the old wait is still open.
    await api.setScript('zarvo_running', { value: false });
    await api.setScript('start_install', { hold: true });
    await api.setScript('check_dir', { value: dirCheck({ ok: false, writable: false }) });
    await api.page.click('#primary');
    await api.waitCall('check_dir', 2);
    await api.page.waitForSelector('#view .note.bad');
    await api.answer(close.id, { value: 'closed' });
    await api.settle();
    assert.equal(await api.heading(), EN['welcome.fresh.title']);
    assert.equal((await api.calls('start_install')).length, 0);
  });
});

// An answer that comes after the user went back from the running view: [name, boot mode,
// delete data, the late zarvo_running answer, the command that starts the work]
const LATE_RUNNING = [
  ['install, no copy runs any more', 'install', false, false, 'start_install'],
  ['install, copies still run', 'install', false, true, 'start_install'],
  ['uninstall deleting data, no copy runs any more', 'uninstall', true, false, 'start_uninstall'],
];
for (const [name, mode, deleteData, late, starts] of LATE_RUNNING) {
  test(`running copies: a late answer after going back starts nothing (${name})`, async () => {
    await withPage({ mode }, { zarvo_running: { value: true } }, async (api) => {
      const startTitle = EN[mode === 'install' ? 'welcome.fresh.title' : 'uninstall.title'];
      if (deleteData) await api.page.click('label:has(#delete-data)');
      await api.page.click('#primary');
      await waitHeading(api, EN['running.title']);
      await api.setScript('zarvo_running', { hold: true });
      await api.page.click('#primary');
      const held = await api.waitCall('zarvo_running', 2);
      await api.page.click('#secondary');
      await waitHeading(api, startTitle);
      await api.answer(held.id, { value: late });
      assert.equal(await api.heading(), startTitle);
      const asked = mode === 'install' ? ['check_dir', 'zarvo_running'] : ['zarvo_running'];
      assert.deepEqual(await cmds(api), [...asked, 'zarvo_running', 'cancel']);
      // Nothing of the left flow holds the buttons: a new press starts the work.
      await api.setScript('zarvo_running', { value: false });
      await api.page.click('#primary');
      await api.waitCall(starts);
      await api.page.waitForSelector('#percent');
      assert.equal((await api.calls(starts)).length, 1);
      if (deleteData) assert.equal((await api.calls(starts))[0].args.deleteData, true);
    });
  });
}

test('running copies: a late close_zarvo answer does not free the guard of a newer flow', async () => {
  await withPage({}, { close_zarvo: { hold: true } }, async (api) => {
    const close = await backWhileClosing(api);
    await api.setScript('zarvo_running', { value: false });
    await api.setScript('check_dir', { hold: true });
    await api.page.click('#primary');
    const check = await api.waitCall('check_dir', 2);
    await api.answer(close.id, { value: 'closed' });
    // The install flow still waits for its check: a second press is ignored.
    await api.page.click('#primary');
    assert.equal((await api.calls('check_dir')).length, 2);
    await api.answer(check.id, { value: dirCheck() });
    await api.waitCall('start_install');
    await api.page.waitForSelector('#percent');
    assert.deepEqual(await cmds(api), [
      'check_dir', 'zarvo_running', 'zarvo_running', 'close_zarvo', 'cancel', 'check_dir', 'zarvo_running', 'start_install']);
  });
});

test('a running copy found by the install worker leads to the running view', async () => {
  await withPage({}, {}, async (api) => {
    const ch = await toProgress(api);
    await api.send(ch, { kind: 'failed', error: { code: 'zarvoRunning', pids: [42] }, key: 'error.zarvoRunning' });
    await waitHeading(api, EN['running.title']);
    assert.equal(await api.page.locator('#view .note').count(), 0);
    assert.equal(await api.text('#primary'), EN['action.closeZarvo']);
  });
});

// [name, delete data, done message, line below]
const UNINSTALLED = [
  ['kept', false, { kind: 'done', dataDeleted: false, dataErrors: [] }, fill(EN['uninstalled.kept'], { path: 'C:\\Users\\Anna\\AppData\\Local\\Zarvo' })],
  ['removed', true, { kind: 'done', dataDeleted: true, dataErrors: [] }, EN['uninstalled.removed']],
  ['partial', true, { kind: 'done', dataDeleted: true, dataErrors: ['C:\\x: busy'] }, fill(EN['uninstalled.partial'], { path: 'C:\\Users\\Anna\\AppData\\Local\\Zarvo' })],
];
for (const [name, deleteData, message, sub] of UNINSTALLED) {
  test(`uninstall: ${name}`, async () => {
    await withPage({ mode: 'uninstall' }, {}, async (api) => {
      if (deleteData) {
        await api.page.click('label:has(#delete-data)');
        assert.equal(await api.text('#primary'), EN['action.uninstallAll']);
        assert.equal(await api.text('#view .switch-row .row-state'), EN['uninstall.dataWarning']);
      }
      const ch = await toUninstallProgress(api);
      const calls = await api.calls();
      assert.deepEqual(calls.slice(2).map((c) => c.cmd), ['zarvo_running', 'start_uninstall']);
      assert.deepEqual(calls[2].args, { dir: deleteData ? null : DIR });
      assert.deepEqual(Object.keys(calls[3].args), ['deleteData', 'channel']);
      assert.equal(calls[3].args.deleteData, deleteData);
      // No progress comes: half way, the files stage, a half moon.
      assert.equal(await api.text('#percent'), '50%');
      assert.equal(await api.text('#stage'), EN['stage.files']);
      assert.equal(await api.page.getAttribute('#moon-lit', 'd'), 'M200 10A190 190 0 0 1 200 390A0.0 190 0 0 0 200 10Z');
      assert.equal(await api.page.locator('#secondary').count(), 0);
      // The close button does nothing while the uninstall runs.
      await api.page.click('#win-close');
      await api.send(ch, message);
      await waitHeading(api, EN['uninstalled.title']);
      assert.equal(await api.text('#view .sub'), sub);
      assert.deepEqual(await cmds(api), ['zarvo_running', 'start_uninstall']);
      await api.page.click('#primary');
      await api.waitCall('close_window');
    });
  });
}

test('uninstall: without an installed folder the uninstall button is disabled', async () => {
  await withPage({ mode: 'uninstall', uninstallDir: null }, {}, async (api) => {
    assert.equal(await api.page.isDisabled('#primary'), true);
    assert.equal(await api.text('.row-path'), '');
    // The preferred button of the uninstall view is the secondary one, focused only on request.
    await api.page.click('label:has(#delete-data)');
    assert.equal(await api.page.evaluate(() => document.activeElement.id), 'delete-data');
  });
});

test('uninstall: a running copy leads to the running view', async () => {
  await withPage({ mode: 'uninstall' }, { zarvo_running: { value: true } }, async (api) => {
    await api.page.click('#primary');
    await waitHeading(api, EN['running.title']);
    await api.page.click('#secondary');
    await waitHeading(api, EN['uninstall.title']);
    assert.deepEqual(await cmds(api), ['zarvo_running', 'cancel']);
  });
});

test('cancel: the button is disabled, the stage line says so, and the cancelled view follows', async () => {
  await withPage({}, {}, async (api) => {
    const ch = await toProgress(api);
    await api.send(ch, { kind: 'progress', stage: 'extract', overall: 0.3 });
    await api.page.click('#secondary');
    await api.waitCall('cancel');
    assert.equal(await api.page.isDisabled('#secondary'), true);
    assert.equal(await api.text('#stage'), EN['progress.cancelling']);
    assert.equal(await api.text('#percent'), '30%');
    await api.send(ch, { kind: 'progress', stage: 'extract', overall: 0.31 });
    await api.page.waitForFunction(() => document.getElementById('percent').textContent === '31%');
    assert.equal(await api.text('#stage'), EN['progress.cancelling']);
    await api.send(ch, { kind: 'failed', error: { code: 'cancelled' }, key: 'error.cancelled' });
    await waitHeading(api, EN['cancelled.title']);
    await api.page.click('#primary');
    await waitHeading(api, EN['welcome.fresh.title']);
  });
});

// The close button of the top bar: [state, what it calls]
const CLOSE_BUTTON = [
  ['welcome', async () => {}, 'close_window'],
  ['install running', async (api) => { await toProgress(api); }, 'cancel'],
  ['done', async (api) => { const ch = await toProgress(api); await api.send(ch, { kind: 'done', dir: DIR }); await waitHeading(api, EN['done.install.title']); }, 'close_window'],
];
for (const [state, steps, expected] of CLOSE_BUTTON) {
  test(`close button: ${state}`, async () => {
    await withPage({}, {}, async (api) => {
      await steps(api);
      const before = await cmds(api);
      await api.page.click('#win-close');
      await api.waitCall(expected);
      const after = await cmds(api);
      assert.deepEqual(after.slice(before.length), [expected]);
      if (expected === 'cancel') assert.equal(await api.text('#stage'), EN['progress.cancelling']);
    });
  });
}

test('change folder: nothing happens without a choice; a choice is checked and shown', async () => {
  await withPage({}, { pick_dir: [{ value: null }, { value: '' }, { value: 'E:\\Spiele\\Zarvo' }],
    check_dir: { value: dirCheck({ dir: 'E:\\Spiele\\Zarvo' }) } }, async (api) => {
    await api.page.click('#change-dir');
    await api.waitCall('pick_dir');
    await api.page.click('#change-dir');
    await api.waitCall('pick_dir', 2);
    await api.settle();
    assert.deepEqual(await cmds(api), ['pick_dir', 'pick_dir']);
    await api.page.click('#change-dir');
    await api.waitCall('check_dir');
    await api.page.waitForFunction(() => document.querySelector('.row-path').textContent === 'E:\\Spiele\\Zarvo');
    const calls = await api.calls();
    assert.deepEqual(calls.filter((c) => c.cmd === 'pick_dir').map((c) => c.args), [{ current: DIR }, { current: DIR }, { current: DIR }]);
    assert.deepEqual(calls.find((c) => c.cmd === 'check_dir').args, { dir: 'E:\\Spiele\\Zarvo' });
    assert.equal(await api.page.evaluate(() => document.activeElement.id), 'change-dir');
  });
});

test('a rejected command ends its flow and leaves the view as it was', async () => {
  await withPage({}, { check_dir: { reject: 'no' }, pick_dir: { reject: 'busy' } }, async (api) => {
    await api.page.click('#primary');
    await api.waitCall('check_dir');
    await api.page.click('#change-dir');
    await api.waitCall('pick_dir');
    await api.settle();
    assert.equal(await api.heading(), EN['welcome.fresh.title']);
    assert.deepEqual(await cmds(api), ['check_dir', 'pick_dir']);
  });
});

test('done: open the program, then close, also when opening is refused', async () => {
  for (const open of [{ value: null }, { reject: 'not installed' }]) {
    await withPage({}, { open_zarvo: open }, async (api) => {
      const ch = await toProgress(api);
      await api.send(ch, { kind: 'done', dir: DIR });
      await waitHeading(api, EN['done.install.title']);
      await api.page.click('#primary');
      await api.waitCall('close_window');
      assert.deepEqual((await cmds(api)).slice(-2), ['open_zarvo', 'close_window']);
    });
  }
});

test('done after an update names the version', async () => {
  await withPage({ plan: 'update' }, {}, async (api) => {
    assert.equal(await api.page.locator('#change-dir').count(), 0);
    assert.equal(await api.text('.row-state >> nth=0'), EN['card.folderLocked']);
    const ch = await toProgress(api);
    assert.equal(await api.heading(), EN['progress.update']);
    await api.send(ch, { kind: 'done', dir: DIR });
    await waitHeading(api, fill(EN['done.update.title'], { version: '1.0.1' }));
    assert.equal(await api.text('#view .sub'), EN['done.update.sub']);
  });
});

// Failure messages: [code, error, key, heading key, line below, keeps a primary button, uninstall mode]
const FAILURES = [
  ['invalidPath', { code: 'invalidPath', problem: 'driveRoot' }, 'error.invalidPath', 'failed.title',
    `${EN['error.invalidPath']} ${EN['path.driveRoot']}`, true, false],
  ['installedElsewhere', { code: 'installedElsewhere', path: 'D:\\Zarvo' }, 'error.installedElsewhere', 'failed.title',
    fill(EN['error.installedElsewhere'], { path: 'D:\\Zarvo' }), true, false],
  ['noWriteAccess', { code: 'noWriteAccess', path: 'C:\\P' }, 'error.noWriteAccess', 'failed.accessTitle',
    fill(EN['error.noWriteAccess'], { path: 'C:\\P' }), true, false],
  ['notEnoughDisk', { code: 'notEnoughDisk', need: 64925696, free: 1048577 }, 'error.notEnoughDisk', 'failed.diskTitle',
    fill(EN['error.notEnoughDisk'], { need: 62, free: 2 }), true, false],
  ['disk full', { code: 'notEnoughDisk', need: 0, free: 0 }, 'error.diskFull', 'failed.diskTitle', EN['error.diskFull'], true, false],
  ['corruptPayload', { code: 'corruptPayload' }, 'error.corruptPayload', 'failed.corruptTitle', EN['error.corruptPayload'], false, false],
  ['fileLocked', { code: 'fileLocked', path: 'C:\\Z\\Zarvo.exe' }, 'error.fileLocked', 'failed.title',
    fill(EN['error.fileLocked'], { path: 'C:\\Z\\Zarvo.exe' }), true, false],
  ['io, replacement patterns kept as text', { code: 'io', step: 'files', detail: 'C:\\$&\\{path}: denied' }, 'error.io', 'failed.title',
    'Something went wrong: C:\\$&\\{path}: denied', true, false],
  ['notInstalled', { code: 'notInstalled' }, 'error.notInstalled', 'failed.title', EN['error.notInstalled'], false, true],
  ['alreadyRunning', { code: 'alreadyRunning' }, 'error.alreadyRunning', 'failed.title', EN['error.alreadyRunning'], false, true],
  ['io during an uninstall', { code: 'io', step: 'internal', detail: 'internal error' }, 'error.io', 'failed.title',
    fill(EN['error.io'], { detail: 'internal error' }), true, true],
];
for (const [name, error, key, titleKey, sub, keepsPrimary, uninstall] of FAILURES) {
  test(`failed view: ${name}`, async () => {
    await withPage({ mode: uninstall ? 'uninstall' : 'install' }, {}, async (api) => {
      const ch = uninstall ? await toUninstallProgress(api) : await toProgress(api);
      await api.send(ch, { kind: 'failed', error, key });
      await waitHeading(api, EN[titleKey]);
      assert.equal(await api.text('#view .sub'), sub);
      assert.equal(await api.text('#view .note'), EN['failed.rolledBack']);
      assert.equal(await api.text('#secondary'), EN['action.close']);
      const primary = await api.page.locator('#primary').count();
      assert.equal(primary, keepsPrimary ? 1 : 0);
      if (keepsPrimary) {
        assert.equal(await api.text('#primary'), EN[uninstall ? 'action.retry' : 'action.back']);
        await api.page.click('#primary');
        await waitHeading(api, EN[uninstall ? 'uninstall.title' : 'welcome.fresh.title']);
      }
    });
  });
}

// A boot answer the page cannot use: [name, answer, text shown]
const BAD_BOOT = [
  ['refused', { reject: 'invalid UTF-8 in a path' }, 'invalid UTF-8 in a path'],
  ['without a plan', { value: { mode: 'install', version: '1.0.1' } }, null],
];
for (const [name, answer, text] of BAD_BOOT) {
  test(`boot ${name}: the reason is shown, the window appears and can be closed`, async () => {
    const api = await openPage(browser, server, { boot: answer });
    try {
      const shown = await api.text('#view .note');
      if (text) assert.equal(shown, text);
      else assert.ok(shown.length > 0);
      assert.equal(await api.page.getAttribute('#view .note', 'role'), 'alert');
      await api.page.click('#win-close');
      await api.waitCall('close_window');
      assert.equal((await api.calls('close_window')).length, 1);
      assert.deepEqual(api.errors, []);
    } finally {
      await api.close();
    }
  });
}
