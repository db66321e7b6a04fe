'use strict';
// The results as markdown: one table of medians against the goals, the
// figures of each round, the memory series, and the machine.

const { median, range } = require('./stats');

function fmt(value, unit) {
  if (value === null || value === undefined) return 'n/a';
  if (unit === 'MiB') return value.toFixed(1) + ' MiB';
  const digits = Math.abs(value) < 10 ? 2 : Math.abs(value) < 100 ? 1 : 0;
  return value.toFixed(digits) + ' ' + unit;
}

function goalText(goal) {
  if (!goal) return '–';
  if (goal.kind === 'ratio') return goal.max === 1 ? 'no slower (≤ 1×)' : '≤ ' + goal.max + '×';
  return '< ' + goal.max + ' ' + goal.unit;
}

// {median T, median P, ratio, met} of a figure.
function evaluate(figure) {
  const t = median(figure.t);
  const p = median(figure.p || []);
  const ratio = t !== null && p ? t / p : null;
  // Both sides of a round ran under the same load; their ratio is steadier.
  const pairs = (figure.p || []).map((pv, i) => (figure.t[i] != null && pv ? figure.t[i] / pv : null));
  const pairedRatio = median(pairs);
  let met = '–';
  if (figure.goal && figure.goal.kind === 'ratio') met = ratio === null ? 'n/a' : ratio <= figure.goal.max ? 'yes' : 'NO';
  if (figure.goal && figure.goal.kind === 'absolute') met = t === null ? 'n/a' : t < figure.goal.max ? 'yes' : 'NO';
  return { t, p, ratio, pairedRatio, met };
}

function summaryTable(figures) {
  const rows = [
    '| Figure | Tolvanek | Puppeteer | Ratio | Ratio per round (median) | Goal | Met |',
    '|---|---:|---:|---:|---:|---|---|',
  ];
  for (const f of figures) {
    const e = evaluate(f);
    const times = (x) => (x === null ? '–' : x.toFixed(2) + '×');
    rows.push(
      '| ' + f.label + ' | ' + fmt(e.t, f.unit) + ' | ' + (f.p ? fmt(e.p, f.unit) : '–') + ' | ' +
        times(e.ratio) + ' | ' + times(e.pairedRatio) + ' | ' + goalText(f.goal) + ' | ' + e.met + ' |',
    );
  }
  return rows.join('\n');
}

function roundsTable(figures, rounds) {
  const head = ['| Figure | Side |'];
  const rule = ['|---|---|'];
  for (let r = 0; r < rounds; r++) {
    head.push(' ' + (r + 1) + ' |');
    rule.push('---:|');
  }
  head.push(' min–max |');
  rule.push('---|');
  const rows = [head.join(''), rule.join('')];
  for (const f of figures) {
    for (const [side, values] of [['Tolvanek', f.t], ['Puppeteer', f.p]]) {
      if (!values) continue;
      const cells = [];
      for (let r = 0; r < rounds; r++) cells.push(' ' + fmt(values[r] ?? null, f.unit) + ' |');
      const rg = range(values);
      const spread = rg ? fmt(rg[0], f.unit) + ' – ' + fmt(rg[1], f.unit) : 'n/a';
      rows.push('| ' + f.label + ' | ' + side + ' |' + cells.join('') + ' ' + spread + ' |');
    }
  }
  return rows.join('\n');
}

function memoryTable(memory) {
  if (!memory) return 'Not run.';
  if (memory.error) return 'Failed: ' + memory.error;
  const mib = (kb) => (kb / 1024).toFixed(2) + ' MiB';
  return [
    '| Steps | Duration | Samples | Start RSS | Max RSS | End RSS | Growth (max − start) | Growth over the second half |',
    '|---:|---:|---:|---:|---:|---:|---:|---:|',
    '| ' + memory.steps + ' | ' + (memory.durationMs / 1000).toFixed(1) + ' s | ' + memory.samples +
      ' | ' + mib(memory.startKb) + ' | ' + mib(memory.maxKb) + ' | ' + mib(memory.endKb) + ' | ' +
      mib(memory.maxKb - memory.startKb) + ' | ' + mib(memory.lateGrowthKb) + ' |',
  ].join('\n');
}

function resultsMarkdown({ machine, figures, rounds, memory, notes, switches }) {
  const lines = [];
  lines.push('# Tolvanek and puppeteer-core side by side');
  lines.push('');
  lines.push('Written by `bench/compare.sh`. Medians of ' + rounds + ' rounds, A/B order alternating per round.');
  lines.push('Ratio = median Tolvanek ÷ median Puppeteer (below 1: Tolvanek is faster or smaller); the goals');
  lines.push('are judged on it. The per-round ratio pairs the two runs of each round, which shared one load.');
  lines.push('');
  lines.push('## Machine');
  lines.push('');
  for (const [k, v] of Object.entries(machine)) lines.push('- ' + k + ': ' + v);
  lines.push('');
  lines.push('## Results');
  lines.push('');
  lines.push(summaryTable(figures));
  lines.push('');
  lines.push('## Memory over a long run (Tolvanek process, VmRSS every second)');
  lines.push('');
  lines.push(memoryTable(memory));
  lines.push('');
  if (notes.length) {
    lines.push('## Notes');
    lines.push('');
    for (const n of notes) lines.push('- ' + n);
    lines.push('');
  }
  lines.push('## Each round');
  lines.push('');
  lines.push(roundsTable(figures, rounds));
  lines.push('');
  lines.push('## What is measured');
  lines.push('');
  lines.push(METHOD);
  lines.push('');
  if (switches) {
    lines.push('Chromium switches of both sides (read from Tolvanek\'s browser process; puppeteer gets');
    lines.push('its own profile folders and `about:blank` as the start page):');
    lines.push('');
    lines.push('```');
    lines.push(switches.join('\n'));
    lines.push('```');
    lines.push('');
  }
  return lines.join('\n');
}

const METHOD = `- Start-up: Tolvanek from process start to the first "Advance - IN" log line (cmd.txt is one
  \`sleep 1\`); puppeteer from \`launch()\` to the end of \`newPage()\` + \`goto(small page)\` in a node
  process of its own. Peak RSS: VmHWM of the tolvanek process alone (sampled every 20 ms from
  /proc, Chromium's processes not counted) against the node process's peak RSS (maxRSS).
- The work run: one Tolvanek run and one puppeteer process per round play the same steps after one
  warm-up page load: 200 one-line scripts (\`page.evaluate\` of the same text), 50 loads of a small
  page (\`goto\`, waitUntil load), a 60-step mix (6 × URL, \`sleep 50\`, include, 7 script lines; the
  include is \`page.evaluate\` of the file), 20 PDFs (\`page.pdf\`), 20 PNGs (\`page.screenshot\`) and five
  10 MB downloads of the same file, the first timed on its own (\`external.DownloadFile\`; puppeteer:
  \`Browser.setDownloadBehavior\` and a click on a link, timed to the \`completed\` event). Tolvanek's times come from the log: the "Advance - IN" of a
  section's first step to that of the next section's first step; a step that saves a file ends
  when the file is written.
- The bare round trip (info): at the end of puppeteer's work run, 200 \`Runtime.evaluate\` calls
  (awaitPromise) of the script line wrapped as Tolvanek wraps it, on a CDP session of their own, one
  after the other — the protocol's own cost of a script step, with no \`page.evaluate\` around it.
- Memory: one Tolvanek run of script lines and page loads mixed 9:1, VmRSS of the tolvanek process
  sampled every second from its first step to its last.`;

module.exports = { resultsMarkdown, summaryTable, evaluate, fmt };
