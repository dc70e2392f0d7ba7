// A scripted stand-in for the client's page transport: serves the page files from the source folder with
// the client's security headers and answers POST /app/<Método> from the test's handlers, checking the
// bearer token the way the client does. Listens on 127.0.0.1 with a port the system picks.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

const csp = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
            "media-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; " +
            "frame-ancestors 'none'";

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// A handler's way to make the call fail: the page receives `text` with the given status.
export class Refusal {
  constructor(text, status = 500) {
    this.text = text;
    this.status = status;
  }
}

// Answers that keep a page quiet when a test does not care about a method.
export function defaultHandlers() {
  return {
    TrazerParaFrente: () => null,
    Encerrar: () => null,
    AbrirPortal: () => null,
    SupportTickets: () => [],
    SupportOpenTicket: () => new Refusal('não configurado neste teste'),
    SupportMessages: () => [],
    SupportSend: () => ({}),
    SupportUpload: () => new Refusal('não configurado neste teste'),
    SupportAttachment: () => new Refusal('não configurado neste teste'),
    SupportAviso: () => false,
    Status: () => ({ hostname: 'estacao-01', service: 'Rodando', running: true, installed: true,
                     vornDeskId: '', version: '0.3.0', estado: 'conectado', empresa: '' }),
    Metrics: () => ({ cpuPercent: 10, ramPercent: 40, ramUsedGB: 3.2, ramTotalGB: 8, disks: [],
                      collectedAt: '10:00:00', fonte: 'local' }),
    EventLogs: () => [],
    VornDeskID: () => '',
    InstallService: () => ({ ok: false, mensagem: 'não configurado neste teste' }),
    InstallPanel: () => ({ ok: false, mensagem: 'não configurado neste teste' }),
    PanelStatus: () => ({ instalado: false, rodandoDaqui: false, autoStart: false, caminho: '', senhaDefinida: false }),
    ServiceConfig: () => ({ serverURL: '' }),
    ServiceAction: () => ({ ok: true, mensagem: 'Comando enviado ao serviço.' }),
    UninstallPanel: () => ({ ok: false, mensagem: 'Senha incorreta.' }),
    CheckUpdate: () => ({ disponivel: false, versao: '', atual: '0.3.0', tamanho: '', publicado: '' }),
    ApplyUpdate: () => ({ ok: false, mensagem: 'Esta máquina já está na versão mais recente.' }),
  };
}

export async function startFakeTransport(root) {
  const token = randomBytes(32).toString('hex');
  const handlers = defaultHandlers();
  const calls = [];
  const problems = [];  // requests the client would have refused

  async function serveFile(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const relative = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.resolve(root, relative);
    const type = contentTypes[path.extname(file)];
    if (!file.startsWith(root + path.sep) || !type) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': csp, 'Cache-Control': 'no-store',
                           'X-Content-Type-Options': 'nosniff' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  }

  async function answerCall(req, res, method) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const reply = (status, text, type) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(text);
    };
    if (req.headers.authorization !== 'Bearer ' + token) {
      problems.push(`${method}: token ausente ou errado`);
      return reply(401, 'não autorizado', 'text/plain; charset=utf-8');
    }
    let args;
    try {
      args = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      args = null;
    }
    if (!Array.isArray(args)) {
      problems.push(`${method}: argumentos não são uma lista JSON`);
      return reply(400, 'argumentos inválidos', 'text/plain; charset=utf-8');
    }
    if (req.headers['content-type'] !== 'application/json') problems.push(`${method}: Content-Type errado`);
    const handler = handlers[method];
    if (!handler) {
      problems.push(`${method}: método desconhecido`);
      return reply(404, 'método desconhecido', 'text/plain; charset=utf-8');
    }
    calls.push({ method, args });
    let result;
    try {
      result = await handler(...args);
    } catch (err) {
      result = new Refusal(String(err && err.message ? err.message : err));
    }
    if (result instanceof Refusal) return reply(result.status, result.text, 'text/plain; charset=utf-8');
    reply(200, JSON.stringify(result ?? null), 'application/json');
  }

  const server = http.createServer((req, res) => {
    const match = /^\/app\/([A-Za-z]+)$/.exec(req.url);
    if (req.method === 'POST' && match) {
      answerCall(req, res, match[1]);
    } else if (req.method === 'GET') {
      serveFile(req, res);
    } else {
      res.writeHead(405).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  return {
    origin: base,
    url: `${base}/#token=${token}`,
    handlers,
    calls,
    problems,
    callsOf: (method) => calls.filter((c) => c.method === method),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
