// Small DOM helpers shared by the views. Text from the client or the server is always set with
// textContent, never parsed as markup.

export const $ = (id) => document.getElementById(id);

// el('div', 'cls', 'text') makes an element with an optional class list and text.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function show(node, visible = true) {
  node.hidden = !visible;
}

// The message shown for a failed call: the rejection reason when it is text, else its message, else a
// fixed line.
export function failureText(reason) {
  if (typeof reason === 'string' && reason !== '') return reason;
  if (reason && typeof reason.message === 'string' && reason.message !== '') return reason.message;
  return 'Falha ao falar com o suporte.';
}

// "Falha inesperada: " followed by the rejection reason as it renders as text.
export function unexpected(reason) {
  return 'Falha inesperada: ' + String(reason);
}

// An error line: shows the text, or hides itself when the text is empty.
export function setError(line, text) {
  line.textContent = text || '';
  line.hidden = !text;
}

// A card's or the update bar's message line: green for success, red for failure.
export function setMessage(line, text, ok) {
  line.textContent = text || '';
  line.classList.toggle('ok', !!ok);
  line.classList.toggle('err', !ok);
  line.hidden = !text;
}

export function hideMessage(line) {
  line.hidden = true;
}

// A status pill: kind is '' (plain), 'on' (green), 'wait' (amber) or 'off' (red).
export function setPill(pill, text, kind = '') {
  pill.textContent = text;
  pill.className = kind ? 'pill ' + kind : 'pill';
}

// The rejection of a fire-and-forget call is of no interest to the user.
export function quietly(promise) {
  promise.catch(() => {});
}
