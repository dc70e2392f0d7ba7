// Page start: wires the rail and the views, shows the machine's status, and starts the page's timers.
import { $, quietly } from './dom.js';
import { markView, setupRail, whenEntering } from './nav.js';
import { state } from './state.js';
import { lookUpAccess, setupAcesso } from './views/acesso.js';
import { loadAppCard, setupAplicativo } from './views/aplicativo.js';
import { checkUpdate, setupAtualizacao } from './views/atualizacao.js';
import { setupChamado } from './views/chamado.js';
import { loadTickets, setupChamados } from './views/chamados.js';
import { setupComposer } from './views/composer.js';
import { fetchMessages, setupConversa } from './views/conversa.js';
import { loadMachine } from './views/maquina.js';
import { applyStatus, loadServiceCard, refreshStatus, setupMonitoramento } from './views/monitoramento.js';

const second = 1000;

function showNoticeDot(visible) {
  $('aviso-ponto').hidden = !visible;
}

async function pageStart() {
  try {
    const status = await window.App.Status();
    applyStatus(status);
    const host = status.hostname || '—';
    $('topo-host').textContent = host;
    $('sobre-host').textContent = host;
    $('sobre-servico').textContent = status.service ?? '';
    $('sobre-versao-par').textContent = status.version ?? '';
    $('sobre-versao').textContent = 'Versão ' + (status.version ?? '');
  } catch {
    $('topo-host').textContent = '—';
  }
}

async function pollNotice() {
  try {
    if (await window.App.SupportAviso()) showNoticeDot(true);
  } catch {
    showNoticeDot(false);
  }
}

function startTimers() {
  setInterval(() => {
    if (state.view === 'chat' && !state.ticket) loadTickets();
    if (state.view === 'maquina') loadMachine();
    if (state.view === 'instalacao') refreshStatus();
  }, 5 * second);
  setInterval(() => {
    if (state.view === 'chat' && state.ticket) fetchMessages();
  }, 2 * second);
  setInterval(() => {
    if (state.view !== 'chat') pollNotice();
  }, 15 * second);
  setTimeout(checkUpdate, 8 * second);
  setInterval(checkUpdate, 10800 * second);
}

whenEntering('chat', () => {
  showNoticeDot(false);
  loadTickets();
});
whenEntering('maquina', loadMachine);
whenEntering('acesso', lookUpAccess);
whenEntering('instalacao', () => {
  loadServiceCard();
  loadAppCard();
});

setupRail();
setupChamado();
setupChamados();
setupConversa();
setupComposer();
setupAcesso();
setupAplicativo();
setupMonitoramento();
setupAtualizacao();
$('downloads').addEventListener('click', async (event) => {
  const button = event.currentTarget;
  button.disabled = true;
  try {
    await window.App.AbrirPortal();
  } catch {
    // The shell could not open the browser; the page has nothing to add.
  } finally {
    button.disabled = false;
  }
});

markView(state.view);
quietly(pageStart());
startTimers();
