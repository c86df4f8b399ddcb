'use strict';
// The scripts of tools/ that drive the page in Chromium need the Debian packages and the
// npm packages that tools/install-deps installs (it changes nothing when they are all
// there). Its output goes to standard error, so that a script's own output stays its
// figures; when it fails, the script says so and ends non-zero before measuring anything.
// A benchmark says it in the words every benchmark uses for what it could not measure.
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function installDeps(name, { benchmark = false } = {}) {
  const done = spawnSync(path.join(__dirname, '..', 'install-deps'), [], { stdio: ['ignore', 2, 2] });
  if (done.status !== 0) {
    const how = done.error ? done.error.message : done.signal ? `signal ${done.signal}` : `exit code ${done.status}`;
    const what = `the packages it needs could not be installed (tools/install-deps: ${how})`;
    console.error(benchmark ? `${name}: not measured: anything, ${what}` : `${name}: ${what}`);
    process.exit(1);
  }
}

module.exports = { installDeps };
