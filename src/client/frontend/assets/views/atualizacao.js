// The update card of the installation view and the update bar above every view.
import { $, hideMessage, quietly, setMessage, setPill, unexpected } from '../dom.js';
import { state } from '../state.js';

const closeDelay = 2500;

function card(pill, kind, line) {
  setPill($('update-pill'), pill, kind);
  $('update-estado').textContent = line;
}

// Shows an UpdateView in the card and decides about the bar.
function applyUpdate(view) {
  const bar = $('update-barra');
  $('update-atual').textContent = view.atual || '—';
  if (view.erro) {
    card('Sem conexão', 'wait', view.erro);
    bar.hidden = true;
    return;
  }
  if (!view.disponivel) {
    card('Em dia', 'on', 'Esta é a versão mais recente publicada pela Vorn.');
    bar.hidden = true;
    return;
  }
  card('Atualização', 'wait', 'A versão ' + view.versao + ' está disponível para instalar.');
  const parts = ['Versão ' + view.versao];
  if (view.tamanho) parts.push(view.tamanho);
  if (view.publicado) parts.push('publicada em ' + view.publicado);
  parts.push('você está na ' + view.atual);
  $('update-nota').textContent = parts.join(' · ');
  state.offered = view.versao;
  if (state.applying || view.versao === state.dismissed) return;
  const wasHidden = bar.hidden;
  bar.hidden = false;
  if (wasHidden && view.versao !== state.announced) {
    state.announced = view.versao;
    quietly(window.App.TrazerParaFrente());
  }
}

export async function checkUpdate() {
  if (state.applying) return;
  let view;
  try {
    view = await window.App.CheckUpdate();
  } catch {
    if (!state.applying) card('Sem conexão', 'wait', 'Não foi possível falar com o servidor de atualizações.');
    return;
  }
  // An update started while this check ran owns the bar from now on.
  if (!state.applying) applyUpdate(view);
}

async function searchNow() {
  const button = $('update-procurar');
  button.disabled = true;
  button.textContent = 'Procurando...';
  $('update-estado').textContent = 'Consultando o servidor da Vorn...';
  try {
    await checkUpdate();
  } finally {
    button.disabled = false;
    button.textContent = 'Procurar atualizações';
  }
}

async function updateNow() {
  const later = $('update-depois');
  const now = $('update-agora');
  const message = $('update-msg');
  state.applying = true;
  later.disabled = true;
  now.disabled = true;
  now.textContent = 'Baixando...';
  setMessage(message, 'Baixando e conferindo a assinatura do pacote. Não feche o aplicativo.', true);
  let ok = false;
  try {
    const result = await window.App.ApplyUpdate();
    ok = !!result.ok;
    setMessage(message, result.mensagem, ok);
  } catch (reason) {
    setMessage(message, unexpected(reason), false);
  }
  if (ok) {
    now.textContent = 'Instalando...';
    setTimeout(() => quietly(window.App.Encerrar()), closeDelay);
    return;
  }
  state.applying = false;
  later.disabled = false;
  now.disabled = false;
  now.textContent = 'Atualizar agora';
}

export function setupAtualizacao() {
  $('update-depois').addEventListener('click', () => {
    state.dismissed = state.offered;
    $('update-barra').hidden = true;
    hideMessage($('update-msg'));
  });
  $('update-agora').addEventListener('click', updateNow);
  $('update-procurar').addEventListener('click', searchNow);
}
