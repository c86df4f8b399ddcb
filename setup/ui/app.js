'use strict';
// A plain page until the setup's own page takes its place: it asks for the boot answer,
// shows what it got and tells the window that it has painted.
(async () => {
  const status = document.getElementById('status');
  document.getElementById('win-close').addEventListener('click', () => window.zarvo.invoke('close_window'));
  try {
    const boot = await window.zarvo.invoke('boot');
    status.textContent = `Zarvo ${boot.version} (${boot.mode})`;
  } catch (e) {
    status.textContent = String(e);
  }
  requestAnimationFrame(() => window.zarvo.invoke('ready'));
})();
