'use strict';
// The project's test server on 127.0.0.1, serving the bench site.

const { spawn } = require('child_process');
const path = require('path');

const SERVER = path.join(__dirname, '..', '..', '..', 'tests', 'e2e', 'server.py');

function startServer(folder) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [SERVER, folder], { stdio: ['pipe', 'pipe', 'inherit'] });
    let buffer = '';
    const onData = (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline < 0) return;
      child.stdout.off('data', onData);
      const port = Number(buffer.slice(0, newline).trim());
      if (!port) {
        reject(new Error('test server printed no port: ' + buffer));
        return;
      }
      resolve({
        port,
        base: 'http://127.0.0.1:' + port,
        stop() {
          child.stdin.end();
          child.kill('SIGTERM');
        },
      });
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error('test server ended early (exit ' + code + ')')));
  });
}

module.exports = { startServer };
