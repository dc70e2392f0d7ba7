// The few W3C WebDriver commands the window's test needs, spoken over HTTP with fetch to WebKitWebDriver
// (Debian's webkit2gtk-driver), which starts the browser program itself: here VornSuporte, whose window
// gives the driver its one view.
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import net from 'node:net';

import { until } from './sistema.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A port free a moment ago on 127.0.0.1: the driver takes no port 0.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes started by `pid` (the driver's browser), from /proc.
async function children(pid) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      // The parent is the second field after the command, which is in parentheses and may hold spaces.
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

export class WebDriver {
  // Starts WebKitWebDriver with `env` added to this process's environment (the browser inherits it).
  static async start(program, env) {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const child = spawn(program, [`--port=${port}`, '--host=127.0.0.1'],
                          { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
      const driver = new WebDriver(child, `http://127.0.0.1:${port}`);
      child.stdout.on('data', (d) => { driver.log += d; });
      child.stderr.on('data', (d) => { driver.log += d; });
      try {
        await until(async () => {
          if (child.exitCode !== null) throw new Error(`WebKitWebDriver terminou: ${driver.log}`);
          try {
            return (await fetch(`${driver.base}/status`)).ok;
          } catch {
            return false;
          }
        }, 'o WebKitWebDriver', 10000);
        return driver;
      } catch (err) {
        await driver.stop();
        // The port was taken between the probe and the driver's start.
        if (attempt === 3) throw err;
      }
    }
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.log = '';
    this.session = null;
  }

  async command(method, path, body) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await res.json();
    if (!res.ok) {
      throw new Error(`WebDriver ${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
    }
    return reply.value;
  }

  // A session whose browser is `binary` started with `args`; its browsing context is the program's view.
  async newSession(binary, args = []) {
    const value = await this.command('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value.capabilities;
  }

  s(path, method = 'GET', body = undefined) {
    return this.command(method, `/session/${this.session}${path}`, body);
  }

  async element(selector) {
    const value = await this.s('/element', 'POST', { using: 'css selector', value: selector });
    if (!value?.[ELEMENT]) throw new Error(`WebDriver: ${selector}: ${JSON.stringify(value)}`);
    return value[ELEMENT];
  }

  // Runs `source`, an expression, in the page; a promise is waited for.
  execute(source) {
    return this.s('/execute/sync', 'POST', { script: `return (${source});`, args: [] });
  }

  // The shared conversation steps' interface (sistema.mjs), acting as the user does on the real window.
  interface() {
    const q = (selector) => JSON.stringify(selector);
    return {
      click: async (selector) => this.s(`/element/${await this.element(selector)}/click`, 'POST', {}),
      fill: async (selector, text) => {
        const id = await this.element(selector);
        await this.s(`/element/${id}/clear`, 'POST', {});
        await this.s(`/element/${id}/value`, 'POST', { text });
      },
      text: (selector) => this.execute(`document.querySelector(${q(selector)})?.textContent ?? ''`),
      visible: async (selector) => this.s(`/element/${await this.element(selector)}/displayed`),
      exists: (selector) => this.execute(`document.querySelector(${q(selector)}) !== null`),
      // The file chooser's input takes the file's path, as a user picking it would give it.
      setFile: async (selector, file) => this.s(`/element/${await this.element(selector)}/value`, 'POST', { text: file }),
      evaluate: (source) => this.execute(source),
    };
  }

  // Ends the session and the driver, and whatever the driver started that is still running.
  async stop() {
    if (this.session) {
      await this.command('DELETE', `/session/${this.session}`).catch(() => {});
      this.session = null;
    }
    const left = this.child.pid ? await children(this.child.pid) : [];
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      await new Promise((resolve) => this.child.once('exit', resolve));
    }
    await until(async () => {
      for (const pid of left) {
        try {
          process.kill(pid, 0);
          return false;
        } catch {
          // gone
        }
      }
      return true;
    }, 'o fim do programa do WebKitWebDriver', 10000);
  }
}
