// The machine view ("maquina"): gauges of the current figures and the latest Windows warnings.
import { $, el } from '../dom.js';
import { decimal, firstChars } from '../format.js';

function gauge(label, value, note) {
  const rounded = Math.round(Number(value) || 0);
  const card = el('div', 'gauge');
  if (rounded >= 90) card.classList.add('critical');
  else if (rounded >= 75) card.classList.add('warning');
  const bar = el('div', 'gauge-bar');
  const fill = el('div', 'gauge-fill');
  fill.style.width = Math.max(0, Math.min(rounded, 100)) + '%';
  bar.append(fill);
  card.append(el('div', 'gauge-label', label), el('div', 'gauge-value', rounded + '%'), bar,
              el('div', 'gauge-note', note));
  return card;
}

function eventEntry(event) {
  const isError = /error|erro|critical/i.test(event.level ?? '');
  const entry = el('div', isError ? 'event error' : 'event warning');
  const level = el('span', 'event-level');
  level.append(el('span', 'mark'), el('span', '', isError ? 'Erro' : 'Aviso'));
  const text = el('div', 'event-text');
  text.append(el('strong', '', event.source || 'Windows'), el('span', '', firstChars(event.message, 160)));
  entry.append(level, text, el('span', 'event-time', event.time ?? ''));
  return entry;
}

async function loadMetrics() {
  const subtitle = $('maquina-sub');
  try {
    const m = await window.App.Metrics();
    const cards = [
      gauge('Processador', m.cpuPercent, m.cpuPercent >= 85 ? 'Uso alto' : 'Normal'),
      gauge('Memória', m.ramPercent, decimal(m.ramUsedGB) + ' GB de ' + decimal(m.ramTotalGB) + ' GB'),
    ];
    for (const disk of m.disks || []) {
      cards.push(gauge('Disco ' + disk.volume, disk.percent, disk.freeLabel + ' livres de ' + disk.totalLabel));
    }
    $('medidores').replaceChildren(...cards);
    subtitle.textContent = m.error ? m.error
                                   : 'Atualizado às ' + m.collectedAt + ' ' +
                                         (m.fonte === 'servico' ? 'pelo monitoramento' : 'agora, direto desta máquina');
  } catch {
    subtitle.textContent = 'Não foi possível ler os dados desta máquina.';
  }
}

async function loadEvents() {
  const list = $('eventos');
  try {
    const events = (await window.App.EventLogs()) || [];
    list.replaceChildren(...(events.length === 0 ? [el('p', 'placeholder', 'Nenhum aviso nas últimas 24 horas.')]
                                                 : events.map(eventEntry)));
  } catch {
    list.replaceChildren();
  }
}

export async function loadMachine() {
  await loadMetrics();
  await loadEvents();
}
