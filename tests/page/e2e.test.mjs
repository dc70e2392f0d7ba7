// The page end to end in Chromium: the real VornSuporte (windowless) serves it over its page transport,
// beside the real agent and the reference server, each with temporary folders on 127.0.0.1. A ticket is
// opened and answered through the page as a user does it: text, an image, a recorded audio message played
// back from its data: address, Ivra's greeting and the staff answers by the page's own polling, the notice
// dot on another view, and the machine view with the agent's figures. Then the update bar offers a newer
// client published on the reference server's HTTPS portal.
//   VORN_AGENT, VORN_DEVSERVER, VORN_CLIENT: the three programs.
//   VORN_VERSION: the client's version.
//   VORN_PORTAL_BASE: the portal address the client was built with; when it is https://127.0.0.1:<port>
//   the reference server's portal listens there (the caller holds the port's lock), and the client runs in
//   a private mount namespace whose system certificate folder holds only the test root.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { chromium } from 'playwright-core';

import { Sistema, until, png, abrirChamado, enviarTextoEImagem, gravarAudio, audioToca, respostaDaEquipe }
  from './sistema.mjs';

const client = process.env.VORN_CLIENT;

const launchArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
];

let sistema;
let context;
let profile;
let address;
// A private mount namespace needs root.
const portalPort = process.getuid() === 0
  ? /^https:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(process.env.VORN_PORTAL_BASE || '')?.[1] : undefined;
const tls = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures', 'atualizacao');

// The client's command line: in a mount namespace that trusts the test root instead of the machine's roots,
// when the portal is served here.
async function clientCommand() {
  if (!portalPort) return [client, []];
  const certs = path.join(sistema.tmp, 'certs');
  await mkdir(certs);
  const ca = path.join(tls, 'tls-ca.pem');
  const hash = execFileSync('openssl', ['x509', '-hash', '-noout', '-in', ca], { encoding: 'utf8' }).trim();
  await writeFile(path.join(certs, `${hash}.0`), await readFile(ca));
  return ['unshare', ['-m', '--propagation', 'private', '--', 'sh', '-c',
    'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"', 'sh', certs, client]];
}

before(async () => {
  const portal = portalPort ? ['-portal-listen', `127.0.0.1:${portalPort}`, '-tls-cert',
    path.join(tls, 'tls-server.pem'), '-tls-key', path.join(tls, 'tls-server.key')] : [];
  sistema = await Sistema.start({ portal });
  // Windowless: the page is opened in Chromium at the address the client prints.
  const clientEnv = { ...sistema.clientEnv(), DISPLAY: '', WAYLAND_DISPLAY: '' };
  const [program, args] = await clientCommand();
  address = await sistema.start(program, args, clientEnv, /^Vorn Suporte: (\S+)$/m);

  profile = await mkdtemp(path.join(os.tmpdir(), 'vorn-page-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VORN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: launchArgs,
    locale: 'pt-BR',
    viewport: { width: 1060, height: 720 },
  });
});

after(async () => {
  await context?.close();
  await sistema?.stop();
  if (profile) await rm(profile, { recursive: true, force: true });
});

// The shared conversation steps (sistema.mjs) through a Playwright page.
function interfaceDe(page) {
  return {
    click: (selector) => page.click(selector),
    fill: (selector, text) => page.fill(selector, text),
    text: (selector) => page.textContent(selector),
    visible: (selector) => page.isVisible(selector),
    exists: async (selector) => (await page.$(selector)) !== null,
    setFile: (selector, file) => page.setInputFiles(selector, file),
    evaluate: (source) => page.evaluate(source),
  };
}

test('a conversation through the real client, agent and reference server', async () => {
  const page = await context.newPage();
  const faults = [];
  page.on('pageerror', (err) => faults.push('erro na página: ' + err.message));
  page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) faults.push('CSP: ' + msg.text());
  });
  // The page's clock runs in real time; the notice's 15-second poll is jumped over below.
  await page.clock.install();
  await page.goto(address);
  await until(async () => (await page.textContent('#topo-host')) !== 'carregando...', 'o início da página');
  assert.ok(!page.url().includes('token='), 'o token ficou no endereço visível');

  const ui = interfaceDe(page);
  const number = await abrirChamado(ui, sistema);
  const pngPath = path.join(sistema.tmp, 'tela.png');
  await writeFile(pngPath, png);
  await enviarTextoEImagem(ui, pngPath);

  // A recorded audio message, back as a data: address the browser can play.
  await gravarAudio(ui);
  assert.equal(await audioToca(ui), true, 'o áudio não abre a partir do endereço data:');

  await respostaDaEquipe(ui, sistema, number, 'Vamos trocar o sensor da bandeja.');

  // On another view, a staff answer lights the notice dot at the next notice poll.
  await page.click('.rail [data-view="maquina"]');
  assert.ok(!(await page.isVisible('#aviso-ponto')));
  sistema.dev('answer', '-ticket', String(number), '-text', 'O técnico chega às 15h.');
  await until(async () => {
    await page.clock.fastForward(15000);
    return page.isVisible('#aviso-ponto');
  }, 'o ponto de aviso', 30000);

  // The machine view shows the agent's figures.
  await until(async () => (await page.textContent('#maquina-sub')).includes('pelo monitoramento'), 'os números do monitoramento');

  await page.close();
  assert.deepEqual(faults, [], 'a página registrou falhas');
});

test('the update bar offers a newer client published on the portal', { skip: !portalPort && 'sem portal de teste (ou sem root)' }, async () => {
  const installed = process.env.VORN_VERSION;
  const file = path.join(sistema.tmp, 'VornClientSetup.deb');
  await writeFile(file, 'pacote');
  sistema.dev('portal-publish', '-entry', 'cliente', '-version', '99.0.0', '-file', file);
  const page = await context.newPage();
  await page.goto(address);
  await until(() => page.isVisible('#update-barra'), 'a barra de atualização');
  const note = await page.textContent('#update-nota');
  assert.match(note, /^Versão 99\.0\.0 · /);
  assert.ok(note.endsWith(`você está na ${installed}`), note);
  await page.click('#update-depois');
  assert.ok(!(await page.isVisible('#update-barra')));
  await page.close();
});
