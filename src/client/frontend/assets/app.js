// window.App: the client's methods as promise-returning functions over the page transport.
//
// The client opens this page with "#token=<secret>" in the address. The token is read once, kept only in
// this closure and removed from the visible address, so it does not linger in the history or in a copied
// link. Each call is POST /app/<Método> with the arguments as a JSON array and the token as a bearer
// credential; a 200 reply is the JSON result, any other reply rejects with the reply's text (the client's
// error message), and a network failure rejects with its message.
(() => {
  'use strict';

  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);

  async function call(method, args) {
    let reply;
    let body;
    try {
      reply = await fetch('/app/' + method, {
        method: 'POST',
        headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        cache: 'no-store',
      });
      body = await reply.text();
    } catch (err) {
      throw (err && err.message) || String(err);
    }
    if (reply.status !== 200) throw body;
    return body === '' ? null : JSON.parse(body);
  }

  const methods = [
    'TrazerParaFrente', 'Encerrar', 'AbrirPortal',
    'SupportTickets', 'SupportOpenTicket', 'SupportMessages', 'SupportSend', 'SupportUpload',
    'SupportAttachment', 'SupportAviso',
    'Status', 'Metrics', 'EventLogs', 'VornDeskID',
    'InstallService', 'InstallPanel', 'PanelStatus', 'ServiceConfig', 'ServiceAction', 'UninstallPanel',
    'CheckUpdate', 'ApplyUpdate',
  ];
  const app = {};
  for (const name of methods) app[name] = (...args) => call(name, args);
  window.App = Object.freeze(app);
})();
