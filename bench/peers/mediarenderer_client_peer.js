// The Node peer of the end-to-end benchmark: upnp-mediarenderer-client
// (from npm), used as its README shows. It takes a description URL and has
// no discovery of its own, so "found" is unsupported. One mode per run; each
// prints one JSON line (see bench/peers/README.md).
//
//   node mediarenderer_client_peer.js found UDN TIMEOUT_MS
//   node mediarenderer_client_peer.js getvolume DESCRIPTION_URL COUNT
//   node mediarenderer_client_peer.js play DESCRIPTION_URL MEDIA_URL TIMEOUT_MS
'use strict';
const MediaRendererClient = require('upnp-mediarenderer-client');

const [mode, a, b, c] = process.argv.slice(2);
const nowUs = () => Number(process.hrtime.bigint() / 1000n);
const out = (o) => { process.stdout.write(JSON.stringify(o) + '\n'); };
const cpuUs = () => { const u = process.cpuUsage(); return u.user + u.system; };

if (mode === 'found') {
  out({ unsupported: 'takes a description URL; no discovery' });
} else if (mode === 'getvolume') {
  const client = new MediaRendererClient(a);
  const count = Number(b);
  const samples = [];
  let errors = 0, i = 0;
  const c0 = cpuUs();
  const next = () => {
    if (i++ >= count) {
      out({ samples_us: samples, errors, cpu_us: cpuUs() - c0,
            rss_kib: Math.round(process.memoryUsage().rss / 1024) });
      process.exit(0);
    }
    const t0 = nowUs();
    client.getVolume((err, volume) => {
      const t1 = nowUs();
      if (err || !Number.isInteger(volume)) errors++;
      else samples.push(t1 - t0);
      next();
    });
  };
  next();
} else if (mode === 'play') {
  const client = new MediaRendererClient(a);
  const timeoutMs = Number(c);
  const t0 = nowUs();
  let errors = 0;
  const finish = (o) => { client.stop(() => { out(o); process.exit(0); }); };
  const poll = () => {
    client.callAction('AVTransport', 'GetTransportInfo', { InstanceID: 0 }, (err, r) => {
      if (err) errors++;
      const ms = (nowUs() - t0) / 1000;
      if (!err && r.CurrentTransportState === 'PLAYING') finish({ play_ms: ms, errors });
      else if (ms > timeoutMs) finish({ error: 'not playing', errors: errors + 1 });
      else poll();
    });
  };
  client.load(b, { autoplay: true, contentType: 'audio/x-wav' }, (err) => {
    if (err) { finish({ error: String(err.message || err), errors: errors + 1 }); return; }
    poll();
  });
  setTimeout(() => { out({ error: 'timeout', errors: errors + 1 }); process.exit(0); }, timeoutMs + 2000);
} else {
  process.stderr.write('usage: found UDN TIMEOUT_MS | getvolume URL COUNT | play URL MEDIA TIMEOUT_MS\n');
  process.exit(2);
}
