'use strict';
// The setup's page: a small state machine of eight views over the window shell's script
// interface (window.zarvo). Every text comes from the dictionaries of the boot answer.
(() => {
  const native = window.zarvo;
  const $ = (id) => document.getElementById(id);
  const viewEl = $('view');
  const langButton = $('lang-button');
  const langMenu = $('lang-menu');
  const moonLit = $('moon-lit');
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  // ---- page state ----------------------------------------------------------------------

  let boot = null;
  let view = 'welcome';
  let data = {};
  const options = { dir: '', desktop: true, autostart: false, deleteData: false };
  let check = null;
  let language = 'en';
  let working = false;
  // The flow that waits for a native answer, if any: while one is current, further presses
  // of the buttons that start a flow are ignored. A flow the user has left is no longer
  // current, and the answers it still gets are dropped.
  let currentFlow = null;
  const moon = { current: 0.12, goal: 0.12, frame: 0 };

  // ---- texts ---------------------------------------------------------------------------

  // Fills "{name}" placeholders by plain substitution, in the caller's order.
  function fill(text, values) {
    let out = text;
    if (values) {
      for (const name of Object.keys(values)) out = out.split('{' + name + '}').join(String(values[name]));
    }
    return out;
  }

  function dyn(key, values) {
    const dict = boot && boot.dictionaries ? boot.dictionaries[language] : undefined;
    const text = dict && Object.prototype.hasOwnProperty.call(dict, key) ? dict[key] : key;
    return fill(text, values);
  }
  const t = dyn;

  const ESCAPES = { '&': '&#38;', '<': '&#60;', '>': '&#62;', '"': '&#34;', "'": '&#39;' };
  const esc = (text) => String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  const MIB = 1048576;
  function mb(bytes) {
    const n = Number(bytes) || 0;
    return Math.floor(n / MIB) + (n % MIB ? 1 : 0);
  }

  function shortPath(path, limit = 42) {
    const text = String(path);
    if (text.length <= limit) return text;
    const head = Math.ceil(0.34 * limit);
    return text.slice(0, head) + '\u2026' + text.slice(text.length - (limit - head - 1));
  }

  function errorText(message) {
    const error = (message && message.error) || {};
    let text = t(message && message.key, {
      path: error.path ?? '',
      detail: error.detail ?? '',
      need: mb(error.need ?? 0),
      free: mb(error.free ?? 0),
    });
    if (error.code === 'invalidPath') text += ' ' + t('path.' + error.problem);
    return text;
  }

  // ---- calls to the native side --------------------------------------------------------

  const call = (name, args) => native.invoke(name, args);
  // For calls whose answer the page does not use: a rejection is dropped.
  const fire = (name, args) => { call(name, args).catch(() => {}); };
  const startView = () => (boot && boot.mode === 'uninstall' ? 'uninstall' : 'welcome');
  const uninstallMode = () => boot && boot.mode === 'uninstall';

  // ---- the moon ------------------------------------------------------------------------

  function moonPath(f) {
    const rx = (Math.abs(1 - 2 * f) * 190).toFixed(1);
    const sweep = f > 0.5 ? 1 : 0;
    return 'M200 10A190 190 0 0 1 200 390A' + rx + ' 190 0 0 ' + sweep + ' 200 10Z';
  }

  function drawMoon(f) { moonLit.setAttribute('d', moonPath(f)); }

  function stepMoon() {
    moon.frame = 0;
    moon.current += (moon.goal - moon.current) * 0.14;
    if (Math.abs(moon.goal - moon.current) < 0.002) moon.current = moon.goal;
    drawMoon(moon.current);
    if (moon.current !== moon.goal) moon.frame = requestAnimationFrame(stepMoon);
  }

  function setMoonGoal(fill) {
    moon.goal = Math.min(1, Math.max(0.02, fill));
    if (reducedMotion.matches) {
      if (moon.frame) cancelAnimationFrame(moon.frame);
      moon.frame = 0;
      moon.current = moon.goal;
      drawMoon(moon.current);
      return;
    }
    if (moon.frame) return;
    if (moon.current === moon.goal) return;
    moon.frame = requestAnimationFrame(stepMoon);
  }

  // ---- markup helpers ------------------------------------------------------------------

  const CHECK_ICON = '<svg class="icon check" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><path d="M3 7.5 5.75 10.25 11 4.5"/></svg>';

  function heading(title, sub) {
    let html = '<h1 class="title">' + esc(title) + '</h1>';
    if (sub !== undefined) html += '<p class="sub">' + esc(sub) + '</p>';
    return html;
  }

  const note = (text, bad) => '<p class="note' + (bad ? ' bad' : '') + '" role="status">' + esc(text) + '</p>';

  function folderRow(titleKey, dir, extra, button) {
    return '<div class="row"><div class="row-text">'
      + '<span class="row-title">' + esc(t(titleKey)) + '</span>'
      + '<span class="row-path" title="' + esc(dir) + '">' + esc(shortPath(dir, 38)) + '</span>'
      + (extra ? '<span class="row-state">' + esc(extra) + '</span>' : '')
      + '</div>' + (button || '') + '</div>';
  }

  function switchRow(id, titleKey, stateText, danger, wrap) {
    const on = options[SWITCHES[id]];
    return '<label class="row switch-row' + (danger ? ' danger' : '') + '"><span class="row-text">'
      + '<span class="row-title">' + esc(t(titleKey)) + '</span>'
      + '<span class="row-state' + (wrap ? ' wrap' : '') + '">' + esc(stateText) + '</span></span>'
      + '<span class="switch"><input type="checkbox" id="' + id + '"' + (on ? ' checked' : '') + '>'
      + '<span class="switch-track" aria-hidden="true"><span class="switch-knob"></span></span></span></label>';
  }

  const SWITCHES = { desktop: 'desktop', autostart: 'autostart', 'delete-data': 'deleteData' };

  function button(id, label, disabled) {
    const cls = id === 'primary' ? 'btn btn-primary' : 'btn btn-ghost';
    return '<button type="button" id="' + id + '" class="' + cls + '"' + (disabled ? ' disabled' : '') + '>' + esc(label) + '</button>';
  }

  function folderNote() {
    if (!check) return '';
    if (check.problem) return note(t('path.' + check.problem), true);
    if (check.writable === false) return note(t('dir.noWrite'), true);
    if (check.enoughSpace === false) {
      return note(t('dir.noSpace', { need: mb(check.needBytes), free: mb(check.freeBytes ?? 0) }), true);
    }
    if (check.replacesForeignExe === true) return note(t('dir.replace'), false);
    return '';
  }

  function currentVersion() {
    const existing = boot.plan && boot.plan.existing;
    return existing && existing.version ? existing.version : '';
  }

  // ---- views ---------------------------------------------------------------------------
  // Each view gives its heading, line below, body, buttons and moon fill. A button is
  // {label, action, disabled}; actions are the flows below.

  const VIEWS = {
    welcome() {
      const version = boot.version;
      const current = currentVersion();
      const mode = boot.plan.mode;
      const texts = {
        fresh: [t('welcome.fresh.title'), t('welcome.fresh.sub'), t('action.install')],
        update: [t('welcome.update.title', { version }),
          current ? t('welcome.update.sub', { current }) : t('welcome.updateUnknown.sub'), t('action.update')],
        reinstall: [t('welcome.reinstall.title', { version }), t('welcome.reinstall.sub'), t('action.reinstall')],
        downgrade: [t('welcome.downgrade.title', { version }), t('welcome.downgrade.sub', { current }),
          t('action.downgrade', { version })],
      }[mode] || [t('welcome.fresh.title'), t('welcome.fresh.sub'), t('action.install')];
      const locked = boot.plan.dirLocked === true;
      const rows = '<div class="rows">'
        + folderRow('card.folder', options.dir, locked ? t('card.folderLocked') : '',
          locked ? '' : '<button type="button" id="change-dir" class="btn-small">' + esc(t('action.change')) + '</button>')
        + switchRow('desktop', 'card.desktop', t(options.desktop ? 'card.desktopOn' : 'card.desktopOff'))
        + switchRow('autostart', 'card.autostart', t(options.autostart ? 'card.autostartOn' : 'card.autostartOff'))
        + '</div>';
      const meta = '<p class="meta">' + esc(t('meta.version', { version: '' }).trim()) + ' '
        + '<span class="mono">' + esc(version) + '</span> · ' + esc(t('meta.size', { size: mb(boot.sizeBytes) })) + '</p>';
      return {
        head: heading(texts[0], texts[1]),
        body: rows + folderNote(),
        meta,
        primary: { label: texts[2], action: installFlow, disabled: !(check && check.ok === true) },
        fill: 0.14,
      };
    },

    running() {
      const state = data.state;
      const notes = { closing: 'running.closing', unsupported: 'running.unsupported', still: 'running.still' };
      return {
        head: heading(t('running.title'), t('running.sub')),
        body: notes[state] ? note(t(notes[state]), false) : '',
        secondary: { label: t('action.back'), action: runningBack },
        primary: {
          label: t(state === 'unsupported' || state === 'still' ? 'action.continue' : 'action.closeZarvo'),
          action: runningFlow,
          disabled: state === 'closing',
        },
        fill: 0.3,
      };
    },

    progress() {
      const install = data.kind === 'install';
      const title = install ? t(boot.plan.mode === 'fresh' ? 'progress.install' : 'progress.update') : t('progress.uninstall');
      return {
        head: heading(title),
        body: '<div class="progress"><div id="percent" class="percent"></div>'
          + '<p id="stage" class="stage" aria-live="polite"></p>'
          + '<div id="track" class="track" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-labelledby="stage">'
          + '<div id="bar" class="bar"></div></div></div>',
        secondary: install ? { label: t('action.cancel'), action: cancelInstall, disabled: data.cancelling === true } : null,
        fill: progressFill(),
      };
    },

    done() {
      const fresh = boot.plan.mode === 'fresh';
      return {
        head: fresh ? heading(t('done.install.title'), t('done.install.sub'))
          : heading(t('done.update.title', { version: boot.version }), t('done.update.sub')),
        body: '',
        secondary: { label: t('action.close'), action: closeWindow },
        primary: { label: t('action.open'), action: openAndClose },
        fill: 1,
      };
    },

    failed() {
      const failure = data.failure || {};
      const code = failure.error && failure.error.code;
      const titles = { corruptPayload: 'failed.corruptTitle', notEnoughDisk: 'failed.diskTitle', noWriteAccess: 'failed.accessTitle' };
      const final = code === 'corruptPayload' || code === 'notInstalled' || code === 'alreadyRunning';
      return {
        head: heading(t(titles[code] || 'failed.title'), errorText(failure)),
        body: note(t('failed.rolledBack'), false),
        secondary: { label: t('action.close'), action: closeWindow },
        primary: final ? null : { label: t(uninstallMode() ? 'action.retry' : 'action.back'), action: backToStart },
        fill: 0.06,
      };
    },

    cancelled() {
      return {
        head: heading(t('cancelled.title'), t('cancelled.sub')),
        body: '',
        secondary: { label: t('action.close'), action: closeWindow },
        primary: { label: t('action.back'), action: backToStart },
        fill: 0.14,
      };
    },

    uninstall() {
      const dir = boot.uninstallDir;
      return {
        head: heading(t('uninstall.title'), t('uninstall.sub')),
        body: '<div class="rows">'
          + folderRow('uninstall.folder', dir == null ? '' : dir)
          + switchRow('delete-data', 'uninstall.dataLabel',
            t(options.deleteData ? 'uninstall.dataWarning' : 'uninstall.dataOff'), true, true)
          + '</div>',
        secondary: { label: t('action.keep'), action: closeWindow },
        primary: {
          label: t(options.deleteData ? 'action.uninstallAll' : 'action.uninstall'),
          action: uninstallFlow,
          disabled: dir == null,
        },
        fill: 0.5,
      };
    },

    uninstalled() {
      const errors = Array.isArray(data.dataErrors) ? data.dataErrors : [];
      let sub;
      if (errors.length > 0) sub = t('uninstalled.partial', { path: boot.dataDir });
      else if (data.dataDeleted === true) sub = t('uninstalled.removed');
      else sub = t('uninstalled.kept', { path: boot.dataDir });
      return {
        head: heading(t('uninstalled.title'), sub),
        body: '',
        primary: { label: t('action.close'), action: closeWindow },
        fill: 0.02,
      };
    },
  };

  function progressFill() {
    const overall = typeof data.overall === 'number' ? data.overall : 0;
    return data.kind === 'uninstall' ? 1 - overall : overall;
  }

  // ---- rendering -----------------------------------------------------------------------

  let actions = {};

  function show(name, record, focus) {
    view = name;
    data = record || {};
    render({ focus });
  }

  function render({ focus, animate = true } = {}) {
    const spec = VIEWS[view]();
    actions = { primary: spec.primary, secondary: spec.secondary };

    let foot = '<div class="actions">' + (spec.meta || '');
    if (spec.secondary) foot += button('secondary', spec.secondary.label, spec.secondary.disabled);
    if (spec.primary) foot += button('primary', spec.primary.label, spec.primary.disabled);
    foot += '</div>';
    viewEl.innerHTML = spec.head + '<div class="body">' + spec.body + '</div>' + foot;

    for (const a of viewEl.getAnimations()) a.cancel();
    viewEl.classList.remove('enter');
    if (animate) {
      getComputedStyle(viewEl).animationName; // restart the entry animation
      viewEl.classList.add('enter');
    }

    for (const id of ['primary', 'secondary']) {
      const el = $(id);
      if (el) el.addEventListener('click', () => { if (actions[id]) actions[id].action(); });
    }
    const change = $('change-dir');
    if (change) change.addEventListener('click', changeFolderFlow);
    for (const id of Object.keys(SWITCHES)) {
      const input = $(id);
      if (!input) continue;
      input.addEventListener('change', () => {
        options[SWITCHES[id]] = input.checked;
        render({ focus: id, animate: false });
      });
    }

    paintChrome(spec.fill);
    if (view === 'progress') paintProgress();
    applyFocus(focus);
  }

  function applyFocus(focus) {
    if (focus === '') {
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
      return;
    }
    if (focus) {
      const el = $(focus);
      if (el) { el.focus({ preventScroll: true }); return; }
    }
    const preferred = view === 'uninstall' ? 'secondary' : 'primary';
    const el = $(preferred) || $('secondary');
    if (el && !el.disabled) el.focus({ preventScroll: true });
  }

  function languageName(code) {
    const entry = (boot.languages || []).find((l) => l.code === code);
    return entry ? entry.name : code;
  }

  function paintChrome(fill) {
    document.documentElement.lang = language;
    setMoonGoal(fill);
    for (const el of document.querySelectorAll('[data-i18n-label]')) {
      el.setAttribute('aria-label', t(el.getAttribute('data-i18n-label')));
    }
    const name = languageName(language);
    $('lang-current').textContent = name;
    langButton.setAttribute('aria-label', t('lang.label') + ': ' + name);
    for (const item of langMenu.querySelectorAll('.lang-item')) {
      item.setAttribute('aria-checked', item.getAttribute('data-code') === language ? 'true' : 'false');
    }
    langButton.hidden = view === 'progress' || view === 'done' || view === 'uninstalled';
    if (langButton.hidden && langMenu.matches(':popover-open')) langMenu.hidePopover();
  }

  // Repaints only the percentage, the stage line, the bar and the moon.
  function paintProgress() {
    setMoonGoal(progressFill());
    const overall = typeof data.overall === 'number' ? data.overall : 0;
    const value = Math.round(parseFloat((overall * 100).toPrecision(12)));
    $('stage').textContent = data.cancelling === true ? t('progress.cancelling') : t('stage.' + data.stage);
    $('percent').textContent = value + '%';
    $('bar').style.transform = 'translateX(' + (value - 100) + '%)';
    $('track').setAttribute('aria-valuenow', String(value));
  }

  // ---- flows ---------------------------------------------------------------------------

  // Thrown out of a flow whose answer came after the user left it.
  const LEFT = Symbol('left');

  // Runs a flow unless one is already current. The flow makes its calls through `ask`,
  // which ends it at the answer when the flow is no longer current: that answer starts
  // nothing, shows nothing and frees no guard, since the guard may belong to a newer flow.
  // A rejected call ends the flow quietly.
  function guarded(flow) {
    return async () => {
      if (currentFlow) return;
      const self = {};
      currentFlow = self;
      const ask = async (name, args) => {
        const answer = await call(name, args);
        if (currentFlow !== self) throw LEFT;
        return answer;
      };
      try { await flow(ask); } catch (_) { /* the view stays as it was */ } finally {
        if (currentFlow === self) currentFlow = null;
      }
    };
  }

  // The user left the current flow: its answers, whenever they come, change nothing.
  function leaveFlow() { currentFlow = null; }

  async function checkFolder(ask) {
    const answer = await ask('check_dir', { dir: options.dir });
    check = answer;
    if (answer && (answer.ok === true || answer.problem == null) && typeof answer.dir === 'string') options.dir = answer.dir;
    return answer;
  }

  const installFlow = guarded(async (ask) => {
    const answer = await checkFolder(ask);
    if (!answer || answer.ok !== true) { show('welcome'); return; }
    if (await ask('zarvo_running', { dir: options.dir }) === true) { show('running', { state: 'ask' }); return; }
    startInstall();
  });

  function startInstall() {
    working = true;
    show('progress', { kind: 'install', overall: 0, stage: 'verify', cancelling: false });
    const channel = new native.Channel((message) => {
      if (message && message.kind === 'progress') {
        data.overall = message.overall;
        data.stage = message.stage;
        if (view === 'progress') paintProgress();
      } else if (message && message.kind === 'done') {
        working = false;
        show('done');
      } else {
        working = false;
        handleFailure(message);
      }
    });
    fire('start_install', { args: { dir: options.dir, desktop: options.desktop, autostart: options.autostart }, channel });
  }

  function handleFailure(message) {
    const code = message && message.error && message.error.code;
    if (code === 'cancelled') show('cancelled');
    else if (code === 'zarvoRunning') show('running', { state: 'ask' });
    else show('failed', { failure: message });
  }

  function folderToTest() {
    if (!uninstallMode()) return options.dir;
    return options.deleteData ? null : boot.uninstallDir;
  }

  function goOnWithWork() {
    if (uninstallMode()) startUninstall();
    else startInstall();
  }

  const runningFlow = guarded(async (ask) => {
    const dir = folderToTest();
    if (await ask('zarvo_running', { dir }) !== true) { goOnWithWork(); return; }
    show('running', { state: 'closing' });
    const answer = await ask('close_zarvo', { dir });
    if (answer === 'closed') goOnWithWork();
    else if (answer === 'unsupported') show('running', { state: 'unsupported' });
    else show('running', { state: 'still' });
  });

  function runningBack() {
    fire('cancel');
    // Whatever the running view's flow still waits for no longer holds the buttons, and
    // its answer must not start the work the user just turned away from.
    leaveFlow();
    show(startView());
  }

  const uninstallFlow = guarded(async (ask) => {
    if (await ask('zarvo_running', { dir: folderToTest() }) === true) { show('running', { state: 'ask' }); return; }
    startUninstall();
  });

  function startUninstall() {
    working = true;
    show('progress', { kind: 'uninstall', overall: 0.5, stage: 'files' });
    const channel = new native.Channel((message) => {
      working = false;
      if (message && message.kind === 'done') show('uninstalled', message);
      else handleFailure(message);
    });
    fire('start_uninstall', { deleteData: options.deleteData, channel });
  }

  function cancelInstall() {
    data.cancelling = true;
    render({ animate: false });
    fire('cancel');
  }

  const changeFolderFlow = guarded(async (ask) => {
    const picked = await ask('pick_dir', { current: options.dir });
    if (picked == null || picked === '') return;
    options.dir = String(picked);
    await checkFolder(ask);
    show('welcome', {}, 'change-dir');
  });

  function closeWindow() { fire('close_window'); }

  async function openAndClose() {
    try { await call('open_zarvo'); } catch (_) { /* the window closes all the same */ }
    closeWindow();
  }

  function backToStart() { show(startView()); }

  function onCloseButton() {
    if (working) {
      if (view === 'progress' && data.kind === 'install') cancelInstall();
      return;
    }
    closeWindow();
  }

  // ---- language menu -------------------------------------------------------------------

  function buildLanguageMenu() {
    langMenu.textContent = '';
    for (const entry of boot.languages || []) {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'lang-item';
      item.setAttribute('role', 'menuitemradio');
      item.setAttribute('data-code', entry.code);
      item.setAttribute('lang', entry.code);
      item.tabIndex = -1;
      item.innerHTML = '<span class="lang-name">' + esc(entry.name) + '</span>' + CHECK_ICON;
      item.addEventListener('click', () => chooseLanguage(entry.code));
      langMenu.appendChild(item);
    }
  }

  const menuItems = () => Array.from(langMenu.querySelectorAll('.lang-item'));

  function chooseLanguage(code) {
    language = code;
    if (langMenu.matches(':popover-open')) langMenu.hidePopover();
    fire('set_language', { code });
    render({ focus: 'lang-button', animate: false });
  }

  function focusCurrentItem() {
    const items = menuItems();
    const current = items.find((i) => i.getAttribute('data-code') === language) || items[0];
    if (current) current.focus({ preventScroll: true });
  }

  function wireLanguageMenu() {
    // From the keyboard the menu opens here, so that its item has focus before the next
    // key; a click opens it through the button's popover target.
    const OPENING_KEYS = ['ArrowDown', 'ArrowUp', 'Enter', ' '];
    langButton.addEventListener('keydown', (event) => {
      if (OPENING_KEYS.includes(event.key) && !langMenu.matches(':popover-open')) {
        event.preventDefault();
        langMenu.showPopover();
        focusCurrentItem();
      }
    });
    // Every opening and closing, by the button, a click outside or Escape, passes here as
    // it happens; focus inside a closing menu goes back to the button.
    langMenu.addEventListener('beforetoggle', (event) => {
      const opening = event.newState === 'open';
      langButton.setAttribute('aria-expanded', opening ? 'true' : 'false');
      if (!opening && langMenu.contains(document.activeElement)) langButton.focus({ preventScroll: true });
    });
    langMenu.addEventListener('toggle', (event) => {
      if (event.newState === 'open' && langMenu.matches(':popover-open') && !langMenu.contains(document.activeElement)) {
        focusCurrentItem();
      }
    });
    langMenu.addEventListener('keydown', (event) => {
      const items = menuItems();
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement);
      let next = null;
      switch (event.key) {
        case 'ArrowDown': next = items[(at + 1) % items.length]; break;
        case 'ArrowUp': next = items[(at - 1 + items.length) % items.length]; break;
        case 'Home': next = items[0]; break;
        case 'End': next = items[items.length - 1]; break;
        case 'Tab':
          event.preventDefault();
          langMenu.hidePopover();
          return;
        default: return;
      }
      event.preventDefault();
      next.focus({ preventScroll: true });
    });
  }

  // ---- the browser's own behaviour -----------------------------------------------------

  // Reload, print, save, find, find again and view source. Each is matched by its character
  // and by its physical key: with a Russian (or any other non-Latin) layout Control+R
  // arrives as Control and "к", and must stay with the page all the same.
  const BROWSER_LETTERS = 'rpsfgu';
  const BROWSER_CODES = ['KeyR', 'KeyP', 'KeyS', 'KeyF', 'KeyG', 'KeyU'];

  function suppressBrowserBehaviour() {
    document.addEventListener('contextmenu', (event) => event.preventDefault());
    document.addEventListener('dragstart', (event) => event.preventDefault());
    document.addEventListener('keydown', (event) => {
      const key = event.key;
      if (key === 'F5' || event.code === 'F5') { event.preventDefault(); return; }
      if (!event.ctrlKey && !event.metaKey) return;
      const letter = typeof key === 'string' && key.length === 1 && BROWSER_LETTERS.includes(key.toLowerCase());
      if (letter || BROWSER_CODES.includes(event.code)) event.preventDefault();
    });
  }

  // ---- start ---------------------------------------------------------------------------

  function fontsOrTimeout() {
    return Promise.race([
      document.fonts ? document.fonts.ready : Promise.resolve(),
      new Promise((resolve) => setTimeout(resolve, 600)),
    ]);
  }

  // Without a usable boot answer the page has no texts: it shows the reason, keeps the
  // close button, and lets the window appear so that the user can close it.
  function showStartFailure(error) {
    viewEl.textContent = '';
    const text = document.createElement('p');
    text.className = 'note bad';
    text.setAttribute('role', 'alert');
    text.textContent = typeof error === 'string' ? error : String(error && error.message ? error.message : JSON.stringify(error));
    viewEl.appendChild(text);
    langButton.hidden = true;
    if (!closeWired) $('win-close').addEventListener('click', closeWindow);
  }
  let closeWired = false;

  function begin(answer) {
    boot = answer;
    language = boot.language;
    options.dir = boot.plan.dir;
    options.desktop = boot.plan.desktop;
    options.autostart = boot.plan.autostart;
    check = boot.check || null;

    buildLanguageMenu();
    wireLanguageMenu();
    drawMoon(moon.current);
    $('win-min').addEventListener('click', () => fire('minimize_window'));
    $('win-close').addEventListener('click', onCloseButton);
    closeWired = true;
    suppressBrowserBehaviour();
    show(startView(), {}, '');
  }

  async function start() {
    try {
      begin(await call('boot'));
    } catch (error) {
      showStartFailure(error);
    }
    await fontsOrTimeout();
    requestAnimationFrame(() => fire('ready'));
  }

  start();
})();
