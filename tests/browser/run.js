// Entry for ctest: node run.js --bot PATH --sim PATH --screenshots DIR [file.test.js ...]
// Exits 77 (ctest's skip) when the browser is not installed.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const SKIP = 77;
const args = process.argv.slice(2);
const files = [];
for (let i = 0; i < args.length; i++) {
  const flag = { '--bot': 'SK_BOT_BIN', '--sim': 'SK_SIM_BIN', '--screenshots': 'SK_SCREENSHOTS', '--chromium': 'SK_CHROMIUM' }[args[i]];
  // Absolute: the bot runs in a work folder of its own.
  if (flag) process.env[flag] = path.resolve(args[++i]);
  else files.push(args[i]);
}

const chromium = process.env.SK_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) {
  console.log(`SKIP: no Chromium at ${chromium} (scripts/setup installs it)`);
  process.exit(SKIP);
}
try {
  require.resolve('puppeteer-core');
} catch (_) {
  console.error('puppeteer-core is not installed: run scripts/setup (npm install in tests/browser)');
  process.exit(1);
}

const chosen = files.length ? files : fs.readdirSync(__dirname).filter((f) => f.endsWith('.test.js'));
for (const f of chosen) require(path.resolve(__dirname, path.basename(f)));
