// Loaded with `node --require` before the MCP test server. The server reads only PORT and listens
// on every interface: a listen given just a port binds the loopback address instead. Node 18 has no
// global `crypto`, which the server's session ids need: the web crypto object of node:crypto is it.
'use strict';
const net = require('node:net');

if (typeof globalThis.crypto === 'undefined') {
  globalThis.crypto = require('node:crypto').webcrypto;
}

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const first = args[0];
  const portOnly = typeof first === 'number' || (typeof first === 'string' && /^\d+$/.test(first));
  if (portOnly && typeof args[1] !== 'string') {
    args.splice(1, 0, '127.0.0.1');
  } else if (first && typeof first === 'object' && first.port !== undefined && first.host === undefined &&
             first.path === undefined) {
    args[0] = { ...first, host: '127.0.0.1' };
  }
  return listen.apply(this, args);
};
