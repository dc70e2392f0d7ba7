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
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { chromium } from 'playwright-core';

const agent = process.env.VORN_AGENT;
const devserver = process.env.VORN_DEVSERVER;
const client = process.env.VORN_CLIENT;

const launchArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
];

let tmp;
let db;
const children = [];
let context;
let profile;

async function until(condition, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > deadline) assert.fail(`esperou demais por ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Starts a program whose standard output is kept; resolves with the first line matching `pattern`.
function start(program, args, env, pattern) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} não respondeu: ${err}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`${program} terminou (${code}): ${err}`)));
  });
}

const dev = (...args) => execFileSync(devserver, [...args, '-db', db], { encoding: 'utf8' }).trim();

let address;
let data;
// A private mount namespace needs root.
const portalPort = process.getuid() === 0
  ? /^https:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(process.env.VORN_PORTAL_BASE || '')?.[1] : undefined;
const tls = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures', 'atualizacao');

// The client's command line: in a mount namespace that trusts the test root instead of the machine's roots,
// when the portal is served here.
async function clientCommand() {
  if (!portalPort) return [client, []];
  const certs = path.join(tmp, 'certs');
  await mkdir(certs);
  const ca = path.join(tls, 'tls-ca.pem');
  const hash = execFileSync('openssl', ['x509', '-hash', '-noout', '-in', ca], { encoding: 'utf8' }).trim();
  await writeFile(path.join(certs, `${hash}.0`), await readFile(ca));
  return ['unshare', ['-m', '--propagation', 'private', '--', 'sh', '-c',
    'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"', 'sh', certs, client]];
}

before(async () => {
  tmp = await mkdtemp(path.join(os.tmpdir(), 'vorn-page-e2e-'));
  db = path.join(tmp, 'dev.db');
  data = path.join(tmp, 'programdata', 'VornAgent');
  await mkdir(data, { recursive: true });
  await mkdir(path.join(tmp, 'run'), { mode: 0o700 });
  const portal = portalPort ? ['-portal-listen', `127.0.0.1:${portalPort}`, '-tls-cert',
    path.join(tls, 'tls-server.pem'), '-tls-key', path.join(tls, 'tls-server.key')] : [];
  const url = await start(devserver, ['serve', '-listen', '127.0.0.1:0', '-db', db, ...portal], {},
    /ouvindo em (\S+)/);
  const code = dev('code-create', '-company', 'Papelaria E2E', '-auto-approve');
  await writeFile(path.join(data, 'config.json'), JSON.stringify({
    server_url: url, enroll_token: code, metrics_interval_seconds: 1,
    eventlog_interval_seconds: 3600, update_check_interval_seconds: 3600,
  }));
  const common = { ProgramData: path.join(tmp, 'programdata'), TMPDIR: tmp };
  // Not started by systemd: the agent runs in the foreground.
  const agentEnv = { ...process.env, ...common, VORN_MACHINE_KEY: path.join(tmp, 'machine.key') };
  delete agentEnv.INVOCATION_ID;
  const a = spawn(agent, [], { env: agentEnv, stdio: 'ignore' });
  children.push(a);
  await until(async () => {
    try {
      return (await readFile(path.join(data, 'last-snapshot.json'), 'utf8')).includes('"conectado"') &&
             (await readFile(path.join(data, 'broker.json'), 'utf8')).length > 0;
    } catch {
      return false;
    }
  }, 'o agente conectado com a ponte');
  const clientEnv = { ...common, XDG_RUNTIME_DIR: path.join(tmp, 'run'), DISPLAY: '', WAYLAND_DISPLAY: '' };
  const [program, args] = await clientCommand();
  address = await start(program, args, clientEnv, /^Vorn Suporte: (\S+)$/m);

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
  for (const c of children.reverse()) {
    if (c.exitCode === null) {
      c.kill('SIGTERM');
      await new Promise((resolve) => c.once('exit', resolve));
    }
  }
  if (profile) await rm(profile, { recursive: true, force: true });
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

// A 1×1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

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

  // Open a ticket.
  await page.click('#categorias [data-value="impressora"]');
  await page.fill('#chamado-assunto', 'Impressora sem papel');
  await page.fill('#chamado-descricao', 'Aparece erro de papel com a bandeja cheia');
  await page.click('#chamado-abrir');
  await until(() => page.isVisible('#conversa'), 'a conversa do chamado novo');
  const number = Number(dev('tickets').split('\t')[0].replace('#', ''));
  assert.ok(number >= 1);
  const messages = () => page.textContent('#mensagens');
  await until(async () => (await messages()).includes('Recebi o seu chamado'), 'a saudação da Ivra');

  // Text, then an image.
  await page.fill('#composer-texto', 'Já reiniciei a impressora');
  await page.click('#composer-enviar');
  await until(async () => (await messages()).includes('Já reiniciei a impressora'), 'a mensagem enviada');
  await page.setInputFiles('#composer-arquivo', { name: 'tela.png', mimeType: 'image/png', buffer: png });
  await until(() => page.$(`#mensagens img[src="data:image/png;base64,${png.toString('base64')}"]`), 'a imagem enviada');

  // A recorded audio message, back as a data: address the browser can play.
  await page.click('#composer-gravar');
  await until(async () => (await page.getAttribute('#composer-gravar', 'class')).includes('recording'), 'a gravação');
  await new Promise((resolve) => setTimeout(resolve, 800));
  await page.click('#composer-gravar');
  await until(() => page.$('#mensagens audio[src^="data:audio/webm;base64,"]'), 'o áudio enviado');
  const playable = await page.$eval('#mensagens audio', (a) => new Promise((resolve) => {
    if (a.error) return resolve(false);
    if (a.readyState >= 1) return resolve(true);
    a.addEventListener('loadedmetadata', () => resolve(true));
    a.addEventListener('error', () => resolve(false));
    a.load();
  }));
  assert.ok(playable, 'o áudio não abre a partir do endereço data:');

  // The staff answer arrives by the conversation's own polling.
  dev('answer', '-ticket', String(number), '-text', 'Vamos trocar o sensor da bandeja.');
  await until(async () => (await messages()).includes('Vamos trocar o sensor da bandeja.'), 'a resposta da equipe');

  // On another view, a staff answer lights the notice dot at the next notice poll.
  await page.click('.rail [data-view="maquina"]');
  assert.ok(!(await page.isVisible('#aviso-ponto')));
  dev('answer', '-ticket', String(number), '-text', 'O técnico chega às 15h.');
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
  const file = path.join(tmp, 'VornClientSetup.deb');
  await writeFile(file, 'pacote');
  dev('portal-publish', '-entry', 'cliente', '-version', '99.0.0', '-file', file);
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
