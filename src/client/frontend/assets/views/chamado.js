// The open-ticket view ("chamado").
import { $, failureText, setError } from '../dom.js';
import { selectView } from '../nav.js';
import { openTicket } from './conversa.js';

// One choice selected at a time within a group of buttons; the selected value, or '' when none is.
function choiceGroup(container) {
  const buttons = [...container.querySelectorAll('.choice')];
  for (const button of buttons) {
    button.addEventListener('click', () => {
      for (const other of buttons) other.classList.toggle('selected', other === button);
    });
  }
  return () => buttons.find((b) => b.classList.contains('selected'))?.dataset.value || '';
}

export function setupChamado() {
  const categoria = choiceGroup($('categorias'));
  const urgencia = choiceGroup($('urgencias'));
  const assunto = $('chamado-assunto');
  const descricao = $('chamado-descricao');
  const erro = $('chamado-erro');
  const abrir = $('chamado-abrir');

  $('chamado-limpar').addEventListener('click', () => {
    assunto.value = '';
    descricao.value = '';
    setError(erro, '');
  });

  abrir.addEventListener('click', async () => {
    setError(erro, '');
    abrir.disabled = true;
    abrir.textContent = 'Abrindo...';
    try {
      const ticket = await window.App.SupportOpenTicket(categoria() || 'computador', urgencia() || 'media',
                                                         assunto.value, descricao.value);
      assunto.value = '';
      descricao.value = '';
      selectView('chat');
      openTicket(ticket);
    } catch (reason) {
      setError(erro, failureText(reason));
    } finally {
      abrir.disabled = false;
      abrir.textContent = 'Abrir chamado';
    }
  });
}
