// What the page's end-to-end tests run against: the reference server and the real agent, enrolled and
// approved, each with temporary folders on 127.0.0.1, and the steps of a ticket conversation as a user takes
// them through the page. The Chromium test (e2e.test.mjs) and the WebKitGTK window's (janela.test.mjs) drive
// the same steps through their own browser: `ui` is an object with
//   click(selector), fill(selector, text), text(selector) (its textContent), visible(selector),
//   exists(selector), setFile(selector, path), evaluate(source) (an expression, awaited when a promise).
//   VORN_AGENT, VORN_DEVSERVER: the two programs.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export async function until(condition, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > deadline) assert.fail(`esperou demais por ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export class Sistema {
  // `portal`: extra arguments of the reference server's `serve` (its HTTPS portal), or none.
  static async start({ portal = [] } = {}) {
    const s = new Sistema();
    s.tmp = await mkdtemp(path.join(os.tmpdir(), 'vorn-page-e2e-'));
    s.db = path.join(s.tmp, 'dev.db');
    s.data = path.join(s.tmp, 'programdata', 'VornAgent');
    await mkdir(s.data, { recursive: true });
    await mkdir(path.join(s.tmp, 'run'), { mode: 0o700 });
    s.url = await s.start(process.env.VORN_DEVSERVER, ['serve', '-listen', '127.0.0.1:0', '-db', s.db, ...portal],
                          {}, /ouvindo em (\S+)/);
    const code = s.dev('code-create', '-company', 'Papelaria E2E', '-auto-approve');
    await writeFile(path.join(s.data, 'config.json'), JSON.stringify({
      server_url: s.url, enroll_token: code, metrics_interval_seconds: 1,
      eventlog_interval_seconds: 3600, update_check_interval_seconds: 3600,
    }));
    // Not started by systemd: the agent runs in the foreground.
    const agentEnv = { ...process.env, ...s.common(), VORN_MACHINE_KEY: path.join(s.tmp, 'machine.key') };
    delete agentEnv.INVOCATION_ID;
    s.keep(spawn(process.env.VORN_AGENT, [], { env: agentEnv, stdio: 'ignore' }));
    await until(async () => {
      try {
        return (await readFile(path.join(s.data, 'last-snapshot.json'), 'utf8')).includes('"conectado"') &&
               (await readFile(path.join(s.data, 'broker.json'), 'utf8')).length > 0;
      } catch {
        return false;
      }
    }, 'o agente conectado com a ponte');
    return s;
  }

  constructor() {
    this.children = [];
  }

  // The folders the agent and the client share.
  common() {
    return { ProgramData: path.join(this.tmp, 'programdata'), TMPDIR: this.tmp };
  }

  // The client's environment besides the display: the agent's folders and a runtime folder of its own.
  clientEnv() {
    return { ...this.common(), XDG_RUNTIME_DIR: path.join(this.tmp, 'run') };
  }

  // A child stopped (SIGTERM, then waited for) by stop(), last started first.
  keep(child) {
    this.children.push(child);
    return child;
  }

  // Starts a program whose standard output is kept; resolves with the first match of `pattern`'s group.
  start(program, args, env, pattern) {
    const child = this.keep(spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] }));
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

  // The reference server's operator command line on this run's database.
  dev(...args) {
    return execFileSync(process.env.VORN_DEVSERVER, [...args, '-db', this.db], { encoding: 'utf8' }).trim();
  }

  async stop() {
    for (const c of this.children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await new Promise((resolve) => c.once('exit', resolve));
      }
    }
    if (this.tmp) await rm(this.tmp, { recursive: true, force: true });
  }
}

// A 1×1 PNG.
export const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// Opens a ticket from the page's "chamado" view; resolves with its number once the conversation shows
// Ivra's greeting.
export async function abrirChamado(ui, sistema) {
  await ui.click('#categorias [data-value="impressora"]');
  await ui.fill('#chamado-assunto', 'Impressora sem papel');
  await ui.fill('#chamado-descricao', 'Aparece erro de papel com a bandeja cheia');
  await ui.click('#chamado-abrir');
  await until(() => ui.visible('#conversa'), 'a conversa do chamado novo');
  const number = Number(sistema.dev('tickets').split('\t')[0].replace('#', ''));
  assert.ok(number >= 1);
  await until(async () => (await ui.text('#mensagens')).includes('Recebi o seu chamado'), 'a saudação da Ivra');
  return number;
}

// A text, then an image from the chooser (`pngPath`, a file holding `png`), each back in the conversation.
export async function enviarTextoEImagem(ui, pngPath) {
  await ui.fill('#composer-texto', 'Já reiniciei a impressora');
  await ui.click('#composer-enviar');
  await until(async () => (await ui.text('#mensagens')).includes('Já reiniciei a impressora'), 'a mensagem enviada');
  await ui.setFile('#composer-arquivo', pngPath);
  await until(() => ui.exists(`#mensagens img[src="data:image/png;base64,${png.toString('base64')}"]`),
              'a imagem enviada');
}

// Records with the browser's fake microphone until the recording has run a moment, then stops; the message
// comes back as an audio player on a data: address.
export async function gravarAudio(ui) {
  await ui.click('#composer-gravar');
  await until(async () => (await ui.evaluate(`document.querySelector('#composer-gravar').className`)).includes('recording'),
              'a gravação');
  await new Promise((resolve) => setTimeout(resolve, 800));
  await ui.click('#composer-gravar');
  await until(() => ui.exists('#mensagens audio[src^="data:audio/webm;base64,"]'), 'o áudio enviado');
}

// Whether the conversation's last audio player opens its data: address (its metadata loads).
export function audioToca(ui) {
  return ui.evaluate(`(() => {
    const players = document.querySelectorAll('#mensagens audio');
    const a = players[players.length - 1];
    return new Promise((resolve) => {
      if (a.error) return resolve(false);
      if (a.readyState >= 1) return resolve(true);
      a.addEventListener('loadedmetadata', () => resolve(true));
      a.addEventListener('error', () => resolve(false));
      a.load();
    });
  })()`);
}

// The staff answer arrives by the conversation's own polling.
export async function respostaDaEquipe(ui, sistema, number, text) {
  sistema.dev('answer', '-ticket', String(number), '-text', text);
  await until(async () => (await ui.text('#mensagens')).includes(text), 'a resposta da equipe');
}
