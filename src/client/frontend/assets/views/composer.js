// The composer of an open conversation: text, an image from the chooser, or a recorded audio message.
import { $, failureText, setError } from '../dom.js';
import { state } from '../state.js';
import { fetchMessages, scrollToBottom } from './conversa.js';

const maxImageBytes = 16 * 1024 * 1024;
const maxTextHeight = 130;

function errorLine(text) {
  setError($('conversa-erro'), text);
}

// Standard Base64 of a file or blob, without the data: prefix the reader puts in front.
function base64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const address = String(reader.result);
      resolve(address.slice(address.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

async function sendText() {
  const box = $('composer-texto');
  const send = $('composer-enviar');
  const text = box.value.trim();
  const ticket = state.ticket;
  if (text === '' || !ticket) return;
  send.disabled = true;
  box.value = '';
  growText();
  try {
    await window.App.SupportSend(ticket.id, text, '');
    await fetchMessages();
    scrollToBottom();
  } catch (reason) {
    box.value = text;
    growText();
    errorLine(failureText(reason));
  } finally {
    send.disabled = false;
  }
}

// Uploads the bytes, then posts them into the open conversation as a message of their own.
async function sendAttachment(blob, mediaType, button) {
  const ticket = state.ticket;
  if (!ticket) return;
  errorLine('');
  button.disabled = true;
  try {
    const content = await base64(blob);
    const sent = await window.App.SupportUpload(ticket.id, mediaType, content);
    await window.App.SupportSend(ticket.id, '', sent.attachment_id);
    await fetchMessages();
    scrollToBottom();
  } catch (reason) {
    errorLine(failureText(reason));
  } finally {
    button.disabled = false;
  }
}

function imageChosen() {
  const chooser = $('composer-arquivo');
  const file = chooser.files && chooser.files[0];
  chooser.value = '';
  if (!file) return;
  if (file.size > maxImageBytes) {
    errorLine('Imagem grande demais (máx. 16 MB).');
    return;
  }
  sendAttachment(file, file.type, $('composer-anexar'));
}

async function startRecording() {
  const mic = $('composer-gravar');
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia || typeof MediaRecorder === 'undefined') {
    errorLine('Este computador não permite gravar áudio pelo aplicativo.');
    return;
  }
  let stream;
  let recorder;
  mic.disabled = true;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    recorder = new MediaRecorder(stream, { mimeType: 'audio/webm' });
  } catch {
    if (stream) for (const track of stream.getTracks()) track.stop();
    errorLine('Não foi possível usar o microfone. Verifique a permissão do Windows.');
    return;
  } finally {
    mic.disabled = false;
  }
  const pieces = [];
  recorder.addEventListener('dataavailable', (event) => {
    if (event.data && event.data.size > 0) pieces.push(event.data);
  });
  recorder.addEventListener('stop', () => {
    for (const track of stream.getTracks()) track.stop();
    state.recorder = null;
    mic.classList.remove('recording');
    const recording = new Blob(pieces, { type: 'audio/webm' });
    if (recording.size > 0) sendAttachment(recording, 'audio/webm', mic);
  });
  state.recorder = recorder;
  mic.classList.add('recording');
  errorLine('');
  recorder.start();
}

function toggleRecording() {
  if (state.recorder) {
    state.recorder.stop();
  } else {
    startRecording();
  }
}

// The text area grows with its content up to a limit, then scrolls.
function growText() {
  const box = $('composer-texto');
  box.style.height = 'auto';
  box.style.height = Math.min(box.scrollHeight, maxTextHeight) + 'px';
}

export function setupComposer() {
  const box = $('composer-texto');
  box.addEventListener('input', growText);
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendText();
    }
  });
  $('composer-enviar').addEventListener('click', sendText);
  $('composer-anexar').addEventListener('click', () => $('composer-arquivo').click());
  $('composer-arquivo').addEventListener('change', imageChosen);
  $('composer-gravar').addEventListener('click', toggleRecording);
}
