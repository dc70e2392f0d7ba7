// The ticket list of the tickets view ("chat").
import { $, el, failureText } from '../dom.js';
import { dayMonth, isClosed, urgencyLabel } from '../format.js';
import { selectView } from '../nav.js';
import { state } from '../state.js';
import { openTicket } from './conversa.js';

function listLine(text) {
  return el('p', 'placeholder', text);
}

function ticketEntry(ticket) {
  const closed = isClosed(ticket);
  const entry = el('button', closed ? 'ticket closed' : 'ticket');
  entry.type = 'button';
  const main = el('span', 'ticket-main');
  main.append(el('span', 'ticket-number', '#' + ticket.number), el('span', 'ticket-subject', ticket.assunto),
              el('span', 'ticket-line',
                 (ticket.categoria ?? '') + ' · ' + urgencyLabel(ticket.urgencia) + ' · ' +
                     dayMonth(ticket.last_message_at)));
  entry.append(main, el('span', closed ? 'pill' : 'pill on', closed ? 'Encerrado' : 'Aberto'));
  entry.addEventListener('click', () => openTicket(ticket));
  return entry;
}

// Loads the list unless a conversation is open.
export async function loadTickets() {
  if (state.ticket) return;
  const list = $('chamados');
  let lines;
  try {
    const tickets = (await window.App.SupportTickets()) || [];
    lines = tickets.length === 0 ? [listLine('Você ainda não abriu nenhum chamado.')] : tickets.map(ticketEntry);
  } catch (reason) {
    lines = [listLine(failureText(reason))];
  }
  list.replaceChildren(...lines);
}

export function setupChamados() {
  $('chat-novo').addEventListener('click', () => selectView('chamado'));
}
