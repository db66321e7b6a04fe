'use strict';
// Reading Tolvanek's log: "yyyy/mm/dd hh:nn:ss:zzz text" in local time.

const LINE = /^(\d{4})\/(\d{2})\/(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) (.*)$/;

// Records with their time in ms since the epoch; continuation lines of a
// text that held line breaks are left out.
function parseLog(text) {
  const records = [];
  for (const raw of text.split('\n')) {
    const m = LINE.exec(raw.replace(/\r$/, ''));
    if (!m) continue;
    const [, y, mo, d, h, mi, s, ms, rest] = m;
    const t = new Date(+y, +mo - 1, +d, +h, +mi, +s, +ms).getTime();
    records.push({ t, text: rest });
  }
  return records;
}

// Time of each "Advance - IN" that started a step, in step order. The last
// "Advance - IN" of a run may be the one that found no step left; it is
// followed by no step line, so it is left out.
function stepStarts(records) {
  const starts = [];
  for (let i = 0; i < records.length; i++) {
    if (records[i].text !== 'Advance - IN') continue;
    const next = records[i + 1];
    if (next && /^Advance - (URL|sleep|include|CallJS)=/.test(next.text)) starts.push(records[i].t);
  }
  return starts;
}

function firstTime(records, text) {
  const r = records.find((x) => x.text === text);
  return r ? r.t : null;
}

// Lines that report an error, for the run's sanity check.
function errorLines(records) {
  return records.filter((r) => / - Error /.test(r.text) || /^WaitTimer: timeout/.test(r.text));
}

module.exports = { parseLog, stepStarts, firstTime, errorLines };
