// The application card of the installation view: install the client, or uninstall it with the
// administrative password.
import { $, hideMessage, quietly, setMessage, setPill, unexpected } from '../dom.js';

const closeDelay = 2500;

function showBlock(name) {
  for (const id of ['app-portatil', 'app-instalado', 'app-senha']) $(id).hidden = id !== name;
}

export async function loadAppCard() {
  if (!$('app-senha').hidden) showBlock('app-instalado');  // the password block is hidden on every load
  let panel;
  try {
    panel = await window.App.PanelStatus();
  } catch {
    $('app-nota').textContent = 'Não foi possível verificar a instalação';
    return;
  }
  if (!panel.instalado) {
    setPill($('app-pill'), 'Portátil');
    $('app-nota').textContent = 'Rodando avulso, sem instalar nada nesta máquina';
    showBlock('app-portatil');
    return;
  }
  setPill($('app-pill'), 'Instalado', 'on');
  $('app-nota').textContent = panel.rodandoDaqui ? 'Instalado nesta máquina' : 'Instalado — você está rodando outra cópia';
  $('app-caminho').textContent = panel.caminho ?? '';
  $('app-autostart').textContent = panel.autoStart ? 'Sim' : 'Não';
  const uninstall = $('app-desinstalar');
  uninstall.disabled = !panel.senhaDefinida;
  uninstall.title = panel.senhaDefinida ? 'Requer senha administrativa' : 'Esta versão foi compilada sem senha de desinstalação';
  showBlock('app-instalado');
}

async function install() {
  const button = $('app-instalar');
  const message = $('app-msg');
  hideMessage(message);
  button.disabled = true;
  button.textContent = 'Instalando...';
  try {
    const result = await window.App.InstallPanel();
    setMessage(message, result.mensagem, result.ok);
    await loadAppCard();
  } catch (reason) {
    setMessage(message, unexpected(reason), false);
  } finally {
    button.disabled = false;
    button.textContent = 'Instalar aplicativo';
  }
}

function askPassword() {
  hideMessage($('app-msg'));
  $('app-senha-campo').value = '';
  showBlock('app-senha');
  $('app-senha-campo').focus();
}

async function confirmUninstall() {
  const button = $('app-confirmar');
  const field = $('app-senha-campo');
  const message = $('app-msg');
  hideMessage(message);
  button.disabled = true;
  try {
    const result = await window.App.UninstallPanel(field.value);
    field.value = '';
    setMessage(message, result.mensagem, result.ok);
    if (result.ok) {
      $('app-senha').hidden = true;
      setTimeout(() => quietly(window.App.Encerrar()), closeDelay);
    }
  } catch (reason) {
    setMessage(message, unexpected(reason), false);
  } finally {
    button.disabled = false;
  }
}

export function setupAplicativo() {
  $('app-instalar').addEventListener('click', install);
  $('app-desinstalar').addEventListener('click', askPassword);
  $('app-cancelar').addEventListener('click', () => showBlock('app-instalado'));
  $('app-confirmar').addEventListener('click', confirmUninstall);
  $('app-senha-campo').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (!$('app-confirmar').disabled) confirmUninstall();
    }
  });
}
