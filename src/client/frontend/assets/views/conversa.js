// One ticket's conversation in the tickets view: header, messages, polling, and the closed banner.
import { $, el, failureText, setError, setPill } from '../dom.js';
import { hourMinute, isClosed, urgencyLabel } from '../format.js';
import { state } from '../state.js';
import { attachmentArea } from './anexo.js';
import { loadTickets } from './chamados.js';

const nearBottom = 120;

function area() {
  return $('mensagens');
}

export function scrollToBottom() {
  const box = area();
  box.scrollTop = box.scrollHeight;
}

function bubble(message) {
  const box = el('div', 'bubble');
  if (message.attachment_id) box.append(attachmentArea(message));
  if (message.corpo) box.append(el('div', 'bubble-text', message.corpo));
  box.append(el('div', 'bubble-time', hourMinute(message.created_at)));
  return box;
}

function messageRow(message) {
  if (message.autor === 'sistema') return el('div', 'msg system', message.corpo ?? '');
  if (message.autor === 'maquina') {
    const row = el('div', 'msg mine');
    row.append(bubble(message));
    return row;
  }
  const row = el('div', 'msg theirs');
  const body = el('div', 'msg-body');
  if (message.autor === 'ivra') {
    row.classList.add('ivra');
    const avatar = el('img', 'avatar');
    avatar.src = 'assets/ivra.svg';
    avatar.alt = 'Ivra';
    row.append(avatar);
    body.append(el('div', 'msg-name', (message.autor_nome || 'Ivra') + ' · assistente da Vorn'));
  } else {
    row.append($('icone-pessoa').content.firstElementChild.cloneNode(true));
    if (message.autor_nome) body.append(el('div', 'msg-name', message.autor_nome));
  }
  body.append(bubble(message));
  row.append(body);
  return row;
}

// Fetches the messages after the last one shown and appends them. The view follows new messages only
// when the user was already near its bottom.
export async function fetchMessages() {
  const ticket = state.ticket;
  if (!ticket || state.fetching) return;
  state.fetching = true;
  try {
    const messages = await window.App.SupportMessages(ticket.id, state.lastSeq);
    // The user may have left this conversation while the call ran.
    if (state.ticket !== ticket) return;
    setError($('conversa-erro'), '');
    if (!messages || messages.length === 0) return;
    const box = area();
    const wasNear = box.scrollHeight - box.scrollTop - box.clientHeight < nearBottom;
    for (const message of messages) {
      box.append(messageRow(message));
      if (message.seq > state.lastSeq) state.lastSeq = message.seq;
    }
    if (wasNear) scrollToBottom();
  } catch (reason) {
    if (state.ticket === ticket) setError($('conversa-erro'), failureText(reason));
  } finally {
    state.fetching = false;
  }
}

export async function openTicket(ticket) {
  state.ticket = ticket;
  state.lastSeq = 0;
  area().replaceChildren();
  setError($('conversa-erro'), '');
  $('conversa-titulo').textContent = '#' + ticket.number + ' · ' + (ticket.assunto ?? '');
  $('conversa-sub').textContent = (ticket.categoria ?? '') + ' · ' + urgencyLabel(ticket.urgencia);
  const closed = isClosed(ticket);
  setPill($('conversa-status'), closed ? 'Encerrado' : 'Aberto', closed ? '' : 'on');
  $('composer').hidden = closed;
  $('conversa-encerrado').hidden = !closed;
  $('conversa-relatorio').textContent = closed ? (ticket.closing_report ?? '') : '';
  $('chat-lista').hidden = true;
  $('conversa').hidden = false;
  await fetchMessages();
  scrollToBottom();
}

function back() {
  state.ticket = null;
  $('conversa').hidden = true;
  $('chat-lista').hidden = false;
  loadTickets();
}

export function setupConversa() {
  $('conversa-voltar').addEventListener('click', back);
}
