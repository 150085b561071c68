// The dashboard and the overlays in headless Chromium against the real bot and simulator.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Stack, launchBrowser, eventually, screenshot } = require('./lib/harness');
const {
  onChange, openDashboard, waitSignedOut, openOverlay, waitForText, texts, answerConfirm, pageAction,
} = require('./lib/pages');

const REBIND_HOST = 'rebind.test';
const POINTS = 'Stars';
const RLO = '\u202E'; // RIGHT-TO-LEFT OVERRIDE

describe('control room pages', () => {
  let stack;
  let browser;
  let dash;
  const overlays = {};

  before(async () => {
    // A points system with a name of its own: the pages must say it, not "points".
    stack = await Stack.start({ 'extras.pointsSystemName': POINTS });
    // The wrong-Host case needs a name that resolves to this machine, as a rebinding attack has.
    browser = await launchBrowser([`--host-resolver-rules=MAP ${REBIND_HOST} 127.0.0.1`]);
    dash = await openDashboard(browser, stack);
    overlays.chat = await openOverlay(browser, stack, 'chat', '&lines=8');
    overlays.alerts = await openOverlay(browser, stack, 'alerts');
    overlays.top = await openOverlay(browser, stack, 'top', '&count=5', { width: 420, height: 320 });
    overlays.event = await openOverlay(browser, stack, 'event', '', { width: 800, height: 120 });
  });

  after(async () => {
    if (browser) await browser.close();
    if (stack) await stack.stop();
  });

  it('shows a chat line and a gift typed into the simulator within a second, on the dashboard and the matching overlays', async (t) => {
    const line = `first time here, love the stream ${Date.now()}`;
    let started = Date.now();
    await stack.sim.chat('LiveViewer', line);
    await Promise.all([
      waitForText(dash, '#chat li.chat', line, 1000),
      waitForText(overlays.chat, '.chat-line', line, 1000),
    ]);
    const chatMs = Date.now() - started;
    assert.ok(chatMs < 1000, `the chat line took ${chatMs} ms`);

    started = Date.now();
    await stack.sim.gift('LiveViewer', 'LEMON');
    await Promise.all([
      waitForText(dash, '#chat li.gift', 'LiveViewer', 1000),
      waitForText(overlays.alerts, '.alert', 'LiveViewer sent a LEMON', 1000),
      waitForText(overlays.top, '.top li', 'liveviewer', 1000),
    ]);
    const giftMs = Date.now() - started;
    assert.ok(giftMs < 1000, `the gift took ${giftMs} ms`);
    t.diagnostic(`chat line shown after ${chatMs} ms, gift after ${giftMs} ms`);

    const giftLine = (await texts(dash, '#chat li.gift')).find((x) => x.includes('LiveViewer'));
    assert.match(giftLine, /sent a LEMON \(\+10 Stars\)$/);
    assert.match((await texts(overlays.alerts, '.alert'))[0], /sent a LEMON\+10 Stars$/);
    await overlays.alerts.waitForSelector('.alert.show', { timeout: 2000 });
    await screenshot(overlays.alerts, 'overlay-alerts.png', { omitBackground: true });
  });

  it('shows a name and a text holding markup and script as text, and runs nothing', async () => {
    const name = '<img src=x onerror=alert(1)>';
    const text = '<script>alert(2)</script><img src=x onerror="alert(3)"> <b>not bold</b>';
    await stack.sim.chat(name, text);
    await stack.sim.gift(name, 'LEMON');
    const key = name.toLowerCase();
    await Promise.all([
      waitForText(dash, '#chat li.chat .text', text, 5000),
      waitForText(dash, '#chat li.gift .name', name, 5000),
      waitForText(dash, '#leaderboard .who', key, 5000),
      waitForText(overlays.chat, '.chat-line .text', text, 5000),
      waitForText(overlays.alerts, '.alert .name', name, 10000),
      waitForText(overlays.top, '.top .who', key, 5000),
    ]);
    for (const [label, page, area] of [
      ['dashboard', dash, '#chat, #leaderboard'],
      ['chat overlay', overlays.chat, '#root'],
      ['alerts overlay', overlays.alerts, '#root'],
      ['top overlay', overlays.top, '#root'],
    ]) {
      const markup = await page.$$eval(
        area.split(', ').map((a) => `${a} img, ${a} script, ${a} b`).join(', '), (n) => n.length);
      assert.equal(markup, 0, `${label} made elements out of viewer text`);
      assert.deepEqual(page.trouble, [], `${label} ran something`);
      const fetchedX = page.requests.filter((u) => new URL(u).pathname === '/x');
      assert.deepEqual(fetchedX, [], `${label} loaded the image of a viewer's markup`);
    }
  });

  it('keeps a right-to-left override in a name or a text to that name or text, on every page', async () => {
    // Without an isolate each, the override would carry on past the name and draw the whole line
    // backwards: "I will kick you :admin".
    const name = `${RLO}nimda`;
    const text = `${RLO}uoy kcik lliw I`;
    const key = name.toLowerCase();
    await stack.sim.chat(name, text);
    await stack.sim.gift(name, 'LEMON');
    await stack.sim.chat('Op', `!cmd add !rtl ${text}`);
    await waitForText(dash, '#leaderboard .who', key, 5000);
    await dash.$$eval('#leaderboard .who', (nodes, k) => nodes.find((n) => n.textContent === k).click(), key);
    await Promise.all([
      waitForText(dash, '#chat li.chat .text', text, 5000),
      waitForText(dash, '#chat li.gift .name', name, 5000),
      waitForText(dash, '#vc-name', key, 5000),
      waitForText(dash, '#commands td.ctext', text, 5000),
      waitForText(overlays.chat, '.chat-line.gift .name', name, 5000),
      waitForText(overlays.chat, '.chat-line .text', text, 5000),
      waitForText(overlays.alerts, '.alert .name', name, 15000),
      waitForText(overlays.top, '.top .who', key, 5000),
    ]);
    await overlays.alerts.waitForSelector('.alert.show', { timeout: 2000 });

    // Every element holding a text with the override holds that text alone, in an isolate.
    const holders = (page) => page.evaluate((rlo) => {
      const out = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        if (!n.data.includes(rlo)) continue;
        const holder = n.parentElement;
        out.push({
          where: `${holder.tagName.toLowerCase()}.${holder.className}#${holder.id}`,
          bidi: getComputedStyle(holder).unicodeBidi,
          alone: holder.textContent === n.data,
        });
      }
      return out;
    }, RLO);
    for (const [label, page, least] of [
      ['dashboard', dash, 6], ['chat overlay', overlays.chat, 3], ['alerts overlay', overlays.alerts, 1],
      ['top overlay', overlays.top, 1],
    ]) {
      const found = await holders(page);
      assert.ok(found.length >= least, `${label}: ${JSON.stringify(found)}`);
      for (const h of found) {
        assert.equal(h.bidi, 'isolate', `${label}: ${h.where} does not isolate its text`);
        assert.ok(h.alone, `${label}: ${h.where} holds more than the viewer's text`);
      }
    }

    // As drawn: in each line the name stays left of what follows it.
    const order = (page, line) => page.$$eval(line, (lines, n) => lines.filter((l) => l.textContent.includes(n))
      .map((l) => {
        const first = (sel) => l.querySelector(sel).getClientRects()[0];
        return { nameEnds: first('.name').right, textStarts: first('.text').left };
      }), name);
    for (const [label, page, line] of [['dashboard', dash, '#chat li'], ['chat overlay', overlays.chat, '.chat-line']]) {
      const lines = await order(page, line);
      assert.equal(lines.length, 2, `${label}: the viewer's chat line and gift`);
      for (const l of lines) {
        assert.ok(l.nameEnds <= l.textStarts, `${label}: a text drawn before its name ${JSON.stringify(l)}`);
      }
    }
    await screenshot(overlays.chat, 'overlay-chat-bidi.png', { omitBackground: true });
    await screenshot(overlays.alerts, 'overlay-alerts-bidi.png', { omitBackground: true });
    await screenshot(dash, 'dashboard-bidi.png');
  });

  it('words a gift from its code on the chat overlay as on the dashboard', async () => {
    // Placed after the alert checks: this gift queues an alert of its own.
    await stack.sim.gift('GiftWording', 'ICE_CREAM');
    await Promise.all([
      waitForText(overlays.chat, '.chat-line.gift .text', 'sent an ICE CREAM', 5000),
      waitForText(dash, '#chat li.gift', 'sent an ICE CREAM', 5000),
    ]);
  });

  it('adds, edits and deletes a command from the page: commands.txt holds it and the chat answers it', async () => {
    const answer = 'Hello there,  <i>friend</i>';
    const added = await pageAction(dash, async () => {
      await dash.type('#command-name', '!welcome');
      await dash.type('#command-text', answer);
      await dash.click('#command-save');
    });
    assert.equal(added.bad, false, added.text);
    assert.match(added.text, /Added command!welcome/);
    await eventually(() => {
      try { return JSON.parse(stack.read('commands.txt'))['!welcome'] === answer; } catch (_) { return false; }
    }, 'commands.txt to hold !welcome');
    await waitForText(dash, '#commands td.ctext', answer, 5000);
    assert.equal(await dash.$$eval('#commands i', (n) => n.length), 0);

    await stack.sim.clearPosts();
    await stack.sim.chat('Regular', 'hi !welcome');
    await stack.sim.waitForPost(/^@Regular Hello there, {2}<i>friend<\/i>$/);

    const edited = await pageAction(dash, async () => {
      await dash.$$eval('#commands tr', (rows) =>
        rows.find((r) => r.dataset.name === '!welcome').querySelector('button').click());
      await dash.$eval('#command-text', (t) => { t.value = ''; });
      await dash.type('#command-text', 'Welcome back!');
      await dash.click('#command-save');
    });
    assert.equal(edited.bad, false, edited.text);
    await eventually(() => stack.read('commands.txt').includes('"!welcome": "Welcome back!"'),
      'commands.txt to hold the edited answer');

    await dash.$$eval('#commands tr', (rows) =>
      rows.find((r) => r.dataset.name === '!welcome').querySelector('button.danger').click());
    assert.equal(await answerConfirm(dash, false), 'Delete the command !welcome?');
    assert.match(stack.read('commands.txt'), /!welcome/, 'a cancelled delete deleted');
    const deleted = await pageAction(dash, async () => {
      await dash.$$eval('#commands tr', (rows) =>
        rows.find((r) => r.dataset.name === '!welcome').querySelector('button.danger').click());
      await answerConfirm(dash, true);
    });
    assert.equal(deleted.bad, false, deleted.text);
    await eventually(() => !stack.read('commands.txt').includes('!welcome'), 'commands.txt without !welcome');
    await dash.waitForFunction(() => !document.querySelector('#commands tr[data-name="!welcome"]'), onChange(5000));
  });

  it('gives points with a confirmation, saved as !gift saves and printed with the word Dashboard', async () => {
    for (const viewer of ['Alice', 'Bob']) {
      await dash.$eval('#viewer-name', (i) => { i.value = ''; });
      await dash.type('#viewer-name', viewer);
      await dash.$eval('#points-amount', (i) => { i.value = ''; });
      await dash.type('#points-amount', '50');
      await dash.click('#points-give');
      assert.equal(await answerConfirm(dash, true), `Give 50 ${POINTS} to ${viewer}?`);
      const key = viewer.toLowerCase();
      await eventually(() => {
        try { return JSON.parse(stack.read('points.txt'))[key] === 50; } catch (_) { return false; }
      }, `points.txt to give ${key} 50`);
      await dash.waitForFunction((k) => document.getElementById('vc-name').textContent === k &&
        document.getElementById('vc-balance').textContent === '50', onChange(5000), key);
    }
    assert.ok(stack.bot.lines.some((l) => l.includes('Dashboard') && l.includes('alice')),
      `no Dashboard line for the gift:\n${stack.bot.output()}`);

    // Take, but change one's mind at the confirmation: nothing moves.
    await dash.$eval('#points-amount', (i) => { i.value = ''; });
    await dash.type('#points-amount', '20');
    await dash.click('#points-take');
    assert.equal(await answerConfirm(dash, false), `Take 20 ${POINTS} from Bob?`);
    assert.equal(JSON.parse(stack.read('points.txt')).bob, 50);
  });

  it('starts and draws a giveaway with the buttons, making the same posts and save as the chat commands', async () => {
    const card = '#events .event[data-event="giveaway"]';
    const normal = (posts) => posts.map((p) => p.replace(/@(alice|bob)\b/, '@WINNER'));

    await stack.sim.clearPosts();
    const started = await pageAction(dash, async () => {
      await dash.type(`${card} input.arg`, '5');
      await dash.click(`${card} button.start`);
    });
    assert.equal(started.bad, false, started.text);
    await stack.sim.waitForPost(/^Giveaway now started!/);
    await waitForText(dash, `${card} .state`, 'running', 5000);
    await stack.sim.chat('Alice', '!buy');
    await stack.sim.waitForPost(/There are currently 1 tickets/);
    await stack.sim.chat('Bob', '!buy');
    await stack.sim.waitForPost(/There are currently 2 tickets/);
    await dash.waitForFunction((c) => {
      const facts = [...document.querySelectorAll(`${c} dd`)].map((d) => d.textContent);
      return facts[0] === '2';
    }, onChange(5000), card);
    await waitForText(overlays.event, '.event-line', 'Giveaway running', 5000);
    await waitForText(overlays.event, '.event-line .count', '2 entrants', 5000);
    await screenshot(overlays.event, 'overlay-event.png', { omitBackground: true });
    await screenshot(overlays.top, 'overlay-top.png', { omitBackground: true });
    await screenshot(overlays.chat, 'overlay-chat.png', { omitBackground: true });
    await screenshot(dash, 'dashboard.png');

    // A draw waits for the confirmation; cancelling it draws nothing.
    await dash.click(`${card} button.draw`);
    assert.equal(await answerConfirm(dash, false), 'Draw the giveaway now?');
    await dash.click(`${card} button.draw`);
    await answerConfirm(dash, true);
    await stack.sim.waitForPost(/^Congrates to @/);
    const byPage = normal(await stack.sim.posts());
    // The save follows the announcement.
    const ended = (text) => { try { return JSON.parse(text).giveaway === 0; } catch (_) { return false; } };
    const savedByPage = await eventually(() => ended(stack.read('giveaway.txt')) && stack.read('giveaway.txt'),
      'giveaway.txt to be saved after the draw from the page');
    await waitForText(dash, `${card} .state`, 'not running', 5000);
    await overlays.event.waitForFunction(() => !document.querySelector('.event-line'), onChange(5000));

    await stack.sim.clearPosts();
    await stack.sim.chat('Op', '!giveaway start 5');
    await stack.sim.waitForPost(/^Giveaway now started!/);
    await stack.sim.chat('Alice', '!buy');
    await stack.sim.waitForPost(/There are currently 1 tickets/);
    await stack.sim.chat('Bob', '!buy');
    await stack.sim.waitForPost(/There are currently 2 tickets/);
    await stack.sim.chat('Op', '!giveaway draw');
    await stack.sim.waitForPost(/^Congrates to @/);
    const byChat = normal(await stack.sim.posts());

    assert.deepEqual(byPage, byChat);
    assert.equal(byPage[0], 'Giveaway now started! Tickets are 5 each. (!buy)');
    assert.equal(byPage.at(-1), 'Congrates to @WINNER for winning the giveaway!');
    await eventually(() => ended(stack.read('giveaway.txt')), 'giveaway.txt to be saved after the draw from the chat');
    assert.equal(stack.read('giveaway.txt'), savedByPage);
  });

  it('is one column in a dock 420 px wide and three columns in a 1280x720 window, no panel a sliver', async () => {
    const panels = () => dash.$$eval('#room .panel', (nodes) => nodes.map((p) => {
      const r = p.getBoundingClientRect();
      return { id: p.id, left: Math.round(r.left), width: Math.round(r.width), height: Math.round(r.height) };
    }));
    try {
      await dash.setViewport({ width: 420, height: 900 });
      const narrow = await panels();
      assert.equal(new Set(narrow.map((p) => p.left)).size, 1, `not one column: ${JSON.stringify(narrow)}`);
      for (const p of narrow) {
        assert.ok(p.width >= 390, `${p.id} is ${p.width} px wide in the dock`);
        assert.ok(p.height >= 80, `${p.id} is ${p.height} px high in the dock`);
      }
      assert.ok(narrow.find((p) => p.id === 'chat-panel').height >= 320, JSON.stringify(narrow));
      await screenshot(dash, 'dashboard-dock-420x900.png');
      await screenshot(dash, 'dashboard-dock-420-full.png', { fullPage: true });

      await dash.setViewport({ width: 1280, height: 720 });
      const wide = await panels();
      assert.equal(new Set(wide.map((p) => p.left)).size, 3, `not three columns: ${JSON.stringify(wide)}`);
      for (const p of wide) assert.ok(p.width >= 250 && p.height >= 80, `${p.id} at 1280x720: ${JSON.stringify(p)}`);
      // The chat still shows its newest line after the resize.
      await dash.waitForFunction(() => {
        const box = document.getElementById('chat').getBoundingClientRect();
        const last = document.querySelector('#chat li:last-child').getBoundingClientRect();
        return last.bottom <= box.bottom + 1 && last.top >= box.top;
      }, { timeout: 2000 });
      await screenshot(dash, 'dashboard-1280x720.png');
    } finally {
      await dash.setViewport({ width: 1366, height: 768 });
    }
  });

  describe('without a session, or under another Host, no page shows chat or data', () => {
    const marker = `marker line ${Date.now()}`;
    before(async () => {
      await stack.sim.chat('MarkerViewer', marker);
      await waitForText(dash, '#chat li', marker, 5000);
    });

    const wrong = '0'.repeat(64);
    const cases = [
      // [what, address, status, what the page shows: the chat, the signed-out panel, or nothing]
      ['the printed address', (u) => u.dashboardUrl, 200, 'chat'],
      ['the dashboard without the token', (u) => `${u.base}/`, 200, 'signed out'],
      ['the dashboard with a wrong token', (u) => `${u.base}/?token=${wrong}`, 200, 'signed out'],
      ['the overlay key as the token', (u) => `${u.base}/?token=${u.key}`, 200, 'signed out'],
      ['the state without a session', (u) => `${u.base}/api/state`, 403, 'nothing'],
      ['the stream without a session', (u) => `${u.base}/api/stream`, 403, 'nothing'],
      ['the stream with a wrong session', (u) => `${u.base}/api/stream?session=${wrong}`, 403, 'nothing'],
      ['the stream with the token as the session', (u) => `${u.base}/api/stream?session=${u.token}`, 403, 'nothing'],
      ['the viewer search without a session', (u) => `${u.base}/api/viewer?name=markerviewer`, 403, 'nothing'],
      ['the chat overlay without the key', (u) => `${u.base}/overlay/chat`, 403, 'nothing'],
      ['the chat overlay with a wrong key', (u) => `${u.base}/overlay/chat?key=${wrong}`, 403, 'nothing'],
      ['the control token as the overlay key', (u) => `${u.base}/overlay/chat?key=${u.token}`, 403, 'nothing'],
      ['the overlay list with a wrong key', (u) => `${u.base}/overlay/?key=wrong`, 403, 'nothing'],
      ['the printed address under another Host',
        (u) => u.dashboardUrl.replace('127.0.0.1', REBIND_HOST), 421, 'nothing'],
      ['the chat overlay under another Host',
        (u) => `http://${REBIND_HOST}:${u.port}/overlay/chat?key=${u.key}`, 421, 'nothing'],
    ];
    for (const [what, address, status, shows] of cases) {
      it(what, async () => {
        // A context of its own: no session from the signed-in page or from another case.
        const context = await browser.createBrowserContext();
        const page = await context.newPage();
        try {
          const res = await page.goto(address(stack.urls), { waitUntil: 'domcontentloaded' });
          assert.equal(res.status(), status);
          if (shows === 'chat') await waitForText(page, '#chat li', marker, 5000);
          if (shows === 'signed out') {
            const panel = await waitSignedOut(page);
            assert.equal(panel.roomHidden, true);
            assert.equal(new URL(page.url()).search, '', 'the token stayed in the address');
          }
          const body = await page.evaluate(() => document.documentElement.innerText);
          if (shows === 'chat') assert.ok(body.includes(marker));
          else assert.doesNotMatch(body, /marker|alice|liveviewer/i, `data on a refused page: ${body.slice(0, 200)}`);
        } finally {
          await context.close();
        }
      });
    }
  });
});

// A state file that did not load, and a hand edit kept aside while the bot runs, stand at the top
// of the Status panel for the whole run, however much chat comes after them.
describe('standing warnings on the dashboard', () => {
  let stack;
  let browser;

  before(async () => {
    stack = await Stack.start({});
    require('node:fs').writeFileSync(require('node:path').join(stack.dir, 'points.txt'), '{"bob": 5,}');
    await stack.startBot();
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (stack) await stack.stop();
  });

  it('shows why a file could not be read, and an edit kept aside, above the chat that scrolls', async () => {
    const dash = await openDashboard(browser, stack);
    await waitForText(dash, '#st-warnings li', 'points.txt could not be read: line 1, column 11', 5000);
    assert.equal(await dash.$eval('#st-warnings', (n) => n.hidden), false);

    await stack.sim.gift('Bob', 'LEMON');
    await eventually(async () => stack.read('points.txt').includes('"bob": 10'), 'the first save');
    const fs = require('node:fs');
    const path = require('node:path');
    fs.writeFileSync(path.join(stack.dir, 'points.hand'), '{"quenwick": 100, "bob": 5000}');
    fs.renameSync(path.join(stack.dir, 'points.hand'), path.join(stack.dir, 'points.txt'));
    await stack.sim.gift('Bob', 'LEMON');
    await waitForText(dash, '#st-warnings li', 'points.txt was changed by another program while the bot ran: kept as points.txt.edited-', 5000);
    for (let i = 0; i < 60; i++) await stack.sim.chat('Viewer', `line ${i}`);
    await waitForText(dash, '#chat li.chat', 'line 59', 5000);
    const shown = await texts(dash, '#st-warnings li');
    assert.equal(shown.length, 2);
    assert.match(shown[0], /^points\.txt could not be read: line 1, column 11: /);
    assert.match(shown[1], /; saving the bot's table$/);
    assert.ok(await dash.$eval('#st-warnings', (n) => n.getBoundingClientRect().height > 0));
  });
});
