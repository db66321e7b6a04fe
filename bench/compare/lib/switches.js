'use strict';
// Puppeteer's Chromium gets exactly the switches Tolvanek gave its own, as
// read from that process: only the profile folders and the start page differ.

function puppeteerArgs(browserArgv, { userDataDir, cacheDir }) {
  const [executable, ...switches] = browserArgv;
  const args = [];
  for (const s of switches) {
    if (s.startsWith('--user-data-dir=') || s.startsWith('--disk-cache-dir=')) continue;
    // The start page (headless) or --app= window page is Tolvanek's own.
    if (!s.startsWith('--') || s.startsWith('--app=')) continue;
    args.push(s);
  }
  args.push('--user-data-dir=' + userDataDir, '--disk-cache-dir=' + cacheDir, 'about:blank');
  return { executable, args };
}

module.exports = { puppeteerArgs };
