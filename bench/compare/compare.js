'use strict';
// Tolvanek against puppeteer-core on the same local site, alternating A/B per
// round. Usage: node compare.js --tolvanek EXE [--rounds N] [--memory-steps N]
//               [--out FILE] [--scratch DIR]

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const plan = require('./lib/plan');
const { startServer } = require('./lib/server');
const { runTolvanek } = require('./lib/tolvanek_run');
const { runPuppeteer } = require('./lib/pptr_run');
const { puppeteerArgs } = require('./lib/switches');
const { stepStarts, firstTime, errorLines } = require('./lib/tolvanek_log');
const { resultsMarkdown, summaryTable } = require('./lib/report');
const { median } = require('./lib/stats');

const HERE = __dirname;
const REPO = path.join(HERE, '..', '..');

function parseArgs(argv) {
  const o = {
    rounds: 5,
    memorySteps: 10000,
    out: path.join(HERE, '..', 'RESULTS.md'),
    scratch: path.join(os.tmpdir(), 'tolvanek-compare-' + process.pid),
    tolvanek: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(a + ' needs a value');
      return argv[++i];
    };
    if (a === '--rounds') o.rounds = Number(value());
    else if (a === '--memory-steps') o.memorySteps = Number(value());
    else if (a === '--out') o.out = path.resolve(value());
    else if (a === '--scratch') o.scratch = path.resolve(value());
    else if (a === '--tolvanek') o.tolvanek = path.resolve(value());
    else throw new Error('unknown argument ' + a);
  }
  if (!o.tolvanek) throw new Error('--tolvanek EXE is needed');
  if (!(o.rounds >= 1)) throw new Error('--rounds must be at least 1');
  return o;
}

const log = (...a) => process.stderr.write(a.join(' ') + '\n');

function tolvanekFailure(run, expectedSteps) {
  const starts = stepStarts(run.records);
  if (run.code !== 0) return 'exit ' + (run.signal || run.code) + '; ' + run.stderrTail.slice(-400);
  if (starts.length !== expectedSteps) return 'ran ' + starts.length + ' of ' + expectedSteps + ' steps';
  return null;
}

// ----------------------------------------------------------- one round

async function tolvanekStartup(ctx, capture) {
  const run = await runTolvanek({
    exe: ctx.opts.tolvanek,
    folder: path.join(ctx.opts.scratch, 'tolvanek-startup'),
    cmdText: 'sleep 1\n',
    captureBrowserArgs: capture,
  });
  const failure = tolvanekFailure(run, 1);
  if (failure) throw new Error('Tolvanek start-up run: ' + failure);
  const firstIn = firstTime(run.records, 'Advance - IN');
  const quit = firstTime(run.records, 'Quit');
  return {
    startupMs: firstIn - run.spawnAt,
    hwmKb: run.hwmKb,
    closeMs: quit !== null ? run.exitAt - quit : null,
    browserArgs: run.browserArgs,
  };
}

async function tolvanekWork(ctx) {
  const sections = plan.workPlan(ctx.base);
  const cmd = plan.toCmdFile(sections);
  const folder = path.join(ctx.opts.scratch, 'tolvanek-work');
  const run = await runTolvanek({
    exe: ctx.opts.tolvanek,
    folder,
    cmdText: cmd.text,
    includeDir: path.join(HERE, 'include'),
    limitMs: 600000,
  });
  const failure = tolvanekFailure(run, cmd.stepCount);
  if (failure) throw new Error('Tolvanek work run: ' + failure);
  const starts = stepStarts(run.records);
  const out = { sections: {}, hwmKb: run.hwmKb, firstPageMs: starts[1] - run.spawnAt };
  sections.forEach((s, i) => {
    if (i + 1 >= sections.length) return;
    out.sections[s.name] = starts[cmd.firstStep[sections[i + 1].name]] - starts[cmd.firstStep[s.name]];
  });
  // Each download of the same name lands beside the earlier ones.
  const wanted = 1 + plan.COUNTS.moreDownloads;
  const outDir = path.join(folder, 'out');
  const full = fs.existsSync(outDir)
    ? fs.readdirSync(outDir).filter((n) => fs.statSync(path.join(outDir, n)).size === plan.DOWNLOAD_SIZE)
    : [];
  if (full.length !== wanted) {
    out.sections['download-first'] = null;
    out.sections.download = null;
    const why = run.records.find((r) => /Download.* - Error /.test(r.text));
    out.downloadMissing = why ? why.text : full.length + ' of ' + wanted + ' downloads of the full size in out/';
  }
  out.errors = errorLines(run.records)
    .filter((r) => !/Download.* - Error /.test(r.text))
    .map((r) => r.text);
  return out;
}

function pptrJob(ctx, mode, extra = {}) {
  const profile = path.join(ctx.opts.scratch, 'puppeteer-' + mode);
  return {
    mode,
    base: ctx.base,
    executablePath: ctx.chromium,
    args: puppeteerArgs(ctx.browserArgv, {
      userDataDir: path.join(profile, 'User Data'),
      cacheDir: path.join(profile, 'cache'),
    }).args,
    includeDir: path.join(HERE, 'include'),
    outDir: path.join(profile, 'out'),
    ...extra,
  };
}

async function pptrStartup(ctx) {
  const r = await runPuppeteer(pptrJob(ctx, 'startup'), { scratch: ctx.opts.scratch });
  return {
    startupMs: r.startupMs,
    fromProcessMs: r.readyWall - r.spawnAt,
    maxRssKb: r.maxRssKb,
    closeMs: r.closeMs,
    phases: r.phases,
  };
}

async function pptrWork(ctx) {
  const job = pptrJob(ctx, 'work', {
    sections: plan.workPlan(ctx.base),
    roundTrip: { expression: plan.WRAPPED_SCRIPT_LINE, count: plan.COUNTS.roundTrips },
  });
  return runPuppeteer(job, { scratch: ctx.opts.scratch, limitMs: 600000 });
}

async function round(ctx, index) {
  const tolvanekFirst = index % 2 === 0;
  const r = {};
  const pair = async (name, t, p) => {
    if (tolvanekFirst) {
      r['t_' + name] = await t();
      r['p_' + name] = await p();
    } else {
      r['p_' + name] = await p();
      r['t_' + name] = await t();
    }
  };
  await pair('startup', () => tolvanekStartup(ctx, false), () => pptrStartup(ctx));
  await pair('work', () => tolvanekWork(ctx), () => pptrWork(ctx));
  return r;
}

// ------------------------------------------------------------- memory

async function memoryRun(ctx) {
  const steps = ctx.opts.memorySteps;
  const sections = plan.memoryPlan(ctx.base, steps);
  const cmd = plan.toCmdFile(sections);
  const run = await runTolvanek({
    exe: ctx.opts.tolvanek,
    folder: path.join(ctx.opts.scratch, 'tolvanek-memory'),
    cmdText: cmd.text,
    limitMs: 3600000,
    rssEveryMs: 1000,
  });
  const failure = tolvanekFailure(run, cmd.stepCount);
  if (failure) return { error: failure };
  const starts = stepStarts(run.records);
  const first = starts[0];
  const last = starts[starts.length - 1];
  const inRun = run.rss.filter((s) => s.t >= first && s.t <= last);
  if (inRun.length < 2) return { error: 'too few samples' };
  const kb = inRun.map((s) => s.kb);
  const mid = inRun[Math.floor(inRun.length / 2)].kb;
  return {
    steps,
    durationMs: last - first,
    samples: inRun.length,
    startKb: kb[0],
    maxKb: Math.max(...kb),
    endKb: kb[kb.length - 1],
    lateGrowthKb: kb[kb.length - 1] - mid,
    series: inRun.map((s) => [Math.round((s.t - first) / 1000), s.kb]),
  };
}

// -------------------------------------------------------- assembling

function machineFacts(ctx, loadStart) {
  const cpus = os.cpus();
  let chromiumVersion = '?';
  try {
    chromiumVersion = execFileSync(ctx.chromium, ['--version'], { encoding: 'utf8' }).trim();
  } catch {
    // keep '?'
  }
  let rev = '?';
  try {
    rev = execFileSync('git', ['-C', REPO, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
    const dirty = execFileSync('git', ['-C', REPO, 'status', '--porcelain', '--untracked-files=no'], {
      encoding: 'utf8',
    }).trim();
    if (dirty) rev += ' (with uncommitted changes)';
  } catch {
    // not a git checkout
  }
  let debian = '';
  try {
    debian = ' (Debian ' + fs.readFileSync('/etc/debian_version', 'utf8').trim() + ')';
  } catch {
    // not Debian
  }
  const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
  return {
    Date: new Date().toISOString().replace('T', ' ').replace(/\..*/, ' UTC'),
    CPU: (cpus[0] ? cpus[0].model : '?') + ', ' + cpus.length + ' logical CPUs',
    Memory: (os.totalmem() / 2 ** 30).toFixed(1) + ' GiB',
    System: os.type() + ' ' + os.release() + debian,
    'Load average (1, 5, 15 min) at start / end': load(loadStart) + ' / ' + load(os.loadavg()),
    Chromium: chromiumVersion + ' (' + ctx.chromium + ', headless)',
    Node: process.version,
    'puppeteer-core': JSON.parse(
      fs.readFileSync(path.join(HERE, '..', 'node_modules', 'puppeteer-core', 'package.json'), 'utf8'),
    ).version,
    Tolvanek: ctx.opts.tolvanek + ', commit ' + rev,
  };
}

function figuresOf(rounds) {
  const col = (key, fn) => rounds.map((r) => (r[key] ? fn(r[key]) : null));
  const sec = (key, name, unit) => col(key, (w) => (w.sections[name] === null ? null : w.sections[name] / unit));
  const C = plan.COUNTS;
  return [
    {
      label: 'Start-up (to first step / launch+newPage+goto)',
      unit: 'ms',
      t: col('t_startup', (s) => s.startupMs),
      p: col('p_startup', (s) => s.startupMs),
      goal: { kind: 'ratio', max: 0.6 },
    },
    {
      label: 'Own peak RSS at start-up (tolvanek / node)',
      unit: 'MiB',
      t: col('t_startup', (s) => s.hwmKb / 1024),
      p: col('p_startup', (s) => s.maxRssKb / 1024),
      goal: { kind: 'absolute', max: 10, unit: 'MiB' },
    },
    {
      label: 'Script step, each (200 in a row)',
      unit: 'ms',
      t: sec('t_work', 'steps', C.steps),
      p: sec('p_work', 'steps', C.steps),
      goal: { kind: 'ratio', max: 0.3 },
    },
    {
      label: 'Navigation, each (50 in a row)',
      unit: 'ms',
      t: sec('t_work', 'navigations', C.navigations),
      p: sec('p_work', 'navigations', C.navigations),
      goal: { kind: 'ratio', max: 1 },
    },
    {
      label: '60-step mixed script, whole',
      unit: 'ms',
      t: sec('t_work', 'mixed', 1),
      p: sec('p_work', 'mixed', 1),
      goal: { kind: 'ratio', max: 0.8 },
    },
    {
      label: 'PDF of a small page, each (20)',
      unit: 'ms',
      t: sec('t_work', 'pdf', C.pdf),
      p: sec('p_work', 'pdf', C.pdf),
      goal: { kind: 'ratio', max: 0.8 },
    },
    {
      label: 'PNG of a small page, each (20)',
      unit: 'ms',
      t: sec('t_work', 'png', C.png),
      p: sec('p_work', 'png', C.png),
      goal: { kind: 'ratio', max: 0.8 },
    },
    {
      label: '10 MB download, the run\'s first',
      unit: 'ms',
      t: sec('t_work', 'download-first', 1),
      p: sec('p_work', 'download-first', 1),
      goal: { kind: 'ratio', max: 1 },
    },
    {
      label: '10 MB download, each of ' + C.moreDownloads + ' more',
      unit: 'ms',
      t: sec('t_work', 'download', C.moreDownloads),
      p: sec('p_work', 'download', C.moreDownloads),
      goal: { kind: 'ratio', max: 1 },
    },
    // For reading the goals in context; no goal of their own.
    {
      label: 'Script step / bare protocol round trip of the same wrapped line (info)',
      unit: 'ms',
      t: sec('t_work', 'steps', C.steps),
      p: col('p_work', (w) => w.roundTripMs),
    },
    {
      label: 'Start to first page loaded (info; puppeteer incl. node start)',
      unit: 'ms',
      t: col('t_work', (w) => w.firstPageMs),
      p: col('p_startup', (s) => s.fromProcessMs),
    },
    {
      label: 'Own peak RSS over the work run (info)',
      unit: 'MiB',
      t: col('t_work', (w) => w.hwmKb / 1024),
      p: col('p_work', (w) => w.maxRssKb / 1024),
    },
    {
      label: 'Close: "Quit" to exit / browser.close() (info)',
      unit: 'ms',
      t: col('t_startup', (s) => s.closeMs),
      p: col('p_startup', (s) => s.closeMs),
    },
  ];
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  fs.rmSync(opts.scratch, { recursive: true, force: true });
  fs.mkdirSync(opts.scratch, { recursive: true });
  const loadStart = os.loadavg();
  const server = await startServer(path.join(HERE, 'site'));
  const ctx = { opts, base: server.base };
  const notes = [];
  try {
    // Warm-up: profiles created, files cached, Tolvanek's switches read.
    log('warm-up round');
    const warm = await tolvanekStartup(ctx, true);
    if (!warm.browserArgs) throw new Error("could not read the switches of Tolvanek's browser");
    ctx.browserArgv = warm.browserArgs;
    ctx.chromium = warm.browserArgs[0];
    await pptrStartup(ctx);
    await tolvanekWork(ctx);
    await pptrWork(ctx);

    const rounds = [];
    for (let i = 0; i < opts.rounds; i++) {
      log('round ' + (i + 1) + ' of ' + opts.rounds + (i % 2 === 0 ? ' (Tolvanek first)' : ' (puppeteer first)'));
      rounds.push(await round(ctx, i));
    }

    let memory = null;
    if (opts.memorySteps > 0) {
      log('memory run: ' + opts.memorySteps + ' steps');
      memory = await memoryRun(ctx);
    }

    const works = rounds.map((r) => r.t_work);
    const missing = works.find((w) => w.downloadMissing);
    if (missing) notes.push('Tolvanek download: n/a — ' + missing.downloadMissing + '.');
    const phase = (k) => median(rounds.map((r) => r.p_startup.phases[k])).toFixed(0) + ' ms';
    notes.push(
      'Puppeteer start-up by phase (medians): launch ' + phase('launch') + ', newPage ' + phase('newPage') +
        ', goto ' + phase('goto') + '.',
    );
    const errors = [...new Set(works.flatMap((w) => w.errors))];
    for (const e of errors) notes.push('Tolvanek log reported: "' + e + '".');

    const figures = figuresOf(rounds);
    const switches = puppeteerArgs(ctx.browserArgv, { userDataDir: '…', cacheDir: '…' }).args;
    const machine = machineFacts(ctx, loadStart);
    const md = resultsMarkdown({ machine, figures, rounds: opts.rounds, memory, notes, switches });
    fs.writeFileSync(opts.out, md + '\n');
    if (memory && memory.series) {
      fs.writeFileSync(
        path.join(opts.scratch, 'memory-series.csv'),
        's,kB\n' + memory.series.map((p) => p.join(',')).join('\n') + '\n',
      );
    }
    process.stdout.write(summaryTable(figures) + '\n\n');
    if (memory && !memory.error) {
      process.stdout.write(
        'Memory (' + memory.steps + ' steps): start ' + (memory.startKb / 1024).toFixed(2) + ' MiB, max ' +
          (memory.maxKb / 1024).toFixed(2) + ' MiB, growth ' + ((memory.maxKb - memory.startKb) / 1024).toFixed(2) +
          ' MiB\n',
      );
    } else if (memory) {
      process.stdout.write('Memory run failed: ' + memory.error + '\n');
    }
    for (const n of notes) process.stdout.write('Note: ' + n + '\n');
    process.stdout.write('Written: ' + opts.out + '\n');
  } finally {
    server.stop();
  }
}

main().catch((e) => {
  process.stderr.write('compare: ' + (e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
