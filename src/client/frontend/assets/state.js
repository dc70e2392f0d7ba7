// The page's state, kept for the life of the page. Every view reads and writes this one object.
export const state = {
  view: 'chamado',       // current view: chamado, chat, maquina, acesso, instalacao, ajuda
  ticket: null,          // the Ticket whose conversation is open
  lastSeq: 0,            // highest seq shown for the open ticket
  fetching: false,       // a message fetch is in flight
  recorder: null,        // the running audio recorder
  attachments: new Map(), // attachment id -> data: address already fetched; never emptied
  configured: false,     // the agent's configuration holds a server address
  dismissed: '',         // update version dismissed with "Agora não"
  offered: '',           // version of the last available update reported
  announced: '',         // last version for which the window was brought forward
  applying: false,       // an update is being downloaded or installed
};
