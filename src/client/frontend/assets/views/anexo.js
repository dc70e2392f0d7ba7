// Attachments shown in a conversation. Each attachment is fetched once: the data: address is cached for
// the life of the page, and a fetch still under way is shared by every bubble that asks for it.
import { el } from '../dom.js';
import { state } from '../state.js';

const pending = new Map();

function dataAddress(id) {
  if (state.attachments.has(id)) return Promise.resolve(state.attachments.get(id));
  if (!pending.has(id)) {
    const fetching = window.App.SupportAttachment(id)
                         .then((address) => {
                           state.attachments.set(id, address);
                           return address;
                         })
                         .finally(() => pending.delete(id));
    pending.set(id, fetching);
  }
  return pending.get(id);
}

// The attachment area of a bubble: a placeholder until the address is at hand, then the player or image.
export function attachmentArea(message) {
  const area = el('div', 'anexo', 'Carregando anexo...');
  dataAddress(message.attachment_id).then(
      (address) => {
        let media;
        if (message.kind === 'audio') {
          media = el('audio');
          media.controls = true;
        } else {
          media = el('img');
          media.alt = 'Anexo do chamado';
        }
        media.src = address;
        area.replaceChildren(media);
      },
      () => {
        area.textContent = 'Não foi possível abrir o anexo.';
      });
  return area;
}
