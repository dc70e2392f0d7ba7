// The page end to end in the real Linux window (run under xvfb-run and dbus-run-session): WebKitWebDriver
// starts VornSuporte, whose GTK window and WebKitGTK view (a development build's automation switch,
// VORN_AUTOMACAO=1, with a fake microphone) it then drives as a user would, beside the real agent and the
// reference server: a ticket opened, a text and an image sent, Ivra's greeting and the staff answer shown by
// the page's own polling, and a recorded audio message played back from its data: address.
//   VORN_AGENT, VORN_DEVSERVER, VORN_CLIENT: the three programs.
//   VORN_WEBDRIVER: WebKitWebDriver (default: the one on the PATH).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test, before, after } from 'node:test';

import { Sistema, until, png, abrirChamado, enviarTextoEImagem, gravarAudio, audioToca, respostaDaEquipe }
  from './sistema.mjs';
import { WebDriver } from './webdriver.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const gravacao = path.join(here, '..', 'fixtures', 'audio', 'gravacao.webm');

function localizar(program) {
  try {
    return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', program], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}
const webdriver = process.env.VORN_WEBDRIVER || localizar('WebKitWebDriver');
const semPrograma = !webdriver && 'sem o WebKitWebDriver (pacote webkit2gtk-driver)';
const semTela = !process.env.DISPLAY && 'sem tela (rode sob xvfb-run)';

let sistema;
let driver;
let ui;

before(async () => {
  if (semPrograma || semTela) return;
  sistema = await Sistema.start();
  driver = await WebDriver.start(webdriver, { ...sistema.clientEnv(), VORN_AUTOMACAO: '1', WAYLAND_DISPLAY: '' });
  const capabilities = await driver.newSession(process.env.VORN_CLIENT);
  assert.equal(capabilities.browserName, 'VornSuporte');
  ui = driver.interface();
});

after(async () => {
  await driver?.stop();
  await sistema?.stop();
});

test('a conversation in the WebKitGTK window', { skip: semPrograma || semTela }, async (t) => {
  // The driver's context is the window's own view, on the page the client loaded with its token.
  await until(async () => (await ui.text('#topo-host')) !== 'carregando...', 'o início da página');
  assert.equal(await driver.s('/title'), 'Vorn Suporte');
  assert.ok(!(await driver.s('/url')).includes('token='), 'o token ficou no endereço visível');

  const number = await abrirChamado(ui, sistema);
  const pngPath = path.join(sistema.tmp, 'tela.png');
  await writeFile(pngPath, png);
  await enviarTextoEImagem(ui, pngPath);
  await respostaDaEquipe(ui, sistema, number, 'Vamos trocar o sensor da bandeja.');

  // WebKitGTK records audio/webm only over GStreamer 1.24.9 or later; below that its MediaRecorder refuses
  // the type (and the page shows its microphone failure). Under a driver WebKit grants the microphone itself,
  // without asking the window.
  const gravaWebm = await ui.evaluate(`typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported('audio/webm')`);
  await t.test('a recording from the fake microphone', {
    skip: !gravaWebm && 'o MediaRecorder deste WebKitGTK não grava audio/webm (GStreamer anterior a 1.24.9)',
  }, async () => {
    await gravarAudio(ui);
    assert.equal(await audioToca(ui), true, 'o áudio gravado não abre a partir do endereço data:');
  });

  // Where it cannot, the microphone button says so in the conversation and sends nothing.
  await t.test('a recorder that refuses audio/webm shows the microphone failure', {
    skip: gravaWebm && 'este WebKitGTK grava audio/webm',
  }, async () => {
    const antes = await ui.evaluate(`document.querySelector('#mensagens').childElementCount`);
    await ui.click('#composer-gravar');
    await until(async () => (await ui.text('#conversa-erro')) ===
                            'Não foi possível usar o microfone. Verifique a permissão do Windows.', 'a falha do microfone');
    assert.equal(await ui.evaluate(`document.querySelector('#composer-gravar').className.includes('recording')`), false);
    assert.equal(await ui.evaluate(`document.querySelector('#composer-gravar').disabled`), false);
    assert.equal(await ui.evaluate(`document.querySelector('#mensagens').childElementCount`), antes);
  });

  // A recording made elsewhere (the page in another browser) plays in this window: it is sent through the
  // page's transport as the recorder's stop does, and comes back by the conversation's polling.
  await t.test('a recorded message played back', async () => {
    const content = (await readFile(gravacao)).toString('base64');
    await ui.evaluate(`window.App.SupportTickets()
      .then((tickets) => tickets.find((t) => t.number === ${number}).id)
      .then((id) => window.App.SupportUpload(id, 'audio/webm', '${content}')
        .then((sent) => window.App.SupportSend(id, '', sent.attachment_id)))
      .then(() => true)`);
    await until(() => ui.exists(`#mensagens audio[src="data:audio/webm;base64,${content}"]`), 'o áudio na conversa');
    assert.equal(await audioToca(ui), true, 'o áudio não abre a partir do endereço data:');
  });
});
