'use strict';
// One Tolvanek run in a fresh working folder, watched from outside: start and
// exit times, its own memory (never Chromium's), its log.

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { statusKb, childPids, cmdline } = require('./proc');
const { parseLog } = require('./tolvanek_log');

// Often enough to catch a short start-up's peak while the process still exists.
const SAMPLE_MS = 20;
// A run that was asked to end gets this long before it is killed.
const TERM_GRACE_MS = 10000;

function prepareFolder(folder, { cmdText, includeDir, timeoutMs }) {
  fs.mkdirSync(folder, { recursive: true });
  for (const sub of ['log', 'out']) fs.rmSync(path.join(folder, sub), { recursive: true, force: true });
  fs.writeFileSync(
    path.join(folder, 'config.ini'),
    '[Browser]\nTimeout=' + timeoutMs + '\nDefaultSleep=0\nSaveLog=1\nQuit=1\n',
  );
  fs.writeFileSync(path.join(folder, 'cmd.txt'), cmdText);
  fs.rmSync(path.join(folder, 'token.txt'), { force: true });
  if (includeDir) fs.cpSync(includeDir, path.join(folder, 'include'), { recursive: true });
}

function readLog(folder) {
  const dir = path.join(folder, 'log');
  let text = '';
  for (const name of fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []) {
    if (/^\d{8}\.txt$/.test(name)) text += fs.readFileSync(path.join(dir, name), 'utf8');
  }
  return parseLog(text);
}

// options: exe, folder, cmdText, includeDir, limitMs (whole run), rssEveryMs
// (0: no series), captureBrowserArgs.
function runTolvanek(options) {
  const { exe, folder, limitMs = 120000, rssEveryMs = 0 } = options;
  prepareFolder(folder, {
    cmdText: options.cmdText,
    includeDir: options.includeDir,
    timeoutMs: options.stepTimeoutMs || 30000,
  });
  const stderrFd = fs.openSync(path.join(folder, 'stderr.txt'), 'w');

  return new Promise((resolve, reject) => {
    const spawnAt = Date.now();
    const child = spawn(exe, ['--headless', folder], {
      cwd: folder,
      stdio: ['ignore', stderrFd, stderrFd],
    });
    fs.closeSync(stderrFd);
    const pid = child.pid;
    let hwmKb = 0;
    let browserArgs = null;
    const rss = [];
    let lastRssAt = 0;

    const sampler = setInterval(() => {
      const hwm = statusKb(pid, 'VmHWM');
      if (hwm !== null) hwmKb = Math.max(hwmKb, hwm);
      const now = Date.now();
      if (rssEveryMs > 0 && now - lastRssAt >= rssEveryMs) {
        const kb = statusKb(pid, 'VmRSS');
        if (kb !== null) {
          rss.push({ t: now, kb });
          lastRssAt = now;
        }
      }
      if (options.captureBrowserArgs && !browserArgs) {
        for (const c of childPids(pid)) {
          const args = cmdline(c);
          if (args && args.includes('--remote-debugging-pipe')) browserArgs = args;
        }
      }
    }, SAMPLE_MS);

    let killTimer = null;
    const limit = setTimeout(() => {
      child.kill('SIGTERM');
      killTimer = setTimeout(() => child.kill('SIGKILL'), TERM_GRACE_MS);
    }, limitMs);

    child.on('error', (e) => {
      clearInterval(sampler);
      clearTimeout(limit);
      reject(new Error('starting ' + exe + ': ' + e.message));
    });
    child.on('exit', (code, signal) => {
      const exitAt = Date.now();
      clearInterval(sampler);
      clearTimeout(limit);
      if (killTimer) clearTimeout(killTimer);
      const records = readLog(folder);
      let stderrTail = '';
      try {
        stderrTail = fs.readFileSync(path.join(folder, 'stderr.txt'), 'utf8').slice(-2000);
      } catch {
        // nothing said
      }
      resolve({ spawnAt, exitAt, code, signal, hwmKb, rss, records, browserArgs, stderrTail });
    });
  });
}

module.exports = { runTolvanek };
