// The remote-access view ("acesso"): the VornDesk number, or what to do without it.
import { $ } from '../dom.js';
import { groupDigits } from '../format.js';

const copiedFor = 1600;
let restoreTimer = 0;

function showState(name) {
  for (const id of ['acesso-procurando', 'acesso-encontrado', 'acesso-ausente']) $(id).hidden = id !== name;
}

export async function lookUpAccess() {
  showState('acesso-procurando');
  let id = '';
  try {
    id = (await window.App.VornDeskID()) || '';
  } catch {
    id = '';
  }
  if (id === '') {
    showState('acesso-ausente');
    return;
  }
  $('acesso-numero').textContent = groupDigits(id);
  showState('acesso-encontrado');
}

async function copyNumber() {
  const button = $('acesso-copiar');
  try {
    await navigator.clipboard.writeText($('acesso-numero').textContent.replace(/ /g, ''));
  } catch {
    return;  // nothing was copied, so the button does not say it was
  }
  button.textContent = 'Copiado';
  clearTimeout(restoreTimer);
  restoreTimer = setTimeout(() => {
    button.textContent = 'Copiar número';
  }, copiedFor);
}

export function setupAcesso() {
  $('acesso-copiar').addEventListener('click', copyNumber);
  $('acesso-instalar').addEventListener('click', (event) => {
    event.currentTarget.textContent = 'Instalador ainda não configurado';
    event.currentTarget.disabled = true;
  });
}
