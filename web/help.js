// The dashboard's help panel: every chat command, its syntax, who may use it, what the bot answers
// and what it changes, read from commands.json (the same data the README's reference is made
// from). Every text goes in through textContent only.
'use strict';

(() => {
  const { el } = window.sk;
  const toggle = document.getElementById('help-toggle');
  const panel = document.getElementById('help-panel');
  const body = document.getElementById('help-body');
  const filter = document.getElementById('help-filter');
  let loaded = null;

  function text(value, what) {
    if (typeof value !== 'string') throw new Error(`commands.json: ${what} is not a text`);
    return value;
  }
  function list(value, what) {
    if (!Array.isArray(value)) throw new Error(`commands.json: ${what} is not a list`);
    return value;
  }

  function commandItem(entry) {
    const item = el('li', 'help-cmd');
    const head = el('div', 'help-head');
    const spellings = [text(entry.syntax, 'a syntax'), ...list(entry.also || [], 'also').map((s) => text(s, 'also'))];
    head.append(el('code', 'help-syntax', spellings[0]));
    for (const other of spellings.slice(1)) head.append(el('span', 'help-also', 'or'), el('code', 'help-syntax', other));
    head.append(el('span', 'help-who', text(entry.who, 'who')));
    item.append(head);

    const answers = el('ul', 'help-answers');
    if (entry.answersAs !== undefined) {
      const li = el('li', null, 'Answers as ');
      li.append(el('code', null, text(entry.answersAs, 'answersAs')));
      answers.append(li);
    } else {
      for (const answer of list(entry.answers, 'answers')) {
        const li = el('li');
        if (answer.when !== undefined) li.append(el('span', 'help-when', `${text(answer.when, 'when')}: `));
        li.append(el('code', 'help-answer', text(answer.text, 'an answer')));
        answers.append(li);
      }
    }
    const changes = el('p', 'help-changes');
    changes.append(el('span', 'help-label', 'Changes: '), text(entry.changes, 'changes'));
    item.append(answers, changes);
    // What the filter looks in: every spelling of the command.
    item.dataset.find = spellings.join(' ').toLowerCase();
    return item;
  }

  function render(data) {
    const notes = el('ul', 'help-notes');
    for (const note of list(data.notes, 'notes')) notes.append(el('li', null, text(note, 'a note')));
    body.replaceChildren(notes);
    for (const area of list(data.areas, 'areas')) {
      const section = el('section', 'help-area');
      const items = el('ul', 'help-cmds');
      for (const entry of list(area.commands, 'commands')) items.append(commandItem(entry));
      section.append(el('h3', null, text(area.title, 'a title')), items);
      body.append(section);
    }
  }

  function applyFilter() {
    const wanted = filter.value.trim().toLowerCase();
    for (const item of body.querySelectorAll('.help-cmd')) item.hidden = !item.dataset.find.includes(wanted);
    for (const area of body.querySelectorAll('.help-area')) {
      area.hidden = !area.querySelector('.help-cmd:not([hidden])');
    }
  }

  async function load() {
    const res = await fetch('/assets/commands.json');
    if (!res.ok) throw new Error(`commands.json answered ${res.status}`);
    render(await res.json());
    applyFilter();
  }

  function show(open) {
    panel.hidden = !open;
    toggle.setAttribute('aria-expanded', String(open));
    if (!open) return;
    if (!loaded) {
      loaded = load().catch((e) => {
        loaded = null;
        body.replaceChildren(el('p', 'help-error', `The command list could not be loaded: ${e.message}`));
        throw e;
      });
    }
    filter.focus();
  }

  toggle.addEventListener('click', () => show(panel.hidden));
  document.getElementById('help-close').addEventListener('click', () => {
    show(false);
    toggle.focus();
  });
  filter.addEventListener('input', applyFilter);
  panel.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      show(false);
      toggle.focus();
    }
  });
})();
