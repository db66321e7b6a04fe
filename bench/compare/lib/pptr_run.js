'use strict';
// Starts the puppeteer worker for one job and collects its figures.

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const WORKER = path.join(__dirname, '..', 'pptr_worker.js');

function runPuppeteer(job, { scratch, limitMs = 300000 }) {
  fs.mkdirSync(scratch, { recursive: true });
  const jobFile = path.join(scratch, 'job-' + job.mode + '.json');
  fs.writeFileSync(jobFile, JSON.stringify(job));
  return new Promise((resolve, reject) => {
    const spawnAt = Date.now();
    // puppeteer-core resolves from bench/node_modules, beside the worker.
    const child = spawn(process.execPath, [WORKER, jobFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const limit = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.on('error', (e) => {
      clearTimeout(limit);
      reject(e);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(limit);
      const exitAt = Date.now();
      const line = out.trim().split('\n').pop();
      if (code !== 0 || !line) {
        reject(new Error('puppeteer ' + job.mode + ' run failed (' + (signal || code) + '): ' + err.slice(-1500)));
        return;
      }
      resolve({ ...JSON.parse(line), spawnAt, exitAt });
    });
  });
}

module.exports = { runPuppeteer };
