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

  const { el, giftWords, pointsEarned, onJson, keepConnected } = window.sk;
  function countParam(name, fallback) {
    const n = Number.parseInt(params.get(name) || '', 10);
    return Number.isFinite(n) && n > 0 ? Math.min(n, 50) : fallback;
  }
  // The points system's name and this run of the bot, as the snapshot tells them.
  let pointsName = '';
  let run = '';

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
  // Per address: gifts=0, follows=0, subs=0, hosts=0 leave a kind out; seconds=N shows each
  // alert N seconds (a whole number, at most 60). Any other value keeps the default.
  const ALERT_SWITCHES = { gift: 'gifts', follow: 'follows', subscription: 'subs', host: 'hosts' };
  function secondsParam(name, fallback, most) {
    const text = params.get(name);
    if (text === null || !/^[0-9]{1,6}$/.test(text)) return fallback;
    const n = Number(text);
    return n >= 1 ? Math.min(n, most) : fallback;
  }
  const alertShown = {};
  for (const [kind, name] of Object.entries(ALERT_SWITCHES)) alertShown[kind] = params.get(name) !== '0';
  const ALERT_SHOW_MS = secondsParam('seconds', 5, 60) * 1000;
  const ALERT_FADE_MS = 350;
  // More than this many alerts of one kind waiting fold into one summary ("37 new followers"),
  // which takes in every later one of that kind until it shows: a flood of follows takes a few
  // alerts' time, never an hour, and none is lost.
  const FOLD_AFTER = 3;

  // Each alert's id is its line's SEQ in this run, so a page that reconnects, or reloads in the
  // same tab, never shows one twice: the highest taken is kept per run for this tab.
  const SEEN_KEY = 'sk_alerts_seen';
  let lastAlertId = 0;
  function seenUpTo() {
    try {
      const seen = JSON.parse(sessionStorage.getItem(SEEN_KEY) || 'null');
      return seen && seen.run === run ? Number(seen.id) || 0 : 0;
    } catch (_) {
      return 0;
    }
  }
  function markSeen(id) {
    lastAlertId = id;
    try {
      sessionStorage.setItem(SEEN_KEY, JSON.stringify({ run, id }));
    } catch (_) { /* without storage the page remembers within its own life only */ }
  }

  // Waiting entries, oldest first: { kind, alert } for one, { kind, count, viewers, points } for
  // a summary.
  const alertQueue = [];
  let alertBusy = false;
  function addToSummary(summary, alert) {
    summary.count += 1;
    summary.viewers += alert.viewers || 0;
    summary.points += alert.points || 0;
  }
  function queueAlert(kind, alert) {
    if (alert.id <= lastAlertId) return;
    markSeen(alert.id);
    if (!alertShown[kind]) return;
    const waiting = alertQueue.filter((e) => e.kind === kind);
    const summary = waiting.find((e) => e.count);
    if (summary) {
      addToSummary(summary, alert);
    } else if (waiting.length >= FOLD_AFTER) {
      const folded = { kind, count: 0, viewers: 0, points: 0 };
      for (const e of waiting) addToSummary(folded, e.alert);
      addToSummary(folded, alert);
      alertQueue.splice(alertQueue.indexOf(waiting[0]), 1, folded);
      for (const e of waiting.slice(1)) alertQueue.splice(alertQueue.indexOf(e), 1);
    } else {
      alertQueue.push({ kind, alert });
    }
    if (!alertBusy) nextAlert();
  }

  function plural(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }
  const ALERT_WORDS = {
    gift: (a) => giftWords(a.gift),
    follow: () => 'followed',
    subscription: (a) => (a.months > 0 ? `subscribed for ${plural(a.months, 'month', 'months')}` : 'subscribed'),
    host: (a) => `is hosting with ${plural(a.viewers, 'viewer', 'viewers')}`,
  };
  const SUMMARY_WORDS = {
    gift: (s) => [plural(s.count, 'gift', 'gifts'), s.points ? pointsEarned(s.points, pointsName) : ''],
    follow: (s) => [`${s.count} new followers`, ''],
    subscription: (s) => [`${s.count} new subscribers`, ''],
    host: (s) => [`${s.count} hosts`, `with ${plural(s.viewers, 'viewer', 'viewers')}`],
  };
  // One alert: the name in an isolate of its own, then what happened; a summary: the count.
  function alertBox(entry) {
    const box = el('div', `alert ${entry.kind}${entry.count ? ' summary' : ''}`);
    if (entry.count) {
      const [title, detail] = SUMMARY_WORDS[entry.kind](entry);
      box.append(el('div', 'title', title));
      if (detail) box.append(el('span', 'points', detail));
      return box;
    }
    const a = entry.alert;
    const title = el('div', 'title');
    title.append(el('span', 'name', a.name), ' ', el('span', 'what', ALERT_WORDS[entry.kind](a)));
    box.append(title);
    if (entry.kind === 'gift' && a.points !== null) box.append(el('span', 'points', pointsEarned(a.points, pointsName)));
    return box;
  }

  function nextAlert() {
    const entry = alertQueue.shift();
    if (!entry) { alertBusy = false; return; }
    alertBusy = true;
    const box = alertBox(entry);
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
    div.dataset.id = String(line.id);
    const text = line.kind === 'gift' ? giftWords(line.gift) : line.text;
    div.append(el('span', 'name', line.name), ': ', el('span', 'text', text));
    return div;
  }
  function showChat(lines, live) {
    for (const line of lines) root.append(chatLine(line, live));
    while (root.childElementCount > chatLines) root.firstElementChild.remove();
  }
  // A line a moderator deleted, or of a viewer banned, leaves the screen.
  function removeChat(deleted) {
    const ids = new Set(deleted.ids.map(String));
    for (const line of [...root.children]) if (ids.has(line.dataset.id)) line.remove();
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
    if (s.run !== run) {
      run = s.run;
      lastAlertId = seenUpTo();
    }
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
    // Alerts: a snapshot never replays old ones.
  }
  // The server sends each view only its own events.
  const liveHandlers = {
    chat: (lines) => showChat(lines, true),
    deleted: removeChat,
    gift: (a) => queueAlert('gift', a),
    follow: (a) => queueAlert('follow', a),
    subscription: (a) => queueAlert('subscription', a),
    host: (a) => queueAlert('host', a),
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
