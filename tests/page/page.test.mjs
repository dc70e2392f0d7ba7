// The page's view rules, run in Chromium against a scripted fake transport. Each case opens the real page
// files over HTTP and reaches the scripted methods through the page's own window.App script.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Refusal } from './fake_transport.mjs';
import { grantClipboard, launch, openPage, shutdown, until } from './harness.mjs';

before(launch);
after(shutdown);

const tinyPng = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function ticket(over = {}) {
  return { id: 't-1', number: 7, hostname: 'estacao-01', categoria: 'computador', urgencia: 'media',
           assunto: 'Excel travando', descricao: 'Fecha ao abrir', status: 'aberto',
           opened_at: '2026-03-05T09:00:00-03:00', last_message_at: '2026-03-05T10:00:00-03:00', ...over };
}

function message(seq, over = {}) {
  return { id: 'm' + seq, seq, ticket_id: 't-1', autor: 'maquina', corpo: 'mensagem ' + seq,
           created_at: '2026-03-05T10:00:00-03:00', ...over };
}

// SupportMessages answers from a queue the case fills; each call takes what is queued.
function messageQueue(handlers) {
  const queue = [];
  handlers.SupportMessages = () => queue.splice(0, queue.length);
  return queue;
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

async function openConversation(p, t = ticket()) {
  p.handlers.SupportTickets = () => [t];
  await p.view('chat');
  await p.page.click('.ticket');
  await until(() => p.visible('#conversa'), 'a conversa');
  await p.untilCalls('SupportMessages', 1);
}

test('the access number is grouped by its digit count and copied without spaces', async () => {
  const p = await openPage();
  await grantClipboard(p.transport.origin);
  for (const [id, shown] of [['987654321', '987 654 321'], ['9876543210', '9876 543 210'], ['98765', '98765'],
                             ['12-345-678', '12345 678']]) {
    p.handlers.VornDeskID = () => id;
    await p.view('chamado');
    await p.view('acesso');
    await p.untilText('#acesso-numero', shown);
    assert.ok(await p.visible('#acesso-encontrado'));
  }

  p.handlers.VornDeskID = () => '9876543210';
  await p.view('chamado');
  await p.view('acesso');
  await p.untilText('#acesso-numero', '9876 543 210');
  await p.page.click('#acesso-copiar');
  await p.untilText('#acesso-copiar', 'Copiado');
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), '9876543210');
  await p.tick(1590);
  assert.equal(await p.text('#acesso-copiar'), 'Copiado');
  await p.tick(20);
  assert.equal(await p.text('#acesso-copiar'), 'Copiar número');

  // A failed lookup counts as no number.
  p.handlers.VornDeskID = () => new Refusal('falhou');
  await p.view('chamado');
  await p.view('acesso');
  await until(() => p.visible('#acesso-ausente'), 'o estado sem VornDesk');
  assert.equal(await p.visible('#acesso-encontrado'), false);
  await p.page.click('#acesso-instalar');
  assert.equal(await p.text('#acesso-instalar'), 'Instalador ainda não configurado');
  assert.ok(await p.page.isDisabled('#acesso-instalar'));
  await p.close();
});

test('the monitoring card follows the status and the estado table', async () => {
  const running = { hostname: 'h', service: 'Rodando', running: true, installed: true, version: '0.3.0' };
  const cases = [
    { status: { ...running, estado: 'pendente', empresa: 'Padaria Exemplo' }, pill: 'Aguardando', kind: 'wait',
      title: 'Aguardando aprovação',
      note: 'O serviço está rodando. Falta liberar esta máquina no CRM — assim que aprovarem, os dados começam a subir sozinhos.' },
    { status: { ...running, estado: 'recusado', empresa: 'Padaria Exemplo' }, pill: 'Recusado', kind: 'off',
      title: 'Máquina não autorizada', note: 'O servidor recusou esta máquina. Fale com o suporte da Vorn.' },
    { status: { ...running, estado: 'sem_contato', empresa: '' }, pill: 'Sem conexão', kind: 'wait',
      title: 'Sem contato com o servidor',
      note: 'O serviço está rodando e guardando os dados. Vai enviar assim que a conexão voltar.' },
    { status: { ...running, estado: 'conectado', empresa: 'Padaria Exemplo' }, pill: 'Ativo', kind: 'on',
      title: 'Monitorado por Padaria Exemplo', note: 'Enviando CPU, memória, disco e avisos do Windows' },
    { status: { ...running, estado: '', empresa: '' }, pill: 'Ativo', kind: 'on', title: 'Monitoramento ativo',
      note: 'Enviando CPU, memória, disco e avisos do Windows' },
    { status: { ...running, service: 'Parado', running: false, estado: 'conectado' }, pill: 'Parado', kind: 'off',
      title: 'Monitoramento parado', note: 'Estado do serviço: Parado' },
    { status: { ...running, service: 'Não instalado', running: false, installed: false }, server: '',
      pill: 'Parado', kind: 'off', title: 'Monitoramento não iniciado',
      note: 'Reinstale usando o pacote da Vorn para configurar esta máquina.', block: '#servico-form' },
    { status: { ...running, service: 'Não instalado', running: false, installed: false },
      server: 'https://monitor.exemplo.com.br', pill: 'Parado', kind: 'off', title: 'Monitoramento não iniciado',
      note: 'Esta máquina já está configurada. Clique abaixo para iniciar o monitoramento.',
      block: '#servico-iniciar-bloco' },
  ];
  const p = await openPage();
  for (const c of cases) {
    p.handlers.Status = () => c.status;
    p.handlers.ServiceConfig = () => ({ serverURL: c.server ?? 'https://monitor.exemplo.com.br' });
    await p.page.evaluate(() => {
      document.getElementById('servico-titulo').textContent = '';
    });
    await p.view('chamado');
    await p.view('instalacao');
    await p.untilText('#servico-titulo', c.title);
    const what = c.title + ' / ' + (c.status.estado ?? '');
    assert.equal(await p.text('#servico-nota'), c.note, what);
    assert.equal(await p.text('#servico-pill'), c.pill, what);
    assert.equal(await p.getAttribute('#servico-pill', 'class'), 'pill ' + c.kind, what);
    const block = c.block ?? '#servico-reiniciar-bloco';
    for (const id of ['#servico-form', '#servico-iniciar-bloco', '#servico-reiniciar-bloco']) {
      assert.equal(await p.visible(id), id === block, `${what}: ${id}`);
    }
  }
  assert.equal(await p.page.inputValue('#servico-servidor'), 'https://monitor.exemplo.com.br');

  // A restart's success line stays while the machine waits for approval and goes once it is monitored;
  // the installation view refreshes the status every 5 s.
  p.handlers.Status = () => cases[0].status;
  await p.view('chamado');
  await p.view('instalacao');
  await p.untilText('#servico-titulo', 'Aguardando aprovação');
  await p.page.click('#servico-reiniciar');
  await p.untilText('#servico-msg', 'Comando enviado ao serviço.');
  assert.deepEqual(p.callsOf('ServiceAction').at(-1).args, ['restart']);
  await until(async () => !(await p.page.isDisabled('#servico-reiniciar')), 'o botão reativado');
  assert.ok(await p.visible('#servico-msg'));
  p.handlers.Status = () => cases[3].status;
  await p.tick(5000);
  await p.untilText('#servico-titulo', 'Monitorado por Padaria Exemplo');
  await until(async () => !(await p.visible('#servico-msg')), 'a mensagem de sucesso escondida');
  await p.close();
});

test('the ticket list: no tickets, and the agent down', async () => {
  const p = await openPage((h) => {
    h.SupportTickets = () => [];
  });
  await p.view('chat');
  await p.untilText('#chamados', 'Você ainda não abriu nenhum chamado.');

  p.handlers.SupportTickets = () => new Refusal('o serviço de monitoramento não está em execução');
  await p.tick(5000);  // the list reloads every 5 s
  await p.untilText('#chamados', 'o serviço de monitoramento não está em execução');
  assert.equal(await p.page.locator('#chamados > *').count(), 1);

  // A rejection without text shows the shared failure line.
  p.handlers.SupportTickets = () => new Refusal('');
  await p.tick(5000);
  await p.untilText('#chamados', 'Falha ao falar com o suporte.');

  p.handlers.SupportTickets = () => [
    ticket(),
    ticket({ id: 't-2', number: 3, assunto: 'Impressora', categoria: 'impressora', urgencia: 'baixa',
             status: 'fechado', last_message_at: 'ontem' }),
    ticket({ id: 't-3', number: 4, urgencia: 'urgentissima' }),
  ];
  await p.tick(5000);
  await until(async () => (await p.page.locator('.ticket').count()) === 3, 'três chamados');
  const rows = await p.page.$$eval('.ticket', (all) => all.map((t) => ({
    closed: t.classList.contains('closed'),
    texts: [...t.querySelectorAll('.ticket-main > span, .pill')].map((s) => s.textContent),
  })));
  assert.deepEqual(rows, [
    { closed: false, texts: ['#7', 'Excel travando', 'computador · Atrapalha o trabalho · 05 de mar.', 'Aberto'] },
    { closed: true, texts: ['#3', 'Impressora', 'impressora · Posso esperar · ', 'Encerrado'] },
    { closed: false, texts: ['#4', 'Excel travando', 'computador · urgentissima · 05 de mar.', 'Aberto'] },
  ]);
  await p.close();
});

test('each author gets its bubble, and Ivra without a name is still labelled', async () => {
  const p = await openPage();
  const queue = messageQueue(p.handlers);
  queue.push(
      message(1, { autor: 'sistema', corpo: 'Chamado aberto' }),
      message(2, { autor: 'maquina', corpo: 'Meu Excel fecha', created_at: '2026-03-05T10:07:00-03:00' }),
      message(3, { autor: 'ivra', autor_nome: '', corpo: 'Oi, sou a Ivra' }),
      message(4, { autor: 'ivra', autor_nome: 'Ivra Beta', corpo: 'Posso ajudar' }),
      message(5, { autor: 'tecnico', autor_nome: 'Carla', corpo: 'Vou olhar' }),
      message(6, { autor: 'tecnico', corpo: 'Sem nome', created_at: 'não é data' }));
  await openConversation(p);
  await until(async () => (await p.page.locator('#mensagens > .msg').count()) === 6, 'seis mensagens');
  const rows = await p.page.$$eval('#mensagens > .msg', (all) => all.map((m) => ({
    cls: m.className,
    name: m.querySelector('.msg-name')?.textContent ?? null,
    avatar: m.querySelector('img.avatar')?.alt ?? (m.querySelector('.avatar.person') ? 'pessoa' : null),
    text: m.querySelector('.bubble-text')?.textContent ?? m.textContent,
    time: m.querySelector('.bubble-time')?.textContent ?? null,
  })));
  assert.deepEqual(rows, [
    { cls: 'msg system', name: null, avatar: null, text: 'Chamado aberto', time: null },
    { cls: 'msg mine', name: null, avatar: null, text: 'Meu Excel fecha', time: '10:07' },
    { cls: 'msg theirs ivra', name: 'Ivra · assistente da Vorn', avatar: 'Ivra', text: 'Oi, sou a Ivra', time: '10:00' },
    { cls: 'msg theirs ivra', name: 'Ivra Beta · assistente da Vorn', avatar: 'Ivra', text: 'Posso ajudar', time: '10:00' },
    { cls: 'msg theirs', name: 'Carla', avatar: 'pessoa', text: 'Vou olhar', time: '10:00' },
    { cls: 'msg theirs', name: null, avatar: 'pessoa', text: 'Sem nome', time: '' },
  ]);
  assert.equal(await p.text('#conversa-titulo'), '#7 · Excel travando');
  assert.equal(await p.text('#conversa-sub'), 'computador · Atrapalha o trabalho');
  assert.equal(await p.text('#conversa-status'), 'Aberto');
  await p.close();
});

test('a poll with nothing new keeps the scroll; new messages follow only a reader near the bottom', async () => {
  const p = await openPage();
  const queue = messageQueue(p.handlers);
  for (let seq = 1; seq <= 40; seq++) queue.push(message(seq, { corpo: 'linha de conversa número ' + seq }));
  await openConversation(p);
  const scroll = () => p.page.$eval('#mensagens', (m) => ({ top: m.scrollTop, gap: m.scrollHeight - m.scrollTop - m.clientHeight }));
  await until(async () => (await scroll()).gap <= 1, 'a conversa rolada até o fim');
  await p.page.$eval('#mensagens', (m) => {
    m.scrollTop = 0;
  });

  const polls = () => p.callsOf('SupportMessages').length;
  // Nothing new: the scroll position stays where the reader left it.
  for (let i = 0; i < 2; i++) {
    await p.tickUntilCalls('SupportMessages', polls() + 1);
  }
  assert.equal((await scroll()).top, 0);

  // Something new while the reader is far up: appended, no jump.
  queue.push(message(41, { autor: 'tecnico', corpo: 'nova resposta' }));
  await p.tickUntilCalls('SupportMessages', polls() + 1);
  await until(async () => (await p.page.locator('#mensagens > .msg').count()) === 41, 'a mensagem 41');
  assert.equal((await scroll()).top, 0);

  // Within 120 px of the bottom: the view follows.
  await p.page.$eval('#mensagens', (m) => {
    m.scrollTop = m.scrollHeight - m.clientHeight - 100;
  });
  queue.push(message(42, { autor: 'tecnico', corpo: 'mais uma' }));
  await p.tickUntilCalls('SupportMessages', polls() + 1);
  await until(async () => (await p.page.locator('#mensagens > .msg').count()) === 42, 'a mensagem 42');
  await until(async () => (await scroll()).gap <= 1, 'a conversa rolada até o fim');

  const afters = p.callsOf('SupportMessages').map((c) => c.args);
  assert.deepEqual(afters, [['t-1', 0], ['t-1', 40], ['t-1', 40], ['t-1', 40], ['t-1', 41]]);

  // Polling happens only while the tickets view is current, and the conversation stays open meanwhile.
  await p.view('maquina');
  const before = polls();
  await p.tick(6000);
  assert.equal(polls(), before);
  await p.view('chat');
  assert.ok(await p.visible('#conversa'));
  await p.tickUntilCalls('SupportMessages', before + 1);
  await p.close();
});

test('the same attachment is fetched once; a failed one is fetched again', async () => {
  const p = await openPage();
  const queue = messageQueue(p.handlers);
  p.handlers.SupportAttachment = (id) => (id === 'a1' ? tinyPng : new Refusal('anexo sumiu'));
  queue.push(message(1, { attachment_id: 'a1', kind: 'image', corpo: '' }),
             message(2, { attachment_id: 'a1', kind: 'image', corpo: 'de novo' }),
             message(3, { attachment_id: 'ruim', kind: 'image', corpo: '' }));
  await openConversation(p);
  await until(async () => (await p.page.locator('#mensagens img[alt="Anexo do chamado"]').count()) === 2, 'duas imagens');
  await until(async () => (await p.page.locator('.anexo', { hasText: 'Não foi possível abrir o anexo.' }).count()) === 1,
              'o anexo que falhou');
  queue.push(message(4, { attachment_id: 'a1', kind: 'image' }), message(5, { attachment_id: 'ruim', kind: 'audio' }));
  await p.tick(2000);
  await until(async () => (await p.page.locator('#mensagens img[alt="Anexo do chamado"]').count()) === 3, 'três imagens');
  await until(async () => (await p.page.locator('.anexo', { hasText: 'Não foi possível abrir o anexo.' }).count()) === 2,
              'o anexo que falhou de novo');
  const fetched = p.callsOf('SupportAttachment').map((c) => c.args[0]);
  assert.deepEqual(fetched.filter((id) => id === 'a1'), ['a1']);
  assert.deepEqual(fetched.filter((id) => id === 'ruim'), ['ruim', 'ruim']);
  const sources = await p.page.$$eval('#mensagens img[alt="Anexo do chamado"]', (all) => all.map((i) => i.src));
  assert.deepEqual(sources, [tinyPng, tinyPng, tinyPng]);
  // The image comes first in its bubble, the text after it.
  assert.deepEqual(await p.page.$$eval('#mensagens > .msg:nth-child(2) .bubble > *', (all) => all.map((n) => n.className)),
                   ['anexo', 'bubble-text', 'bubble-time']);

  queue.push(message(6, { attachment_id: 'som', kind: 'audio' }));
  p.handlers.SupportAttachment = () => 'data:audio/webm;base64,GkXfow==';
  await p.tick(2000);
  await until(async () => (await p.page.locator('#mensagens audio').count()) === 1, 'o player de áudio');
  assert.ok(await p.page.$eval('#mensagens audio', (a) => a.controls && a.src === 'data:audio/webm;base64,GkXfow=='));
  await p.close();
});

test('an image over 16 MiB is refused before any call; one of exactly 16 MiB is sent', async () => {
  // Files on disk: the browser reads them itself, as it does for a file the user picks.
  const folder = await mkdtemp(path.join(os.tmpdir(), 'vorn-page-files-'));
  try {
    const big = path.join(folder, 'grande.png');
    await writeFile(big, Buffer.alloc(17 * 1024 * 1024, 7));
    const bytes = Buffer.alloc(16 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i += 4093) bytes[i] = i % 251;
    const exact = path.join(folder, 'exata.webp');
    await writeFile(exact, bytes);
    const small = path.join(folder, 'pequena.png');
    await writeFile(small, Buffer.from([1, 2, 3]));

    const p = await openPage();
    messageQueue(p.handlers);
    await openConversation(p);
    await p.page.setInputFiles('#composer-arquivo', big);
    await p.untilText('#conversa-erro', 'Imagem grande demais (máx. 16 MB).');
    assert.equal(p.callsOf('SupportUpload').length, 0);
    assert.equal(p.callsOf('SupportSend').length, 0);

    p.handlers.SupportUpload = () => ({ attachment_id: 'anexo-9', kind: 'image', mime: 'image/webp', size_bytes: bytes.length });
    await p.page.setInputFiles('#composer-arquivo', exact);
    await p.untilCalls('SupportSend', 1, 60000);  // 22 MB of Base64 through the page and back
    const [upload] = p.callsOf('SupportUpload');
    assert.equal(upload.args[0], 't-1');
    assert.equal(upload.args[1], 'image/webp');
    assert.ok(Buffer.from(upload.args[2], 'base64').equals(bytes), 'o conteúdo chega inteiro em Base64');
    assert.deepEqual(p.callsOf('SupportSend')[0].args, ['t-1', '', 'anexo-9']);
    await p.untilCalls('SupportMessages', 2);
    assert.equal(await p.visible('#conversa-erro'), false);
    assert.equal(await p.page.inputValue('#composer-arquivo'), '');

    // A refused upload shows the client's text and sends no message.
    p.handlers.SupportUpload = () => new Refusal('só aceitamos imagem (JPG, PNG, WEBP) e áudio (OGG, WEBM, MP3)');
    await p.page.setInputFiles('#composer-arquivo', small);
    await p.untilText('#conversa-erro', 'só aceitamos imagem (JPG, PNG, WEBP) e áudio (OGG, WEBM, MP3)');
    assert.equal(p.callsOf('SupportSend').length, 1);
    await p.close();
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});

test('a recording is sent as audio/webm', async () => {
  const p = await openPage();
  messageQueue(p.handlers);
  p.handlers.SupportUpload = () => ({ attachment_id: 'audio-1', kind: 'audio', mime: 'audio/webm', size_bytes: 1 });
  await openConversation(p);
  await p.page.click('#composer-gravar');
  await until(async () => (await p.getAttribute('#composer-gravar', 'class')).includes('recording'), 'a gravação');
  await new Promise((resolve) => setTimeout(resolve, 400));  // the fake microphone needs real time to fill a piece
  await p.page.click('#composer-gravar');
  await p.untilCalls('SupportSend', 1);
  const [upload] = p.callsOf('SupportUpload');
  assert.equal(upload.args[1], 'audio/webm');
  const bytes = Buffer.from(upload.args[2], 'base64');
  assert.ok(bytes.length > 0);
  assert.ok(bytes.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])), 'um arquivo WebM');
  assert.deepEqual(p.callsOf('SupportSend')[0].args, ['t-1', '', 'audio-1']);
  assert.ok(!(await p.getAttribute('#composer-gravar', 'class')).includes('recording'));
  await p.close();
});

test('sending text: Enter sends the trimmed text, a failure puts it back', async () => {
  const p = await openPage();
  messageQueue(p.handlers);
  const gate = deferred();
  p.handlers.SupportSend = async () => {
    await gate.promise;
    return new Refusal('o serviço de monitoramento não respondeu');
  };
  await openConversation(p);
  await p.page.fill('#composer-texto', '  a impressora voltou  ');
  await p.page.press('#composer-texto', 'Enter');
  await p.untilCalls('SupportSend', 1);
  assert.deepEqual(p.callsOf('SupportSend')[0].args, ['t-1', 'a impressora voltou', '']);
  assert.ok(await p.page.isDisabled('#composer-enviar'), 'enviar fica desativado durante a chamada');
  assert.equal(await p.page.inputValue('#composer-texto'), '');
  gate.resolve();
  await p.untilText('#conversa-erro', 'o serviço de monitoramento não respondeu');
  assert.equal(await p.page.inputValue('#composer-texto'), 'a impressora voltou');
  assert.ok(!(await p.page.isDisabled('#composer-enviar')));

  // Shift+Enter is a new line; blank text sends nothing.
  await p.page.fill('#composer-texto', 'linha 1');
  await p.page.press('#composer-texto', 'Shift+Enter');
  assert.equal(await p.page.inputValue('#composer-texto'), 'linha 1\n');
  await p.page.fill('#composer-texto', '   ');
  await p.page.click('#composer-enviar');
  assert.equal(p.callsOf('SupportSend').length, 1);
  await p.close();
});

test('opening a ticket sends the choices and opens its conversation', async () => {
  const p = await openPage();
  const gate = deferred();
  p.handlers.SupportOpenTicket = async () => {
    await gate.promise;
    return new Refusal('preencha o assunto e a descrição');
  };
  await p.page.click('#categorias [data-value="impressora"]');
  await p.page.click('#urgencias [data-value="alta"]');
  await p.page.fill('#chamado-assunto', ' Não imprime ');
  await p.page.fill('#chamado-descricao', 'Sai folha em branco');
  await p.page.click('#chamado-abrir');
  await p.untilCalls('SupportOpenTicket', 1);
  assert.equal(await p.text('#chamado-abrir'), 'Abrindo...');
  assert.ok(await p.page.isDisabled('#chamado-abrir'));
  assert.deepEqual(p.callsOf('SupportOpenTicket')[0].args, ['impressora', 'alta', ' Não imprime ', 'Sai folha em branco']);
  gate.resolve();
  await p.untilText('#chamado-erro', 'preencha o assunto e a descrição');
  assert.equal(await p.text('#chamado-abrir'), 'Abrir chamado');
  assert.ok(!(await p.page.isDisabled('#chamado-abrir')));
  assert.equal(await p.page.$$eval('#categorias .selected', (s) => s.length), 1);

  const opened = ticket({ id: 't-9', number: 31, assunto: 'Não imprime', categoria: 'impressora', urgencia: 'alta' });
  p.handlers.SupportOpenTicket = () => opened;
  p.handlers.SupportTickets = () => [opened];
  await p.page.click('#chamado-abrir');
  await until(() => p.visible('#conversa'), 'a conversa do chamado novo');
  assert.equal(await p.text('#topo-titulo'), 'Meus chamados');
  assert.equal(await p.text('#conversa-titulo'), '#31 · Não imprime');
  assert.equal(await p.text('#conversa-sub'), 'impressora · Não consigo trabalhar');
  assert.equal(await p.page.inputValue('#chamado-assunto'), '');
  assert.equal(await p.page.inputValue('#chamado-descricao'), '');
  await p.untilCalls('SupportMessages', 1);
  assert.deepEqual(p.callsOf('SupportMessages')[0].args, ['t-9', 0]);

  // Back to the list, which loads again.
  const lists = p.callsOf('SupportTickets').length;
  await p.page.click('#conversa-voltar');
  await p.untilCalls('SupportTickets', lists + 1);
  assert.ok(await p.visible('#chat-lista'));
  await p.close();
});

test('a closed ticket shows its report instead of the composer', async () => {
  const p = await openPage();
  await openConversation(p, ticket({ status: 'fechado', closing_report: 'Driver reinstalado.' }));
  assert.equal(await p.visible('#composer'), false);
  assert.ok(await p.visible('#conversa-encerrado'));
  assert.equal(await p.text('#conversa-relatorio'), 'Driver reinstalado.');
  assert.equal(await p.text('#conversa-status'), 'Encerrado');
  await p.close();
});

test('a dismissed version is not offered again; a newer one is, bringing the window forward once', async () => {
  const p = await openPage();
  let view = { disponivel: true, versao: '0.4.0', atual: '0.3.0', tamanho: '12,3 MB', publicado: '05/03/2026' };
  p.handlers.CheckUpdate = () => view;
  await p.tick(7999);
  assert.equal(p.callsOf('CheckUpdate').length, 0);
  await p.tick(1);  // the first check, 8 s after load
  await until(() => p.visible('#update-barra'), 'a barra de atualização');
  assert.equal(await p.text('#update-nota'), 'Versão 0.4.0 · 12,3 MB · publicada em 05/03/2026 · você está na 0.3.0');
  assert.equal(p.callsOf('TrazerParaFrente').length, 1);

  await p.page.click('#update-depois');
  assert.equal(await p.visible('#update-barra'), false);
  await p.jump(10800 * 1000);  // the 3-hourly check
  await p.untilCalls('CheckUpdate', 2);
  await p.view('instalacao');
  await p.untilText('#update-estado', 'A versão 0.4.0 está disponível para instalar.');
  assert.equal(await p.visible('#update-barra'), false);
  assert.equal(p.callsOf('TrazerParaFrente').length, 1);

  view = { disponivel: true, versao: '0.5.0', atual: '0.3.0', tamanho: '', publicado: '' };
  await p.jump(10800 * 1000);
  await until(() => p.visible('#update-barra'), 'a barra para a 0.5.0');
  assert.equal(await p.text('#update-nota'), 'Versão 0.5.0 · você está na 0.3.0');
  await p.untilCalls('TrazerParaFrente', 2);
  await p.jump(10800 * 1000);
  await p.untilCalls('CheckUpdate', 4);
  await p.page.click('#update-procurar');  // a check by hand as well
  await p.untilCalls('CheckUpdate', 5);
  await p.untilText('#update-procurar', 'Procurar atualizações');
  assert.ok(await p.visible('#update-barra'));
  assert.equal(p.callsOf('TrazerParaFrente').length, 2);

  // The card's other states.
  view = { disponivel: false, versao: '', atual: '0.5.0', tamanho: '', publicado: '' };
  await p.page.click('#update-procurar');
  await p.untilText('#update-estado', 'Esta é a versão mais recente publicada pela Vorn.');
  assert.equal(await p.text('#update-pill'), 'Em dia');
  assert.equal(await p.text('#update-atual'), '0.5.0');
  assert.equal(await p.visible('#update-barra'), false);
  view = { disponivel: false, versao: '', atual: '0.5.0', erro: 'Não foi possível falar com o servidor de atualizações.' };
  await p.page.click('#update-procurar');
  await p.untilText('#update-pill', 'Sem conexão');
  assert.equal(await p.text('#update-estado'), 'Não foi possível falar com o servidor de atualizações.');
  await p.close();
});

test('after a started update the page closes the client 2.5 s later and later checks leave the bar alone', async () => {
  const p = await openPage();
  p.handlers.CheckUpdate = () => ({ disponivel: true, versao: '0.4.0', atual: '0.3.0', tamanho: '', publicado: '' });
  await p.tick(8000);
  await until(() => p.visible('#update-barra'), 'a barra de atualização');

  // A failed attempt gives the buttons back.
  p.handlers.ApplyUpdate = () => new Refusal('quebrou');
  await p.page.click('#update-agora');
  await p.untilText('#update-msg', 'Falha inesperada: quebrou');
  assert.equal(await p.text('#update-agora'), 'Atualizar agora');
  assert.ok(!(await p.page.isDisabled('#update-depois')));

  const gate = deferred();
  p.handlers.ApplyUpdate = async () => {
    await gate.promise;
    return { ok: true, mensagem: 'Instalando a versão 0.4.0. O Vorn Suporte vai fechar e abrir de novo já atualizado.' };
  };
  await p.page.click('#update-agora');
  await p.untilCalls('ApplyUpdate', 2);
  assert.equal(await p.text('#update-agora'), 'Baixando...');
  assert.ok(await p.page.isDisabled('#update-agora'));
  assert.ok(await p.page.isDisabled('#update-depois'));
  assert.equal(await p.text('#update-msg'), 'Baixando e conferindo a assinatura do pacote. Não feche o aplicativo.');
  gate.resolve();
  await p.untilText('#update-agora', 'Instalando...');
  assert.equal(await p.text('#update-msg'), 'Instalando a versão 0.4.0. O Vorn Suporte vai fechar e abrir de novo já atualizado.');
  assert.equal(await p.getAttribute('#update-msg', 'class'), 'msg-line ok');
  await p.tick(2490);
  assert.equal(p.callsOf('Encerrar').length, 0);
  await p.tick(20);
  await p.untilCalls('Encerrar', 1);

  p.handlers.CheckUpdate = () => ({ disponivel: false, versao: '', atual: '0.3.0' });
  const checks = p.callsOf('CheckUpdate').length;
  await p.jump(10800 * 1000);
  await p.view('instalacao');
  await p.page.click('#update-procurar');
  await p.untilText('#update-procurar', 'Procurar atualizações');
  assert.equal(p.callsOf('CheckUpdate').length, checks);
  assert.ok(await p.visible('#update-barra'));
  assert.equal(await p.text('#update-agora'), 'Instalando...');
  await p.close();
});

test('entering the tickets view hides the notice dot even when the list fails', async () => {
  const p = await openPage((h) => {
    h.SupportAviso = () => true;
    h.SupportTickets = () => new Refusal('o serviço de monitoramento não respondeu');
  });
  assert.equal(await p.visible('#aviso-ponto'), false);
  await p.tick(15000);
  await until(() => p.visible('#aviso-ponto'), 'o ponto de aviso');
  await p.view('chat');
  assert.equal(await p.visible('#aviso-ponto'), false);
  await p.untilText('#chamados', 'o serviço de monitoramento não respondeu');

  // No notice polls while on the tickets view; false leaves the dot as it is, a failure hides it.
  const polls = p.callsOf('SupportAviso').length;
  await p.tick(15000);
  assert.equal(p.callsOf('SupportAviso').length, polls);
  await p.view('maquina');
  await p.tick(15000);
  await until(() => p.visible('#aviso-ponto'), 'o ponto de volta');
  p.handlers.SupportAviso = () => false;
  await p.tick(15000);
  await p.untilCalls('SupportAviso', polls + 2);
  assert.ok(await p.visible('#aviso-ponto'));
  p.handlers.SupportAviso = () => new Refusal('caiu');
  await p.tick(15000);
  await until(async () => !(await p.visible('#aviso-ponto')), 'o ponto escondido pela falha');
  await p.close();
});

test('a subject or message holding markup shows as text', async () => {
  const markup = '<img src=x onerror="document.title=\'xss\'"><b>negrito</b>';
  const p = await openPage((h) => {
    h.Status = () => ({ hostname: '<i>host</i>', service: 'Rodando', running: true, installed: true, version: '0.3.0',
                        estado: 'conectado', empresa: '<b>Empresa</b>' });
  });
  const queue = messageQueue(p.handlers);
  queue.push(message(1, { autor: 'tecnico', autor_nome: '<u>Carla</u>', corpo: markup }));
  await openConversation(p, ticket({ assunto: markup }));
  await until(async () => (await p.page.locator('#mensagens > .msg').count()) === 1, 'a mensagem');
  assert.equal(await p.text('#topo-host'), '<i>host</i>');
  await p.page.click('#conversa-voltar');
  await p.untilText('.ticket-subject', markup);
  assert.equal(await p.text('#conversa-titulo'), '#7 · ' + markup);
  assert.equal(await p.text('#mensagens .bubble-text'), markup);
  assert.equal(await p.text('#mensagens .msg-name'), '<u>Carla</u>');
  const injected = await p.page.evaluate(() => document.querySelectorAll('main b, main img[src="x"], main u, header i').length);
  assert.equal(injected, 0);
  assert.notEqual(await p.page.title(), 'xss');
  await p.close();
});

test('the machine view: gauges, thresholds, memory and disks, events', async () => {
  const p = await openPage((h) => {
    h.Metrics = () => ({ cpuPercent: 85, ramPercent: 74.6, ramUsedGB: 5.96, ramTotalGB: 7.7, collectedAt: '13:00:05',
                         fonte: 'servico', disks: [{ volume: 'C:', percent: 89.5, freeLabel: '12,0 GB', totalLabel: '237 GB' },
                                                   { volume: '/', percent: 120, freeLabel: '0,0 GB', totalLabel: '1,0 TB' }] });
    h.EventLogs = () => [
      { level: 'Critical', source: 'Kernel-Power', message: 'é'.repeat(200), time: '12:40' },
      { level: 'ERRO', source: '', message: 'falha', time: '12:30' },
      { level: 'Warning', source: 'Disk', message: 'lento', time: '11:02' },
    ];
  });
  await p.view('maquina');
  await p.untilText('#maquina-sub', 'Atualizado às 13:00:05 pelo monitoramento');
  await until(async () => (await p.page.locator('.event').count()) === 3, 'os avisos');
  const gauges = await p.page.$$eval('.gauge', (all) => all.map((g) => [
    g.querySelector('.gauge-label').textContent, g.querySelector('.gauge-value').textContent,
    g.querySelector('.gauge-note').textContent, g.className, g.querySelector('.gauge-fill').style.width]));
  assert.deepEqual(gauges, [
    ['Processador', '85%', 'Uso alto', 'gauge warning', '85%'],
    ['Memória', '75%', '6,0 GB de 7,7 GB', 'gauge warning', '75%'],
    ['Disco C:', '90%', '12,0 GB livres de 237 GB', 'gauge critical', '90%'],
    ['Disco /', '120%', '0,0 GB livres de 1,0 TB', 'gauge critical', '100%'],
  ]);
  const events = await p.page.$$eval('.event', (all) => all.map((e) => [
    e.className, e.querySelector('.event-level').textContent, e.querySelector('strong').textContent,
    e.querySelector('.event-text span').textContent, e.querySelector('.event-time').textContent]));
  assert.deepEqual(events, [
    ['event error', 'Erro', 'Kernel-Power', 'é'.repeat(160), '12:40'],
    ['event error', 'Erro', 'Windows', 'falha', '12:30'],
    ['event warning', 'Aviso', 'Disk', 'lento', '11:02'],
  ]);

  // Every 5 s while the view is current; a failed reading keeps the cards, a failed event read empties the list.
  p.handlers.Metrics = () => new Refusal('falhou');
  p.handlers.EventLogs = () => new Refusal('falhou');
  await p.tick(5000);
  await p.untilText('#maquina-sub', 'Não foi possível ler os dados desta máquina.');
  await until(async () => (await p.page.locator('#eventos > *').count()) === 0, 'a lista vazia');
  assert.equal(await p.page.locator('.gauge').count(), 4);

  p.handlers.Metrics = () => ({ cpuPercent: 84.9, ramPercent: 10, ramUsedGB: 0.46, ramTotalGB: 64, disks: [],
                                collectedAt: '13:00:10', fonte: 'local' });
  p.handlers.EventLogs = () => [];
  await p.tick(5000);
  await p.untilText('#maquina-sub', 'Atualizado às 13:00:10 agora, direto desta máquina');
  await p.untilText('#eventos', 'Nenhum aviso nas últimas 24 horas.');
  assert.deepEqual(await p.page.$$eval('.gauge-note', (n) => n.map((x) => x.textContent)), ['Normal', '0,5 GB de 64,0 GB']);

  p.handlers.Metrics = () => ({ cpuPercent: 0, ramPercent: 0, ramUsedGB: 0, ramTotalGB: 0, disks: [], collectedAt: '13:00:15',
                                fonte: 'local', error: 'Não foi possível ler o processador.' });
  await p.tick(5000);
  await p.untilText('#maquina-sub', 'Não foi possível ler o processador.');
  await p.close();
});

test('the application card: portable, installed, and the uninstall with its password', async () => {
  const p = await openPage((h) => {
    h.PanelStatus = () => ({ instalado: false, rodandoDaqui: false, autoStart: false, caminho: '', senhaDefinida: true });
    h.InstallPanel = () => ({ ok: false, mensagem: 'O instalador (VornAgentSetup.exe) não está na mesma pasta que este aplicativo. Use o pacote de instalação da Vorn.' });
  });
  await p.view('instalacao');
  await p.untilText('#app-nota', 'Rodando avulso, sem instalar nada nesta máquina');
  assert.equal(await p.text('#app-pill'), 'Portátil');
  assert.ok(await p.visible('#app-portatil'));
  await p.page.click('#app-instalar');
  await p.untilText('#app-msg', 'O instalador (VornAgentSetup.exe) não está na mesma pasta que este aplicativo. Use o pacote de instalação da Vorn.');
  assert.equal(await p.getAttribute('#app-msg', 'class'), 'msg-line err');
  await p.untilText('#app-instalar', 'Instalar aplicativo');

  p.handlers.PanelStatus = () => ({ instalado: true, rodandoDaqui: false, autoStart: false,
                                    caminho: '/opt/Talmeq/Vorn Suporte/VornSuporte', senhaDefinida: false });
  await p.view('chamado');
  await p.view('instalacao');
  await p.untilText('#app-nota', 'Instalado — você está rodando outra cópia');
  assert.equal(await p.text('#app-autostart'), 'Não');
  assert.ok(await p.page.isDisabled('#app-desinstalar'));
  assert.equal(await p.getAttribute('#app-desinstalar', 'title'), 'Esta versão foi compilada sem senha de desinstalação');

  p.handlers.PanelStatus = () => ({ instalado: true, rodandoDaqui: true, autoStart: true,
                                    caminho: '/opt/Talmeq/Vorn Suporte/VornSuporte', senhaDefinida: true });
  await p.view('chamado');
  await p.view('instalacao');
  await p.untilText('#app-nota', 'Instalado nesta máquina');
  assert.equal(await p.text('#app-pill'), 'Instalado');
  assert.equal(await p.text('#app-caminho'), '/opt/Talmeq/Vorn Suporte/VornSuporte');
  assert.equal(await p.text('#app-autostart'), 'Sim');
  assert.equal(await p.getAttribute('#app-desinstalar', 'title'), 'Requer senha administrativa');

  await p.page.click('#app-desinstalar');
  assert.ok(await p.visible('#app-senha'));
  assert.equal(await p.visible('#app-instalado'), false);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'app-senha-campo');
  p.handlers.UninstallPanel = () => ({ ok: false, mensagem: 'Senha incorreta.' });
  await p.page.fill('#app-senha-campo', 'errada');
  await p.page.press('#app-senha-campo', 'Enter');
  await p.untilText('#app-msg', 'Senha incorreta.');
  assert.deepEqual(p.callsOf('UninstallPanel')[0].args, ['errada']);
  assert.equal(await p.page.inputValue('#app-senha-campo'), '');
  assert.ok(await p.visible('#app-senha'));

  // Loading the card again puts the installed block back.
  const loads = p.callsOf('PanelStatus').length;
  await p.view('chamado');
  await p.view('instalacao');
  await p.untilCalls('PanelStatus', loads + 1);
  await until(() => p.visible('#app-instalado'), 'o bloco de instalado');
  assert.equal(await p.visible('#app-senha'), false);
  await p.page.click('#app-desinstalar');
  await p.page.click('#app-cancelar');
  assert.ok(await p.visible('#app-instalado'));
  await p.page.click('#app-desinstalar');

  p.handlers.UninstallPanel = () => ({ ok: true, mensagem: 'Desinstalando. O Vorn Suporte vai fechar agora.' });
  await p.page.fill('#app-senha-campo', 'certa');
  await p.page.click('#app-confirmar');
  await p.untilText('#app-msg', 'Desinstalando. O Vorn Suporte vai fechar agora.');
  assert.equal(await p.visible('#app-senha'), false);
  await p.tick(2490);
  assert.equal(p.callsOf('Encerrar').length, 0);
  await p.tick(20);
  await p.untilCalls('Encerrar', 1);
  await p.close();
});

test('switching the monitoring on sends the two fields, a failure shows "Falha inesperada"', async () => {
  const p = await openPage((h) => {
    h.Status = () => ({ hostname: 'h', service: 'Não instalado', running: false, installed: false, version: '0.3.0' });
    h.ServiceConfig = () => ({ serverURL: '' });
  });
  await p.view('instalacao');
  await until(() => p.visible('#servico-form'), 'o formulário');
  await p.page.fill('#servico-servidor', 'https://crm.exemplo.com.br');
  await p.page.type('#servico-codigo', 'r4tw-9pnc');
  assert.equal(await p.page.inputValue('#servico-codigo'), 'R4TW-9PNC');
  const gate = deferred();
  p.handlers.InstallService = async () => {
    await gate.promise;
    return { ok: true, mensagem: 'Monitoramento iniciado. A máquina vai aparecer no CRM para aprovação.' };
  };
  p.handlers.ServiceConfig = () => ({ serverURL: 'https://crm.exemplo.com.br' });
  await p.page.click('#servico-instalar');
  await p.untilCalls('InstallService', 1);
  assert.equal(await p.text('#servico-instalar'), 'Iniciando...');
  assert.ok(await p.page.isDisabled('#servico-instalar'));
  assert.deepEqual(p.callsOf('InstallService')[0].args, ['https://crm.exemplo.com.br', 'R4TW-9PNC']);
  gate.resolve();
  await p.untilText('#servico-msg', 'Monitoramento iniciado. A máquina vai aparecer no CRM para aprovação.');
  await until(() => p.visible('#servico-iniciar-bloco'), 'o bloco de iniciar (já configurada)');
  assert.equal(await p.page.inputValue('#servico-codigo'), '');
  assert.equal(await p.text('#servico-instalar'), 'Instalar monitoramento');

  p.handlers.InstallService = () => new Refusal('o cliente caiu');
  await p.page.click('#servico-iniciar');
  await p.untilText('#servico-msg', 'Falha inesperada: o cliente caiu');
  assert.deepEqual(p.callsOf('InstallService')[1].args, ['', '']);
  assert.equal(await p.text('#servico-iniciar'), 'Iniciar monitoramento');
  await p.close();
});

test('page start: the token leaves the address, the status fills the chip and the about view', async () => {
  const p = await openPage();
  assert.equal(await p.page.evaluate(() => location.hash), '');
  assert.ok(!(await p.page.evaluate(() => location.href)).includes('token'));
  assert.equal(await p.text('#topo-titulo'), 'Suporte Vorn');
  assert.equal(await p.text('#topo-sub'), 'Conectado · tempo médio de resposta 4 min');
  assert.equal(await p.text('#topo-host'), 'estacao-01');
  await p.view('ajuda');
  assert.equal(await p.text('#topo-titulo'), 'Sobre');
  assert.equal(await p.text('#topo-sub'), 'Talmeq');
  assert.equal(await p.text('#sobre-versao'), 'Versão 0.3.0');
  assert.equal(await p.text('#sobre-host'), 'estacao-01');
  assert.equal(await p.text('#sobre-servico'), 'Rodando');
  await p.page.click('#downloads');
  await p.untilCalls('AbrirPortal', 1);
  assert.deepEqual(p.callsOf('AbrirPortal')[0].args, []);
  await p.close();

  const failed = await openPage((h) => {
    h.Status = () => new Refusal('sem serviço');
  }).catch((err) => err);
  assert.ok(!(failed instanceof Error), String(failed));
  assert.equal(await failed.text('#topo-host'), '—');
  await failed.close();
});
