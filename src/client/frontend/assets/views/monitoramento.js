// The monitoring card of the installation view: the service's state, and switching it on or restarting it.
import { $, hideMessage, setMessage, setPill, unexpected } from '../dom.js';
import { state } from '../state.js';

const connection = {
  pendente: ['Aguardando', 'wait', 'Aguardando aprovação',
             'O serviço está rodando. Falta liberar esta máquina no CRM — assim que aprovarem, os dados começam a subir sozinhos.'],
  recusado: ['Recusado', 'off', 'Máquina não autorizada', 'O servidor recusou esta máquina. Fale com o suporte da Vorn.'],
  sem_contato: ['Sem conexão', 'wait', 'Sem contato com o servidor',
                'O serviço está rodando e guardando os dados. Vai enviar assim que a conexão voltar.'],
};

function card(pill, kind, title, note) {
  setPill($('servico-pill'), pill, kind);
  $('servico-titulo').textContent = title;
  $('servico-nota').textContent = note;
}

// Shows a StatusView; also used at page start.
export function applyStatus(status) {
  $('servico-reiniciar-bloco').hidden = !status.installed;
  $('servico-form').hidden = status.installed || state.configured;
  $('servico-iniciar-bloco').hidden = status.installed || !state.configured;
  if (!status.installed) {
    card('Parado', 'off', 'Monitoramento não iniciado',
         state.configured ? 'Esta máquina já está configurada. Clique abaixo para iniciar o monitoramento.'
                          : 'Reinstale usando o pacote da Vorn para configurar esta máquina.');
    return;
  }
  if (!status.running) {
    card('Parado', 'off', 'Monitoramento parado', 'Estado do serviço: ' + status.service);
    return;
  }
  if (Object.hasOwn(connection, status.estado)) {
    card(...connection[status.estado]);
    return;
  }
  card('Ativo', 'on', status.empresa ? 'Monitorado por ' + status.empresa : 'Monitoramento ativo',
       'Enviando CPU, memória, disco e avisos do Windows');
  const message = $('servico-msg');
  if (!message.hidden && message.classList.contains('ok')) hideMessage(message);
}

export async function refreshStatus() {
  try {
    applyStatus(await window.App.Status());
  } catch {
    $('servico-titulo').textContent = 'Não foi possível consultar o serviço';
    $('servico-nota').textContent = 'Tente novamente em instantes';
  }
}

export async function loadServiceCard() {
  try {
    const config = await window.App.ServiceConfig();
    const server = (config && config.serverURL) || '';
    state.configured = server !== '';
    if (server !== '' && $('servico-servidor').value === '') $('servico-servidor').value = server;
  } catch {
    state.configured = false;
  }
  await refreshStatus();
}

async function provision(button, label, server, code) {
  const message = $('servico-msg');
  hideMessage(message);
  button.disabled = true;
  button.textContent = 'Iniciando...';
  try {
    const result = await window.App.InstallService(server, code);
    setMessage(message, result.mensagem, result.ok);
    if (result.ok) {
      $('servico-codigo').value = '';
      await loadServiceCard();
    }
  } catch (reason) {
    setMessage(message, unexpected(reason), false);
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

async function restart() {
  const button = $('servico-reiniciar');
  button.disabled = true;
  try {
    const result = await window.App.ServiceAction('restart');
    setMessage($('servico-msg'), result.mensagem, result.ok);
    await refreshStatus();
  } catch (reason) {
    setMessage($('servico-msg'), unexpected(reason), false);
  } finally {
    button.disabled = false;
  }
}

export function setupMonitoramento() {
  const code = $('servico-codigo');
  code.addEventListener('input', () => {
    const at = code.selectionStart;
    code.value = code.value.toUpperCase();
    code.setSelectionRange(at, at);
  });
  $('servico-instalar').addEventListener(
      'click', () => provision($('servico-instalar'), 'Instalar monitoramento', $('servico-servidor').value, code.value));
  $('servico-iniciar').addEventListener('click', () => provision($('servico-iniciar'), 'Iniciar monitoramento', '', ''));
  $('servico-reiniciar').addEventListener('click', restart);
}
