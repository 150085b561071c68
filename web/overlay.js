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

  const { el, giftWords, pointsEarned, onJson, keepConnected } = window.sk;
  function countParam(name, fallback) {
    const n = Number.parseInt(params.get(name) || '', 10);
    return Number.isFinite(n) && n > 0 ? Math.min(n, 50) : fallback;
  }
  // The points system's name, as the snapshot tells it.
  let pointsName = '';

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
    const title = el('div', 'title');
    title.append(el('span', 'name', gift.name), ' ', el('span', 'what', giftWords(gift.gift)));
    box.append(title);
    if (gift.points !== null) box.append(el('span', 'points', pointsEarned(gift.points, pointsName)));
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
  // A gift's line is worded by the same owner as on the dashboard and the alerts (giftWords).
  const chatLines = countParam('lines', 8);
  function chatLine(line, live) {
    const div = el('div', `chat-line ${line.kind}${live ? ' enter' : ''}`);
    const text = line.kind === 'gift' ? giftWords(line.gift) : line.text;
    div.append(el('span', 'name', line.name), ': ', el('span', 'text', text));
    return div;
  }
  function showChat(lines, live) {
    for (const line of lines) root.append(chatLine(line, live));
    while (root.childElementCount > chatLines) root.firstElementChild.remove();
  }

  // ---- leaderboard ----
  const topCount = countParam('count', 5);
  function showTop(board) {
    const list = el('ol', 'top');
    board.slice(0, topCount).forEach((row, i) => {
      const li = el('li');
      li.append(el('span', 'rank', `${i + 1}.`), el('span', 'who', row.name), el('span', 'pts', row.points));
      list.append(li);
    });
    root.replaceChildren(list);
  }

  // ---- running event ----
  const EVENT_TITLES = { lottery: 'Lottery', giveaway: 'Giveaway' };
  const events = new Map();
  function setEvent(e) {
    if (!(e.kind in EVENT_TITLES)) throw new Error(`an event of an unknown kind: ${e.kind}`);
    events.set(e.kind, e);
  }
  function showEvents() {
    root.replaceChildren();
    for (const [kind, e] of events) {
      if (!e.running) continue;
      const line = el('div', 'event-line');
      line.dataset.kind = kind;
      line.append(el('span', 'name', `${EVENT_TITLES[kind]} running`), ' · ',
        el('span', 'count', `${e.entrants} ${e.entrants === 1 ? 'entrant' : 'entrants'}`));
      root.append(line);
    }
    root.hidden = root.childElementCount === 0;
  }

  // ---- what each event does in each view ----
  function onSnapshot(s) {
    pointsName = s.pointsName;
    if (view === 'chat') {
      root.replaceChildren();
      showChat(s.chat.slice(-chatLines), false);
    } else if (view === 'top') {
      showTop(s.leaderboard);
    } else if (view === 'event') {
      events.clear();
      s.events.forEach(setEvent);
      showEvents();
    }
    // Alerts: a snapshot never replays old gifts.
  }
  // The server sends each view only its own events.
  const liveHandlers = {
    chat: (lines) => showChat(lines, true),
    gift: queueAlert,
    leaderboard: showTop,
    event: (e) => {
      setEvent(e);
      showEvents();
    },
  };

  // ---- connection ----
  // The page never gives up, so a source added before the bot starts comes up by itself.
  function start() {
    const connection = keepConnected({
      open() {
        const source = new EventSource(`/overlay/stream?key=${encodeURIComponent(key)}&view=${view}`);
        onJson(source, 'snapshot', (data, ev) => {
          firstTime(ev.lastEventId);
          connection.settled();
          onSnapshot(data);
          document.body.classList.remove('offline');
        });
        for (const [name, handle] of Object.entries(liveHandlers)) {
          onJson(source, name, (data, ev) => { if (firstTime(ev.lastEventId)) handle(data); });
        }
        return source;
      },
      lost() {
        document.body.classList.add('offline');
        return true;
      },
    });
  }

  // /overlay/ itself is the server's own list page; any other path here shows nothing.
  if (view) start();
})();
