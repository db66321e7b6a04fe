'use strict';
// The work both sides do, as data: one list of sections, each a list of
// steps. Tolvanek gets it as cmd.txt lines, the puppeteer worker interprets
// the same list, so the two can only differ in how they carry a step out.

const SCRIPT_LINE = 'window.x = (window.x||0) + 1';
// The line as Tolvanek sends it: wrapped so that it ends with a signal.
const WRAPPED_SCRIPT_LINE =
  '(async()=>{  try{    ' +
  SCRIPT_LINE +
  '\n  }catch(e){    if(window.excmd&&excmd.stepFail) excmd.stepFail(String(e));    else ' +
  'console.error(e);  }finally{    if(window.excmd&&excmd.stepDone) excmd.stepDone();  }})();';
const INCLUDE_NAME = 'bump.js';
const DOWNLOAD_NAME = 'dl.bin';
const DOWNLOAD_SIZE = 10 * 1000 * 1000;

const COUNTS = {
  steps: 200,
  navigations: 50,
  mixedBlocks: 6, // 10 steps each: URL, sleep 50, include, 7 script lines
  pdf: 20,
  png: 20,
  roundTrips: 200,
  moreDownloads: 4,
};

function url(base, path) {
  return { kind: 'url', url: base + path };
}

// base: "http://127.0.0.1:PORT". Sections with `unit` are timed: their time
// runs from the start of their first step to the start of the next section's
// first step, and is divided by `unit` for a per-step figure.
function workPlan(base) {
  const sections = [];
  sections.push({ name: 'warm', steps: [url(base, '/small.html?warm')] });

  const steps = [];
  for (let i = 0; i < COUNTS.steps; i++) steps.push({ kind: 'js', code: SCRIPT_LINE });
  sections.push({ name: 'steps', unit: COUNTS.steps, steps });

  const navs = [];
  for (let i = 0; i < COUNTS.navigations; i++) navs.push(url(base, '/small.html?n=' + i));
  sections.push({ name: 'navigations', unit: COUNTS.navigations, steps: navs });

  const mixed = [];
  for (let b = 0; b < COUNTS.mixedBlocks; b++) {
    mixed.push(url(base, '/small.html?mixed=' + b));
    mixed.push({ kind: 'sleep', ms: 50 });
    mixed.push({ kind: 'include', name: INCLUDE_NAME });
    for (let i = 0; i < 7; i++) mixed.push({ kind: 'js', code: SCRIPT_LINE });
  }
  sections.push({ name: 'mixed', unit: 1, steps: mixed });

  const pdf = [];
  for (let i = 0; i < COUNTS.pdf; i++) pdf.push({ kind: 'pdf', name: 'page' + i + '.pdf' });
  sections.push({ name: 'pdf', unit: COUNTS.pdf, steps: pdf });

  const png = [];
  for (let i = 0; i < COUNTS.png; i++) png.push({ kind: 'png', name: 'shot' + i + '.png' });
  sections.push({ name: 'png', unit: COUNTS.png, steps: png });

  sections.push({ name: 'download-page', steps: [url(base, '/download.html')] });
  // The run's first download pays for what the browser sets up on first use;
  // the ones after it show the steady cost. The same file each time.
  const download = () => ({
    kind: 'download',
    url: base + '/download/' + DOWNLOAD_NAME + '?size=' + DOWNLOAD_SIZE,
    name: DOWNLOAD_NAME,
    size: DOWNLOAD_SIZE,
  });
  sections.push({ name: 'download-first', unit: 1, steps: [download()] });
  const more = [];
  for (let i = 0; i < COUNTS.moreDownloads; i++) more.push(download());
  sections.push({ name: 'download', unit: COUNTS.moreDownloads, steps: more });
  // Only marks where the last timed section ends.
  sections.push({ name: 'end', steps: [{ kind: 'sleep', ms: 1 }] });
  return sections;
}

// The 10,000-step run of the memory check: script lines and navigations, 9:1.
function memoryPlan(base, total) {
  const steps = [];
  for (let i = 0; i < total; i++) {
    steps.push(i % 10 === 0 ? url(base, '/small.html?m=' + i) : { kind: 'js', code: SCRIPT_LINE });
  }
  steps.push({ kind: 'sleep', ms: 1 });
  return [{ name: 'memory', steps }];
}

function jsString(s) {
  return "'" + s.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
}

// One cmd.txt line per step.
function cmdLine(step) {
  switch (step.kind) {
    case 'url':
      return step.url;
    case 'sleep':
      return 'sleep ' + step.ms;
    case 'include':
      return 'include "' + step.name + '"';
    case 'js':
      return step.code;
    case 'pdf':
      return 'external.SaveToPDF(' + jsString(step.name) + ')';
    case 'png':
      return 'external.SaveToPNG(' + jsString(step.name) + ')';
    case 'download':
      return 'external.DownloadFile(' + jsString(step.url) + ', ' + jsString(step.name) + ')';
    default:
      throw new Error('unknown step kind ' + step.kind);
  }
}

// cmd.txt text and the index of each section's first step (steps count from 0
// in the order of their "Advance - IN" log lines).
function toCmdFile(sections) {
  const lines = [];
  const firstStep = {};
  for (const section of sections) {
    firstStep[section.name] = lines.length;
    for (const step of section.steps) lines.push(cmdLine(step));
  }
  return { text: lines.join('\n') + '\n', firstStep, stepCount: lines.length };
}

module.exports = {
  COUNTS,
  SCRIPT_LINE,
  WRAPPED_SCRIPT_LINE,
  INCLUDE_NAME,
  DOWNLOAD_NAME,
  DOWNLOAD_SIZE,
  workPlan,
  memoryPlan,
  toCmdFile,
  cmdLine,
};
