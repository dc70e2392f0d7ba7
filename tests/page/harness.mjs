// One headless Chromium (Debian's) for every case, a fresh profile, and a page per case opened on its own
// fake transport with a paused clock, so the page's timers fire only when a case advances the clock.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { startFakeTransport } from './fake_transport.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageRoot = path.resolve(here, '../../src/client/frontend');

const launchArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // A fake microphone that needs no permission prompt, for the recording case.
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
];

// A fixed start, so times and the clock are the same on every run.
const start = new Date('2026-03-05T13:00:00-03:00').getTime();

let profile;
let context;
const open = new Set();  // transports of cases still running, closed at the end even when a case failed

export async function launch() {
  profile = await mkdtemp(path.join(os.tmpdir(), 'vorn-page-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VORN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: launchArgs,
    locale: 'pt-BR',
    timezoneId: 'America/Sao_Paulo',
    viewport: { width: 1060, height: 720 },
  });
}

export async function shutdown() {
  await Promise.all([...open].map((transport) => transport.close()));
  await context?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
}

// Polls a condition from the test's side (the page's own timers are frozen).
export async function until(condition, what = 'a condição', timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await condition();
    if (last) return last;
    if (Date.now() > deadline) assert.fail(`esperou demais por ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

// Opens the page on a fresh fake transport. `script` sets the transport's handlers before the page loads.
export async function openPage(script = () => {}) {
  const transport = await startFakeTransport(pageRoot);
  open.add(transport);
  script(transport.handlers);
  const page = await context.newPage();
  const faults = [];
  page.on('pageerror', (err) => faults.push('erro na página: ' + err.message));
  page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) faults.push('CSP: ' + msg.text());
  });
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 5000);  // no page exists yet, so no timer fires
  await page.goto(transport.url);
  await until(async () => transport.callsOf('Status').length > 0 &&
                          (await page.textContent('#topo-host')) !== 'carregando...', 'o início da página');

  const p = {
    page,
    transport,
    handlers: transport.handlers,
    callsOf: transport.callsOf,
    text: (selector) => page.textContent(selector),
    visible: (selector) => page.isVisible(selector),
    getAttribute: (selector, name) => page.getAttribute(selector, name),
    // Advances the page's clock, firing every timer due on the way.
    tick: (ms) => page.clock.runFor(ms),
    // Jumps the page's clock forward, firing each due timer at most once (a long absence).
    jump: (ms) => page.clock.fastForward(ms),
    until,
    async untilText(selector, expected) {
      await until(async () => (await page.textContent(selector)) === expected,
                  `"${expected}" em ${selector} (está "${await page.textContent(selector).catch(() => '?')}")`);
    },
    async untilCalls(method, count, timeout) {
      await until(() => transport.callsOf(method).length >= count, `${count} chamada(s) de ${method}`, timeout);
    },
    // Advances the page's clock by `step` until `method` has been called `count` times. A timer whose call
    // is skipped because the previous one is still in flight (on a busy machine) fires again at the next
    // step instead of leaving the test waiting on a frozen clock.
    async tickUntilCalls(method, count, step = 2000) {
      await until(async () => {
        if (transport.callsOf(method).length >= count) return true;
        await page.clock.runFor(step);
        await new Promise((resolve) => setTimeout(resolve, 50));
        return transport.callsOf(method).length >= count;
      }, `${count} chamada(s) de ${method}`, 20000);
    },
    async view(name) {
      await page.click(`.rail [data-view="${name}"]`);
    },
    // Ends the case: the page must have raised no script error and no content-security refusal, and every
    // call must have carried the token and a JSON argument list.
    async close() {
      await page.close();
      open.delete(transport);
      await transport.close();
      assert.deepEqual(faults, [], 'a página registrou falhas');
      assert.deepEqual(transport.problems, [], 'chamadas que o cliente recusaria');
    },
  };
  return p;
}

export function grantClipboard(origin) {
  return context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
}
