'use strict';
// The puppeteer side of one measurement, in a node process of its own so that
// its memory and start are its own: `node pptr_worker.js JOB.json`. Prints one
// JSON line with the figures.

const fs = require('fs');
const path = require('path');
const { performance } = require('perf_hooks');
const puppeteer = require('puppeteer-core');

const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

function launch() {
  return puppeteer.launch({
    executablePath: job.executablePath,
    // The switches are Tolvanek's own, read from its browser process.
    ignoreDefaultArgs: true,
    args: job.args,
    pipe: true,
    headless: true,
    // The window's own size, as Tolvanek has it; no emulation on top.
    defaultViewport: null,
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  });
}

async function startup() {
  const t0 = performance.now();
  const browser = await launch();
  const launched = performance.now();
  const page = await browser.newPage();
  const opened = performance.now();
  await page.goto(job.base + '/small.html', { waitUntil: 'load' });
  const ready = performance.now();
  const readyWall = Date.now();
  await browser.close();
  const closed = performance.now();
  return {
    startupMs: ready - t0,
    phases: { launch: launched - t0, newPage: opened - launched, goto: ready - opened },
    readyWall,
    closeMs: closed - ready,
  };
}

function downloadWaiter(cdp) {
  let pending = null;
  cdp.on('Browser.downloadProgress', (e) => {
    if (!pending) return;
    if (e.state === 'completed') pending.resolve(e);
    else if (e.state === 'canceled') pending.reject(new Error('download canceled'));
  });
  return () =>
    new Promise((resolve, reject) => {
      pending = { resolve, reject };
    });
}

async function runStep(page, step, ctx) {
  switch (step.kind) {
    case 'url':
      await page.goto(step.url, { waitUntil: 'load' });
      return;
    case 'sleep':
      await new Promise((resolve) => setTimeout(resolve, step.ms));
      return;
    case 'include':
      await page.evaluate(fs.readFileSync(path.join(job.includeDir, step.name), 'utf8'));
      return;
    case 'js':
      await page.evaluate(step.code);
      return;
    case 'pdf':
      await page.pdf({ path: path.join(job.outDir, step.name) });
      return;
    case 'png':
      await page.screenshot({ path: path.join(job.outDir, step.name) });
      return;
    case 'download': {
      const target = path.join(job.outDir, step.name);
      fs.rmSync(target, { force: true });
      const href = await page.$eval('#dl', (a) => a.href);
      if (href !== step.url) throw new Error('download link is ' + href + ', not ' + step.url);
      const done = ctx.nextDownload();
      await page.click('#dl');
      await done;
      const size = fs.statSync(target).size;
      if (size !== step.size) throw new Error('download has ' + size + ' bytes');
      return;
    }
    default:
      throw new Error('unknown step kind ' + step.kind);
  }
}

async function work() {
  fs.mkdirSync(job.outDir, { recursive: true });
  const browser = await launch();
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {
    behavior: 'allow',
    downloadPath: job.outDir,
    eventsEnabled: true,
  });
  const ctx = { nextDownload: downloadWaiter(cdp) };
  const page = await browser.newPage();
  const starts = {};
  for (const section of job.sections) {
    starts[section.name] = performance.now();
    for (const step of section.steps) await runStep(page, step, ctx);
  }
  const end = performance.now();
  const roundTripMs = await bareRoundTrip(page);
  const sections = {};
  const names = job.sections.map((s) => s.name);
  names.forEach((name, i) => {
    const next = i + 1 < names.length ? starts[names[i + 1]] : end;
    sections[name] = next - starts[name];
  });
  await browser.close();
  return { sections, roundTripMs };
}

// The floor under a script step: one Runtime.evaluate of the line as
// Tolvanek wraps it, awaited, on a CDP session of its own, with nothing
// between the replies.
async function bareRoundTrip(page) {
  const { expression, count } = job.roundTrip;
  const client = await page.createCDPSession();
  for (let i = 0; i < 20; i++) await client.send('Runtime.evaluate', { expression, awaitPromise: true });
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await client.send('Runtime.evaluate', { expression, awaitPromise: true });
  const each = (performance.now() - t0) / count;
  await client.detach();
  return each;
}

(async () => {
  const result = job.mode === 'startup' ? await startup() : await work();
  result.maxRssKb = process.resourceUsage().maxRSS;
  result.rssKb = Math.round(process.memoryUsage().rss / 1024);
  process.stdout.write(JSON.stringify(result) + '\n');
})().catch((e) => {
  process.stderr.write('puppeteer worker: ' + (e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
