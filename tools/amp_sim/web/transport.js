// The page's one way to the board. panel.js never talks to a server itself: it
// calls the transport below, so the same page runs against `amp_sim web` (HTTP
// requests and a Server-Sent Events stream) or against a board that lives in
// the page (a script loaded before panel.js sets window.ampTransport).
//
// A transport is an object with:
//   name                       a short word for the page's header ("server", ...)
//   config()                   -> Promise of the config object: glass size,
//                                 colours, bands, buttons, limits, engine name
//                                 (config_json in panel.cpp)
//   connect(onSnapshot, onLink)
//                              starts delivering snapshots (to_json in
//                                 panel.cpp): onSnapshot(s) for every new one,
//                                 with only the log lines not delivered before;
//                                 onLink(ok, text) when the link comes or goes
//   disconnect()               stops delivering (the tab is hidden); connect()
//                                 may be called again later
//   request(path, body)        -> Promise of {status, text}: one of the board's
//                                 requests (the table requests() in panel.cpp,
//                                 e.g. '/api/button' with {button, action});
//                                 status 200 with "ok", or 4xx/5xx with one
//                                 line saying why
//   get(path)                  -> Promise of {status, text}: a read-only text
//                                 the board answers ('/api/scenario',
//                                 '/api/lines?raw=1', '/glass.txt')
//   glassPng()                 -> Promise of a Blob (image/png): the glass as
//                                 the PNG writer draws it
'use strict';

window.AmpTransports = window.AmpTransports || {};

// `amp_sim web`: requests over HTTP, snapshots over an event stream. Paths are
// relative, so the page also works behind a proxy under a sub-path.
window.AmpTransports.http = function httpTransport() {
  const STREAM_RETRY_MS = 5000; // a stream refused is asked for again after this
  let stream = null;
  const rel = (path) => path.replace(/^\//, '');
  const answer = async (res) => ({ status: res.status, text: await res.text() });
  return {
    name: 'server',
    async config() {
      const res = await fetch(rel('/api/config'));
      if (!res.ok) throw new Error(`config: ${res.status}`);
      return res.json();
    },
    connect(onSnapshot, onLink) {
      if (stream) return;
      const es = new EventSource(rel('/events'));
      stream = es;
      es.onopen = () => onLink(true, 'live');
      es.onmessage = (ev) => onSnapshot(JSON.parse(ev.data));
      es.onerror = async () => {
        // A dropped stream reconnects by itself; a refused one (the server
        // answered other than 200: past a share of streams) is closed for
        // good, and EventSource does not tell why: asked once more, the
        // server's one line is the reason shown. Tried again a while later.
        if (es.readyState !== EventSource.CLOSED) return onLink(false, 'reconnecting…');
        let why = 'no live stream';
        const probe = new AbortController();
        try {
          const res = await fetch(rel('/events'), { signal: probe.signal });
          if (!res.ok) why = `no live stream: ${(await res.text()).trim()}`;
        } catch (e) {
          why = `no live stream: ${e.message}`;
        }
        probe.abort();
        onLink(false, why);
        setTimeout(() => {
          if (stream !== es) return;
          stream = null;
          this.connect(onSnapshot, onLink);
        }, STREAM_RETRY_MS);
      };
    },
    disconnect() {
      if (stream) stream.close();
      stream = null;
    },
    async request(path, body) {
      try {
        return await answer(await fetch(rel(path), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        }));
      } catch (e) {
        return { status: 0, text: `${e.message}\n` };
      }
    },
    async get(path) {
      try {
        return await answer(await fetch(rel(path)));
      } catch (e) {
        return { status: 0, text: `${e.message}\n` };
      }
    },
    async glassPng() {
      const res = await fetch(rel('/glass.png'));
      if (!res.ok) throw new Error((await res.text()).trim());
      return res.blob();
    },
  };
};
