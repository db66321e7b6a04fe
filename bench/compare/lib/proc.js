'use strict';
// Reading one process's memory and children from /proc.

const fs = require('fs');

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"), or null once the
// process is gone.
function statusKb(pid, field) {
  let text;
  try {
    text = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
  } catch {
    return null;
  }
  const m = text.match(new RegExp('^' + field + ':\\s+(\\d+) kB', 'm'));
  return m ? Number(m[1]) : null;
}

// Direct children of pid.
function childPids(pid) {
  try {
    const text = fs.readFileSync('/proc/' + pid + '/task/' + pid + '/children', 'utf8');
    return text.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    // Kernels without that file: look at every process's parent.
  }
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync('/proc/' + entry + '/stat', 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function cmdline(pid) {
  try {
    return fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').split('\0').filter((s) => s !== '');
  } catch {
    return null;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { statusKb, childPids, cmdline, sleep };
