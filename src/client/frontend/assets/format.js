// Formatting of the values the client hands to the page.

const urgencyLabels = { baixa: 'Posso esperar', media: 'Atrapalha o trabalho', alta: 'Não consigo trabalhar' };

// The label of a ticket's urgency; an unknown value is shown as it is.
export function urgencyLabel(value) {
  return Object.hasOwn(urgencyLabels, value) ? urgencyLabels[value] : (value ?? '');
}

export function isClosed(ticket) {
  return ticket.status === 'fechado';
}

function readTime(text) {
  if (typeof text !== 'string' || text === '') return null;
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? null : time;
}

// "05 de mar." for a ticket's last message; empty when the time cannot be read.
export function dayMonth(text) {
  const time = readTime(text);
  return time ? time.toLocaleDateString('pt-BR', { day: '2-digit', month: 'short' }) : '';
}

// "14:05" in local time for a message; empty when the time cannot be read.
export function hourMinute(text) {
  const time = readTime(text);
  return time ? time.toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit' }) : '';
}

// One decimal, comma as the separator: 64 -> "64,0", 0.46 -> "0,5".
export function decimal(value) {
  return Number(value || 0).toFixed(1).replace('.', ',');
}

// A remote-access number in groups: the first takes 3 digits plus the remainder of the count divided by
// 3, the rest 3 each. Fewer than 6 digits: the text as received.
export function groupDigits(text) {
  const received = String(text ?? '');
  const digits = received.replace(/\D/g, '');
  if (digits.length < 6) return received;
  const first = 3 + (digits.length % 3);
  const groups = [digits.slice(0, first)];
  for (let i = first; i < digits.length; i += 3) groups.push(digits.slice(i, i + 3));
  return groups.join(' ');
}

// The first n characters (code points, so a character outside the basic plane is never cut in half).
export function firstChars(text, n) {
  return Array.from(String(text ?? '')).slice(0, n).join('');
}
