// Stream overlays for a browser source. The address's path picks the view; the page keeps itself
// connected (a growing pause between tries), shows nothing while the bot is away, and never shows
// an event twice: every event carries "RUN-SEQ", and a snapshot only sets the scene.
'use strict';

(() => {
  const root = document.getElementById('root');
  const params = new URLSearchParams(location.search);
  const key = params.get('key') || '';
  const VIEWS = ['alerts', 'chat', 'top', 'event'];
  const segment = location.pathname.replace(/\/+$/, '').split('/').pop();
  const view = VIEWS.includes(segment) ? segment : null;
  if (view) document.body.classList.add('view-' + view);

  const ALERT_SHOW_MS = 5000;
  const ALERT_FADE_MS = 350;
  const RETRY_FIRST_MS = 1000;
  const RETRY_MAX_MS = 10000;

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function countParam(name, fallback) {
    const n = Number.parseInt(params.get(name) || '', 10);
    return Number.isFinite(n) && n > 0 ? Math.min(n, 50) : fallback;
  }
  function article(word) {
    return /^[AEIOU]/i.test(word) ? 'an' : 'a';
  }
  function giftName(code) {
    return String(code || 'gift').replace(/_/g, ' ');
  }
  const unwrap = (data, name) =>
    data && typeof data === 'object' && !Array.isArray(data) && name in data ? data[name] : data;

  // ---- de-duplication by RUN-SEQ ----
  // Per run, the highest sequence number handled. A new run (the bot restarted) starts afresh.
  const highest = new Map();
  function firstTime(lastEventId) {
    const id = String(lastEventId || '');
    const cut = id.lastIndexOf('-');
    if (cut <= 0) return true; // no id: nothing to compare against
    const run = id.slice(0, cut);
    const seq = Number(id.slice(cut + 1));
    if (!Number.isFinite(seq)) return true;
    const seen = highest.get(run);
    if (seen !== undefined && seq <= seen) return false;
    highest.set(run, seq);
    return true;
  }

  // ---- alerts ----
  const alertQueue = [];
  let alertBusy = false;
  function queueAlert(gift) {
    alertQueue.push(gift);
    if (!alertBusy) nextAlert();
  }
  function nextAlert() {
    const gift = alertQueue.shift();
    if (!gift) { alertBusy = false; return; }
    alertBusy = true;
    const box = el('div', 'alert');
    const gname = giftName(gift.gift);
    const title = el('div', 'title');
    title.append(el('span', 'name', gift.name), ` sent ${article(gname)} ${gname}`);
    box.append(title);
    if (gift.points !== null && gift.points !== undefined) {
      box.append(el('span', 'points', `+${gift.points} ${gift.pointsName || 'points'}`));
    }
    root.replaceChildren(box);
    // A style read commits the hidden state, so the change below fades in; no animation-frame
    // wait, which a hidden browser source may never run.
    void box.offsetWidth;
    box.classList.add('show');
    setTimeout(() => {
      box.classList.remove('show');
      setTimeout(() => { box.remove(); nextAlert(); }, ALERT_FADE_MS);
    }, ALERT_SHOW_MS);
  }

  // ---- chat ----
  const chatLines = countParam('lines', 8);
  function chatLine(line, live) {
    const kind = ['chat', 'gift', 'bot'].includes(line.kind) ? line.kind : 'chat';
    const div = el('div', 'chat-line ' + kind + (live ? ' enter' : ''));
    if (line.name) div.append(el('span', 'name', line.name), ': ');
    if (kind === 'gift') {
      const gname = giftName(line.gift || String(line.text || '').replace(/^sent an? /, ''));
      div.append(el('span', 'text', `sent ${article(gname)} ${gname}`));
    } else {
      div.append(el('span', 'text', line.text === undefined || line.text === null ? '' : line.text));
    }
    return div;
  }
  function showChat(lines, live) {
    for (const line of lines) {
      if (!line || typeof line !== 'object' || line.kind === 'failure') continue;
      root.append(chatLine(line, live));
    }
    while (root.childElementCount > chatLines) root.firstElementChild.remove();
  }

  // ---- leaderboard ----
  const topCount = countParam('count', 5);
  function showTop(board) {
    const list = el('ol', 'top');
    (Array.isArray(board) ? board : []).slice(0, topCount).forEach((row, i) => {
      const li = el('li');
      li.append(el('span', 'rank', `${i + 1}.`), el('span', 'who', row.name), el('span', 'pts', row.points));
      list.append(li);
    });
    root.replaceChildren(list);
  }

  // ---- running event ----
  const EVENT_TITLES = {
    lottery: 'Lottery', giveaway: 'Giveaway', airdrop: 'Airdrop', basedLottery: 'Token lottery',
    basedlottery: 'Token lottery',
  };
  const events = new Map();
  function setEvent(e) {
    if (!e || typeof e !== 'object' || !e.kind) return;
    events.set(String(e.kind), e);
  }
  function setEvents(all) {
    events.clear();
    if (Array.isArray(all)) all.forEach(setEvent);
    else if (all && typeof all === 'object') {
      for (const [kind, e] of Object.entries(all)) if (e) setEvent({ kind, ...e });
    }
  }
  function showEvents() {
    root.replaceChildren();
    for (const [kind, e] of events) {
      if (!e.running) continue;
      const count = Number(e.entrants) || 0;
      const line = el('div', 'event-line');
      line.dataset.kind = kind;
      line.append(el('span', 'name', (EVENT_TITLES[kind] || kind) + ' running'), ' · ',
        el('span', 'count', `${count} ${count === 1 ? 'entrant' : 'entrants'}`));
      if (kind === 'lottery' && e.prize) line.append(el('span', 'muted', ` · prize ${e.prize}`));
      if (kind === 'giveaway' && e.tickets !== undefined) line.append(el('span', 'muted', ` · ${e.tickets} tickets`));
      root.append(line);
    }
    root.hidden = root.childElementCount === 0;
  }

  // ---- what each event does in each view ----
  function onSnapshot(s) {
    if (view === 'chat') {
      root.replaceChildren();
      const lines = Array.isArray(s.chat) ? s.chat : [];
      showChat(lines.slice(-chatLines), false);
    } else if (view === 'top') {
      showTop(s.leaderboard || []);
    } else if (view === 'event') {
      setEvents(s.events || s.event || {});
      showEvents();
    }
    // Alerts: a snapshot never replays old gifts.
  }
  const liveHandlers = {
    chat: (d) => {
      if (view !== 'chat') return;
      const lines = unwrap(d, 'chat');
      showChat(Array.isArray(lines) ? lines : [lines], true);
    },
    gift: (d) => { if (view === 'alerts' && d && typeof d === 'object') queueAlert(d); },
    leaderboard: (d) => { if (view === 'top') showTop(unwrap(d, 'leaderboard')); },
    event: (d) => {
      if (view !== 'event') return;
      const e = unwrap(d, 'event');
      if (Array.isArray(e)) e.forEach(setEvent);
      else setEvent(e);
      showEvents();
    },
  };

  // ---- connection ----
  let source = null;
  let retryMs = RETRY_FIRST_MS;
  function connect() {
    const url = `/overlay/stream?key=${encodeURIComponent(key)}&view=${view}`;
    source = new EventSource(url);
    source.addEventListener('snapshot', (ev) => {
      let data;
      try { data = JSON.parse(ev.data); } catch (_) { return; }
      firstTime(ev.lastEventId);
      retryMs = RETRY_FIRST_MS;
      onSnapshot(data || {});
      document.body.classList.remove('offline');
    });
    for (const [name, handle] of Object.entries(liveHandlers)) {
      source.addEventListener(name, (ev) => {
        if (!firstTime(ev.lastEventId)) return;
        let data;
        try { data = JSON.parse(ev.data); } catch (_) { return; }
        handle(data);
      });
    }
    // The browser's own retry would keep one fixed pause and give up on a refusal; ours grows
    // and never gives up, so a source added before the bot starts comes up by itself.
    source.addEventListener('error', () => {
      source.close();
      document.body.classList.add('offline');
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    });
  }

  // /overlay/ itself is the server's own list page; any other path here shows nothing.
  if (view) connect();
})();
