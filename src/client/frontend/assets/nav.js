// The rail and the top bar: which view is current, and what entering each view loads.
import { $ } from './dom.js';
import { state } from './state.js';

const headers = {
  chamado: ['Abrir chamado', 'Um técnico responde assim que abrir'],
  chat: ['Meus chamados', 'Converse com o técnico responsável'],
  maquina: ['Minha máquina', 'Dados desta estação'],
  acesso: ['Acesso remoto', 'Para o técnico acessar quando você autorizar'],
  instalacao: ['Instalação', 'Aplicativo e monitoramento desta máquina'],
  ajuda: ['Sobre', 'Talmeq'],
};

const onEnter = new Map();

// Views register what entering them loads, so this module needs none of them.
export function whenEntering(view, load) {
  onEnter.set(view, load);
}

// Marks the view's rail button and shows its section, hiding the others.
export function markView(view) {
  for (const button of document.querySelectorAll('.rail [data-view]')) {
    button.classList.toggle('active', button.dataset.view === view);
  }
  for (const section of document.querySelectorAll('.views > .view')) {
    section.hidden = section.id !== 'view-' + view;
  }
}

export function selectView(view) {
  state.view = view;
  markView(view);
  const [title, subtitle] = headers[view];
  $('topo-titulo').textContent = title;
  $('topo-sub').textContent = subtitle;
  const load = onEnter.get(view);
  if (load) load();
}

export function setupRail() {
  for (const button of document.querySelectorAll('.rail [data-view]')) {
    button.addEventListener('click', () => selectView(button.dataset.view));
  }
}
