// The control room: live state from /api/stream, actions as JSON POSTs the bot runs on its own
// event loop. Everything a viewer can type reaches the page through textContent only.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const { el, giftWords, pointsEarned, onJson, keepConnected } = window.sk;

  const SESSION_KEY = 'sk_session';
  const SESSION_HEADER = 'X-Streamkeeper-Session';
  const CHAT_KEEP = 500;
  const SYSTEMS = [
    ['points', 'Points'],
    ['gambling', 'Gambling'],
    ['tokens', 'BASED tokens'],
    ['tts', 'Speech'],
    ['ttsDonations', 'Donation speech'],
    ['tweet', 'Tweet'],
  ];
  const OVERLAYS = ['alerts', 'chat', 'top', 'event'];
  const LEVELS = ['everyone', 'subscriber', 'moderator', 'operator'];

  const model = {
    session: null, // this tab's session with the bot, or null while signed out
    pointsName: '', // the points system's name, from the snapshot
    status: null,
    statusAt: 0, // when the status arrived, for counting down nextTryMs
    lastChatId: -1,
    editing: null, // the command name being edited, or null when adding
    tuning: null, // the command whose settings form is open, or null
    commands: [], // the commands as last sent, to redraw when a settings form opens or closes
  };

  function setText(id, text) {
    $(id).textContent = text === undefined || text === null ? '' : String(text);
  }
  // A sentence with a name in it: the name keeps a direction isolate of its own.
  function sentence(...parts) {
    return parts.map((p) => (typeof p === 'string' ? document.createTextNode(p) : p));
  }
  const nameNode = (name) => el('span', 'name', name);

  function duration(ms) {
    if (!Number.isFinite(ms) || ms < 0) return '—';
    let s = Math.floor(ms / 1000);
    const d = Math.floor(s / 86400);
    s -= d * 86400;
    const h = Math.floor(s / 3600);
    s -= h * 3600;
    const m = Math.floor(s / 60);
    s -= m * 60;
    const two = (n) => String(n).padStart(2, '0');
    return (d ? `${d}d ` : '') + `${h}:${two(m)}:${two(s)}`;
  }

  let toastTimer = 0;
  function toast(text, bad) {
    const t = $('toast');
    t.textContent = text;
    t.classList.toggle('bad', !!bad);
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, bad ? 10000 : 5000);
  }

  // ---- confirmation ----
  // The question is a string or the nodes of a sentence().
  function confirmAction(question) {
    const dialog = $('confirm');
    $('confirm-text').replaceChildren(...(typeof question === 'string' ? [question] : question));
    return new Promise((resolve) => {
      const finish = (answer) => {
        $('confirm-yes').removeEventListener('click', yes);
        $('confirm-no').removeEventListener('click', no);
        dialog.removeEventListener('cancel', no);
        if (dialog.open) dialog.close();
        resolve(answer);
      };
      const yes = () => finish(true);
      const no = (e) => { if (e) e.preventDefault(); finish(false); };
      $('confirm-yes').addEventListener('click', yes);
      $('confirm-no').addEventListener('click', no);
      dialog.addEventListener('cancel', no);
      dialog.showModal();
      $('confirm-no').focus();
    });
  }

  // ---- requests with this tab's session ----
  // A 403 on any of them means the session is gone (the bot restarted or every session was
  // signed out): the page says so instead of showing what it last knew.
  function request(path, options = {}) {
    return fetch(path, {
      cache: 'no-store',
      ...options,
      headers: { ...(options.headers || {}), [SESSION_HEADER]: model.session },
    });
  }

  async function act(path, body, buttons) {
    const pressed = (buttons || []).filter(Boolean);
    pressed.forEach((b) => { b.disabled = true; });
    try {
      const res = await request(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (res.status === 403) {
        signedOut('The bot no longer knows this tab\'s session.');
        return null;
      }
      let data = null;
      try { data = await res.json(); } catch (_) { data = null; }
      if (res.ok && data && data.ok === true) {
        toast(data.message ? String(data.message) : 'Done');
        return data;
      }
      const why = data && data.error;
      toast(why ? String(why) : `The bot refused the request (${res.status})`, true);
      return null;
    } catch (e) {
      toast('The bot did not answer: ' + (e && e.message ? e.message : e), true);
      return null;
    } finally {
      pressed.forEach((b) => { b.disabled = false; });
    }
  }

  function wholeNumber(text) {
    const t = String(text).trim();
    if (!/^[+-]?\d+$/.test(t)) return null;
    const n = Number(t);
    return Number.isSafeInteger(n) ? n : null;
  }

  // ---- status ----
  function renderStatus(status) {
    if (!status) return;
    model.status = status;
    model.statusAt = Date.now();
    const pill = $('st-chat');
    pill.textContent = status.connected ? 'connected' : 'reconnecting';
    pill.className = 'pill ' + (status.connected ? 'pill-ok' : 'pill-wait');
    setText('st-uptime', status.uptime ? status.uptime : 'offline');
    const systems = $('st-systems');
    systems.replaceChildren();
    const on = status.systems;
    for (const [key, label] of SYSTEMS) {
      const chip = el('span', 'chip ' + (on[key] ? 'on' : 'off'), label);
      chip.title = label + (on[key] ? ' is on' : ' is off');
      systems.append(chip);
    }
    // The chat's mode, once the service has reported a change of it.
    const mode = status.chatMode;
    if (mode !== null && typeof mode !== 'string') throw new Error('a chat mode that is not text');
    setText('st-mode', mode);
    $('st-mode').hidden = mode === null;
    $('st-mode-label').hidden = mode === null;
    const failure = $('st-failure');
    failure.textContent = status.lastFailure ? String(status.lastFailure) : 'none';
    failure.className = status.lastFailure ? '' : 'muted';
    // Standing warnings stay in view for the whole run, whatever the chat scrolls away.
    const warnings = $('st-warnings');
    const standing = Array.isArray(status.warnings) ? status.warnings : [];
    warnings.replaceChildren(...standing.map((w) => el('li', '', String(w))));
    warnings.hidden = standing.length === 0;
    tick();
  }

  function renderOverlays(overlays) {
    const box = $('st-overlays');
    box.replaceChildren();
    for (const view of OVERLAYS) {
      const n = overlays[view];
      const chip = el('span', 'chip ' + (n > 0 ? 'on' : 'off'), n > 1 ? `${view} ×${n}` : view);
      chip.dataset.view = view;
      chip.title = n > 0 ? `${n} ${view} overlay${n > 1 ? 's' : ''} connected` : `no ${view} overlay connected`;
      box.append(chip);
    }
  }

  // Once a second: the time since start and the countdown to the next reconnect.
  function tick() {
    const s = model.status;
    if (!s) return;
    setText('st-running', s.startedAt ? duration(Date.now() - Number(s.startedAt)) : '—');
    let retry = '';
    if (!s.connected) {
      const parts = [];
      if (s.reconnectAttempt) parts.push(`attempt ${s.reconnectAttempt}`);
      if (s.nextTryMs !== null && s.nextTryMs !== undefined) {
        const left = Number(s.nextTryMs) - (Date.now() - model.statusAt);
        parts.push(left > 0 ? `next try in ${Math.ceil(left / 1000)} s` : 'trying now');
      }
      retry = parts.join(', ');
    }
    setText('st-retry', retry);
  }

  // ---- chat ----
  const chatBox = $('chat');
  // Whether the reader follows the newest line. Kept across a resize of the page (a dock is
  // resized often), which would otherwise leave the view where it was.
  let chatFollowing = true;
  let chatLastTop = 0;
  function chatAtBottom() {
    return chatBox.scrollHeight - chatBox.scrollTop - chatBox.clientHeight < 24;
  }
  function filterText() {
    return $('chat-filter').value.trim().toLowerCase();
  }
  function applyFilter(li, filter) {
    li.hidden = filter !== '' && !li.dataset.name.toLowerCase().includes(filter);
  }

  // Each kind's tag; a viewer's own line has none. A kind not listed is a page error.
  const CHAT_TAGS = {
    chat: null, gift: 'GIFT', bot: 'BOT', failure: 'FAILURE', follow: 'FOLLOW', subscription: 'SUB',
    host: 'HOST', ban: 'BAN', moderator: 'MOD', chatMode: 'MODE',
  };
  function chatLine(line) {
    if (!(line.kind in CHAT_TAGS)) throw new Error(`a chat line of an unknown kind: ${line.kind}`);
    if (typeof line.deleted !== 'boolean') throw new Error('a chat line without its deleted mark');
    const li = el('li', line.kind);
    li.dataset.id = String(line.id);
    li.dataset.name = line.name;
    if (CHAT_TAGS[line.kind]) li.append(el('span', 'tag', CHAT_TAGS[line.kind]));
    if (line.name) li.append(el('span', 'name', line.name));
    let text = line.text;
    if (line.kind === 'gift') {
      text = giftWords(line.gift);
      if (line.points !== null) text += ` (${pointsEarned(line.points, model.pointsName)})`;
    }
    li.append(el('span', 'text', text));
    if (line.deleted) markDeleted(li);
    return li;
  }
  // A line a moderator deleted, or of a viewer banned, stays in view, marked.
  function markDeleted(li) {
    if (li.classList.contains('deleted')) return;
    li.classList.add('deleted');
    li.title = 'Deleted from the chat';
    li.append(el('span', 'gone', 'deleted'));
  }
  function deleteChat(deleted) {
    const ids = new Set(deleted.ids.map(String));
    for (const li of chatBox.children) if (ids.has(li.dataset.id)) markDeleted(li);
  }

  function appendChat(lines, replace) {
    const stick = replace || chatFollowing;
    const filter = filterText();
    if (replace) {
      chatBox.replaceChildren();
      model.lastChatId = -1;
    }
    const fragment = document.createDocumentFragment();
    let added = 0;
    for (const line of lines) {
      if (line.id <= model.lastChatId) continue; // already shown
      model.lastChatId = line.id;
      const li = chatLine(line);
      applyFilter(li, filter);
      fragment.append(li);
      added += 1;
    }
    chatBox.append(fragment);
    while (chatBox.childElementCount > CHAT_KEEP) chatBox.firstElementChild.remove();
    if (stick) {
      chatBox.scrollTop = chatBox.scrollHeight;
      $('chat-newest').hidden = true;
    } else if (added) {
      $('chat-newest').hidden = false;
    }
  }

  chatBox.addEventListener('scroll', () => {
    const top = chatBox.scrollTop;
    // Only a move up leaves the newest line: a resize moves the view without one.
    if (chatAtBottom()) chatFollowing = true;
    else if (top < chatLastTop) chatFollowing = false;
    chatLastTop = top;
    if (chatFollowing) $('chat-newest').hidden = true;
  });
  new ResizeObserver(() => {
    if (chatFollowing) chatBox.scrollTop = chatBox.scrollHeight;
  }).observe(chatBox);
  $('chat-newest').addEventListener('click', () => {
    chatBox.scrollTop = chatBox.scrollHeight;
    $('chat-newest').hidden = true;
  });
  $('chat-filter').addEventListener('input', () => {
    const filter = filterText();
    for (const li of chatBox.children) applyFilter(li, filter);
    chatBox.scrollTop = chatBox.scrollHeight;
  });

  // ---- viewers ----
  function renderLeaderboard(board) {
    const list = $('leaderboard');
    list.replaceChildren();
    for (const row of board) {
      const li = el('li');
      const who = el('span', 'who', row.name);
      who.title = 'Look up ' + row.name;
      who.addEventListener('click', () => {
        $('viewer-name').value = row.name;
        lookUp(row.name);
      });
      li.append(who, el('span', 'pts', row.points));
      list.append(li);
    }
    if (!list.childElementCount) list.append(el('li', 'muted', 'No points yet'));
  }

  async function lookUp(name) {
    try {
      const res = await request('/api/viewer?name=' + encodeURIComponent(name));
      if (res.status === 403) {
        signedOut('The bot no longer knows this tab\'s session.');
        return;
      }
      if (!res.ok) throw new Error(`status ${res.status}`);
      const v = await res.json();
      setText('vc-name', v.name);
      setText('vc-found', v.found ? '' : '(not in the ledger)');
      setText('vc-balance', v.found ? v.balance : '—');
      setText('vc-steem', v.steemAccount ? v.steemAccount : 'not linked');
      $('viewer-card').hidden = false;
    } catch (e) {
      toast('Could not look up ' + name + ': ' + e.message, true);
    }
  }

  $('viewer-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('viewer-name').value.trim();
    if (name) lookUp(name);
  });

  $('points-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const give = !(e.submitter && e.submitter.value === 'take');
    const name = $('viewer-name').value.trim();
    const amount = wholeNumber($('points-amount').value);
    if (!name) { toast('Type the viewer\'s name first', true); $('viewer-name').focus(); return; }
    if (amount === null || amount <= 0) { toast('Points must be a whole number above 0', true); return; }
    const question = give
      ? sentence(`Give ${amount} ${model.pointsName} to `, nameNode(name), '?')
      : sentence(`Take ${amount} ${model.pointsName} from `, nameNode(name), '?');
    if (!(await confirmAction(question))) return;
    const done = await act('/api/points', { name, amount: give ? amount : -amount },
      [$('points-give'), $('points-take')]);
    if (done) {
      $('points-amount').value = '';
      lookUp(name);
    }
  });

  // ---- commands and the timed message ----
  function setEditing(name, text) {
    model.editing = name;
    $('command-name').value = name || '';
    $('command-name').readOnly = !!name;
    $('command-text').value = text || '';
    $('command-save').textContent = name ? 'Save' : 'Add';
    $('command-cancel').hidden = !name;
    if (name) $('command-text').focus();
  }

  // A command's settings in one short line: who may use it, its cooldowns, its cost, its other
  // names and how often it answered.
  function settingsSummary(c) {
    const parts = [c.level];
    if (c.cooldown) parts.push(`cooldown ${c.cooldown} s`);
    if (c.userCooldown) parts.push(`per viewer ${c.userCooldown} s`);
    if (c.cost) parts.push(`cost ${c.cost}`);
    if (c.cooldownAnswer) parts.push('cooldown answer on');
    if (c.aliases.length) parts.push(`also ${c.aliases.join(' ')}`);
    parts.push(`used ${c.count}×`);
    return parts.join(' · ');
  }

  function numberField(label, value, cls) {
    const input = el('input', cls);
    input.type = 'number';
    input.min = '0';
    input.step = '1';
    input.value = String(value);
    input.setAttribute('aria-label', label);
    input.title = label;
    return input;
  }

  // The settings form under a command's row: it posts op "set" with every field, as !cmd set
  // KEY VALUE ... would, and an alias only when one is typed.
  function settingsForm(c) {
    const form = el('form', 'csettings-form');
    form.autocomplete = 'off';
    const level = el('select', 'clevel');
    level.setAttribute('aria-label', 'Who may use it');
    for (const name of LEVELS) {
      const option = el('option', null, name);
      option.value = name;
      option.selected = name === c.level;
      level.append(option);
    }
    const cooldown = numberField('Cooldown (seconds)', c.cooldown, 'ccooldown');
    const userCooldown = numberField('Cooldown per viewer (seconds)', c.userCooldown, 'cusercooldown');
    const cost = numberField(`Cost (${model.pointsName || 'points'})`, c.cost, 'ccost');
    const answer = el('input', 'canswer');
    answer.type = 'checkbox';
    answer.checked = c.cooldownAnswer;
    const answerLabel = el('label', 'check');
    answerLabel.append(answer, document.createTextNode(' cooldown answer'));
    const alias = el('input', 'calias');
    alias.placeholder = '!alias or -!alias';
    alias.setAttribute('aria-label', 'Add an alias (-!alias removes one)');
    const save = el('button', null, 'Save settings');
    save.type = 'submit';
    const labelled = (text, input) => {
      const label = el('label', 'field', text + ' ');
      label.append(input);
      return label;
    };
    form.append(labelled('level', level), labelled('cooldown', cooldown),
      labelled('per viewer', userCooldown), labelled('cost', cost), answerLabel,
      labelled('alias', alias), save);
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const settings = { level: level.value, cooldownanswer: answer.checked };
      for (const [key, input] of [['cooldown', cooldown], ['usercooldown', userCooldown], ['cost', cost]]) {
        const n = wholeNumber(input.value);
        if (n === null || n < 0) { toast(`${input.title} must be a whole number, 0 or more`, true); return; }
        settings[key] = n;
      }
      if (alias.value.trim()) settings.alias = alias.value.trim();
      const done = await act('/api/commands', { op: 'set', name: c.name, settings }, [save]);
      if (done) alias.value = '';
    });
    return form;
  }

  function renderCommands(commands) {
    const body = $('commands');
    body.replaceChildren();
    for (const c of commands) {
      const tr = el('tr');
      tr.dataset.name = c.name;
      const acts = el('td', 'acts');
      const edit = el('button', 'quiet', 'Edit');
      edit.type = 'button';
      edit.addEventListener('click', () => setEditing(c.name, c.text));
      const tune = el('button', 'quiet', 'Settings');
      tune.type = 'button';
      tune.setAttribute('aria-expanded', String(model.tuning === c.name));
      tune.addEventListener('click', () => {
        model.tuning = model.tuning === c.name ? null : c.name;
        renderCommands(model.commands);
      });
      const del = el('button', 'danger', 'Delete');
      del.type = 'button';
      del.addEventListener('click', async () => {
        if (!(await confirmAction(sentence('Delete the command ', nameNode(c.name), '?')))) return;
        const done = await act('/api/commands', { op: 'delete', name: c.name }, [del]);
        if (done && model.editing === c.name) setEditing(null);
      });
      acts.append(edit, tune, del);
      const text = el('td', 'ctext');
      text.append(el('div', 'ctextline', c.text), el('div', 'csettings', settingsSummary(c)));
      tr.append(el('td', 'cname', c.name), text, acts);
      body.append(tr);
      if (model.tuning === c.name) {
        const row = el('tr', 'csettings-row');
        row.dataset.name = c.name;
        const cell = el('td');
        cell.colSpan = 3;
        cell.append(settingsForm(c));
        row.append(cell);
        body.append(row);
      }
    }
    if (!body.childElementCount) {
      const tr = el('tr');
      tr.append(el('td', 'muted', 'No custom commands yet'));
      body.append(tr);
    }
  }

  // ---- timers ----
  function renderTimers(timers) {
    const list = $('timers');
    list.replaceChildren();
    for (const t of timers) {
      const li = el('li', t.on ? 'timer on' : 'timer off');
      li.dataset.name = t.name;
      const head = el('div', 'row');
      const toggle = el('button', 'quiet', t.on ? 'Turn off' : 'Turn on');
      toggle.type = 'button';
      toggle.addEventListener('click',
        () => act('/api/timers', { op: t.on ? 'off' : 'on', name: t.name }, [toggle]));
      const del = el('button', 'danger', 'Delete');
      del.type = 'button';
      del.addEventListener('click', async () => {
        if (!(await confirmAction(sentence('Delete the timer ', nameNode(t.name), '?')))) return;
        await act('/api/timers', { op: 'del', name: t.name }, [del]);
      });
      head.append(el('span', 'tname', t.name),
        el('span', 'tfacts', `every ${t.minutes} min, after ${t.minLines} lines · ${t.on ? 'on' : 'off'}`),
        toggle, del);
      const texts = el('ol', 'ttexts');
      for (const text of t.texts) texts.append(el('li', 'text', text));
      li.append(head, texts);
      list.append(li);
    }
    if (!list.childElementCount) list.append(el('li', 'muted', 'No timers yet'));
  }

  $('timer-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('timer-name').value.trim();
    const minutes = wholeNumber($('timer-minutes').value);
    const lines = wholeNumber($('timer-lines').value);
    const text = $('timer-text').value;
    if (minutes === null || lines === null) { toast('Minutes and lines must be whole numbers', true); return; }
    if (!name || !text.trim()) return;
    const done = await act('/api/timers', { op: 'add', name, minutes, lines, text }, [$('timer-add')]);
    if (done) ['timer-name', 'timer-minutes', 'timer-lines', 'timer-text'].forEach((id) => { $(id).value = ''; });
  });

  function renderTimed(timed) {
    $('timed-current').replaceChildren(...(timed
      ? sentence(`Every ${timed.minutes} min: `, el('span', 'text', timed.text))
      : [el('span', 'muted', 'none set')]));
  }

  $('command-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('command-name').value.trim();
    const text = $('command-text').value;
    if (!name || !text.trim()) return;
    const op = model.editing ? 'edit' : 'add';
    const done = await act('/api/commands', { op, name, text }, [$('command-save')]);
    if (done) setEditing(null);
  });
  $('command-cancel').addEventListener('click', () => setEditing(null));

  $('timed-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const minutes = wholeNumber($('timed-minutes').value);
    const text = $('timed-text').value;
    if (minutes === null) { toast('Minutes must be a whole number', true); return; }
    if (!text.trim()) return;
    const done = await act('/api/timedmsg', { minutes, text });
    if (done) { $('timed-minutes').value = ''; $('timed-text').value = ''; }
  });
  $('timed-clear').addEventListener('click', async () => {
    if (!(await confirmAction('Clear the timed message?'))) return;
    await act('/api/timedmsg', { clear: true }, [$('timed-clear')]);
  });

  // ---- events ----
  const EVENT_KINDS = [
    // key in the snapshot, name sent to the bot, title, what the start takes, facts shown
    { key: 'lottery', event: 'lottery', title: 'Points lottery', arg: 'Prize (points)',
      facts: (e) => [['Entrants', e.entrants], ['Prize', e.prize]] },
    { key: 'giveaway', event: 'giveaway', title: 'Giveaway', arg: 'Ticket price',
      facts: (e) => [['Tickets', e.tickets], ['Entrants', e.entrants], ['Price', e.price]] },
    { key: 'airdrop', event: 'airdrop', title: 'Airdrop', arg: 'Total BASED',
      facts: (e) => [['Entrants', e.entrants], ['Total', e.total]] },
    { key: 'basedLottery', event: 'basedlottery', title: 'Token lottery', arg: 'Prize (BASED)',
      facts: (e) => [['Entrants', e.entrants], ['Prize', e.prize]] },
  ];
  const eventCards = new Map();

  function eventCard(kind) {
    const card = el('div', 'event');
    card.dataset.event = kind.event;
    const head = el('h3');
    const state = el('span', 'state muted');
    head.append(el('span', null, kind.title), state);
    const facts = el('dl', 'facts');
    const row = el('div', 'row');
    const arg = el('input');
    arg.placeholder = kind.arg;
    arg.setAttribute('aria-label', kind.title + ': ' + kind.arg);
    arg.className = 'arg';
    const start = el('button', 'start', 'Start');
    const draw = el('button', 'draw', 'Draw');
    const cancel = el('button', 'cancel danger', 'Cancel');
    for (const b of [start, draw, cancel]) b.type = 'button';
    row.append(arg, start, draw, cancel);
    card.append(head, facts, row);

    start.addEventListener('click', async () => {
      const value = arg.value.trim();
      if (!value) { toast(`${kind.title}: type the ${kind.arg.toLowerCase()} first`, true); arg.focus(); return; }
      const done = await act('/api/event', { event: kind.event, op: 'start', arg: value }, [start]);
      if (done) arg.value = '';
    });
    draw.addEventListener('click', async () => {
      if (!(await confirmAction(`Draw the ${kind.title.toLowerCase()} now?`))) return;
      await act('/api/event', { event: kind.event, op: 'draw', arg: '' }, [draw]);
    });
    cancel.addEventListener('click', async () => {
      if (!(await confirmAction(`Cancel the ${kind.title.toLowerCase()}?`))) return;
      await act('/api/event', { event: kind.event, op: 'cancel', arg: '' }, [cancel]);
    });
    $('events').append(card);
    return { card, state, facts };
  }

  function renderEvents(events) {
    for (const kind of EVENT_KINDS) {
      let parts = eventCards.get(kind.key);
      if (!parts) {
        parts = eventCard(kind);
        eventCards.set(kind.key, parts);
      }
      const e = events[kind.key];
      // The token events exist only while token rewards are on.
      parts.card.hidden = !e;
      if (!e) continue;
      parts.card.classList.toggle('running', !!e.running);
      parts.state.textContent = e.running ? 'running' : 'not running';
      parts.facts.replaceChildren();
      for (const [label, value] of kind.facts(e)) {
        parts.facts.append(el('dt', null, label),
          el('dd', null, value === undefined || value === null || value === '' ? '—' : value));
      }
    }
  }

  // ---- the live stream ----
  function showCommands(part) {
    model.commands = part.commands;
    if (model.tuning && !part.commands.some((c) => c.name === model.tuning)) model.tuning = null;
    renderCommands(part.commands);
    renderTimers(part.timers);
    renderTimed(part.timedMessage);
  }

  function applySnapshot(s) {
    model.pointsName = s.pointsName;
    renderStatus(s.status);
    appendChat(s.chat, true);
    renderLeaderboard(s.leaderboard);
    showCommands(s);
    renderEvents(s.events);
    renderOverlays(s.overlays);
  }

  const handlers = {
    status: renderStatus,
    chat: (lines) => appendChat(lines, false),
    deleted: deleteChat,
    leaderboard: renderLeaderboard,
    commands: showCommands,
    events: renderEvents,
    overlays: renderOverlays,
  };

  function linkState(text, cls) {
    const pill = $('link-state');
    pill.textContent = text;
    pill.className = 'pill ' + cls;
  }

  // What the page last heard of the chat's connection is stale once the stream is gone: no
  // green "connected" stays up for a bot the page cannot hear.
  function statusUnknown() {
    const pill = $('st-chat');
    pill.textContent = 'unknown';
    pill.className = 'pill';
    setText('st-retry', '');
    model.status = null;
  }

  // Asked when the stream breaks (an EventSource error carries no status): a 403 here means the
  // session is gone; anything else is a bot that is away or dropped the stream, so try again.
  async function stillSignedIn() {
    statusUnknown();
    try {
      const res = await request('/api/state');
      if (res.status === 403) {
        signedOut('The bot restarted, or every session was signed out.');
        return false;
      }
      linkState('stream lost, reconnecting…', 'pill-wait');
    } catch (_) {
      linkState('bot not reachable, retrying…', 'pill-wait');
    }
    return true;
  }

  let connection = null;
  function openRoom() {
    $('signed-out').hidden = true;
    $('room').hidden = false;
    $('sign-out').hidden = false;
    linkState('connecting to the bot…', 'pill-wait');
    connection = keepConnected({
      open() {
        const source = new EventSource('/api/stream?session=' + encodeURIComponent(model.session));
        onJson(source, 'snapshot', (data) => {
          connection.settled();
          linkState('live', 'pill-ok');
          applySnapshot(data);
        });
        for (const [name, handle] of Object.entries(handlers)) onJson(source, name, handle);
        return source;
      },
      lost: stillSignedIn,
    });
  }

  function signedOut(why) {
    model.session = null;
    sessionStorage.removeItem(SESSION_KEY);
    if (connection) connection.stop();
    connection = null;
    statusUnknown();
    linkState('signed out', 'pill-bad');
    setText('signed-out-why', why);
    setText('signed-out-address', `http://${location.host}/?token=…`);
    const dialog = $('confirm');
    if (dialog.open) dialog.close();
    $('room').hidden = true;
    $('sign-out').hidden = true;
    $('signed-out').hidden = false;
  }

  $('sign-out').addEventListener('click', async () => {
    if (!(await confirmAction('Sign out every open dashboard? Each needs the address the bot printed to sign in again.'))) return;
    try {
      const res = await request('/api/signout', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      if (res.ok || res.status === 403) signedOut('You signed out every dashboard.');
      else toast(`The bot refused to sign out (${res.status})`, true);
    } catch (e) {
      toast('The bot did not answer: ' + (e && e.message ? e.message : e), true);
    }
  });

  // A sign-in trades the token of the printed address for a session of this tab alone, kept in
  // sessionStorage (no cookie, which any page on another port of this host would be sent), and
  // takes the token out of the address bar and the history at once.
  async function signIn() {
    const token = new URLSearchParams(location.search).get('token');
    if (token === null) {
      model.session = sessionStorage.getItem(SESSION_KEY);
      if (model.session) openRoom();
      else signedOut('This tab has not signed in.');
      return;
    }
    history.replaceState(null, '', '/');
    sessionStorage.removeItem(SESSION_KEY);
    let res;
    try {
      res = await fetch('/api/session', {
        method: 'POST',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token }),
      });
    } catch (_) {
      signedOut('The bot did not answer the sign-in.');
      return;
    }
    if (res.status !== 200) {
      signedOut('The bot did not accept the address: it is from an earlier start of the bot, or mistyped.');
      return;
    }
    model.session = (await res.json()).session;
    sessionStorage.setItem(SESSION_KEY, model.session);
    openRoom();
  }

  setInterval(tick, 1000);
  signIn();
})();
