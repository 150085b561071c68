// The channel's events on the control room's pages: follows, subscriptions and hosts as alerts
// (one at a time, a flood summarised, each kind switchable per address), deleted lines and a
// banned viewer's lines leaving the chat overlay and marked on the dashboard, the events in the
// dashboard's chat, and a reload that brings back nothing gone and replays no alert.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { stackAndBrowserAround, screenshot, eventually } = require('./lib/harness');
const { onChange, openDashboard, openOverlay, waitOnline, waitForText, texts } = require('./lib/pages');
const { element, push, newId } = require('./lib/frames');

// Records every alert the page adds: its text, kind, whether it is a summary, and when it came and
// went; `most` is the largest number of alerts on the page at once.
function recordAlerts() {
  window.alerts = [];
  window.most = 0;
  const root = document.getElementById('root');
  new MutationObserver((changes) => {
    const now = performance.now();
    for (const change of changes) {
      for (const n of change.addedNodes) {
        if (n.nodeType !== 1 || !n.matches('.alert')) continue;
        const kind = ['gift', 'follow', 'subscription', 'host'].find((k) => n.classList.contains(k));
        window.alerts.push({ node: n, text: n.textContent, kind, summary: n.classList.contains('summary'), added: now, removed: null });
      }
      for (const n of change.removedNodes) {
        const a = window.alerts.find((x) => x.node === n);
        if (a) a.removed = now;
      }
    }
    window.most = Math.max(window.most, root.querySelectorAll('.alert').length);
  }).observe(root, { childList: true });
}
const recorded = (page) => page.evaluate(() => ({
  alerts: window.alerts.map(({ node, ...rest }) => rest),
  most: window.most,
}));
// Waits until the page has shown `count` alerts and taken the last one away.
function drained(page, count, timeout) {
  return eventually(async () => {
    const r = await recorded(page);
    return r.alerts.length >= count && r.alerts.every((a) => a.removed !== null) && r;
  }, `${count} alerts shown and gone`, timeout);
}

async function alertsPage(browser, stack, query, viewport) {
  const page = await openOverlay(browser, stack, 'alerts', query, viewport);
  await page.evaluate(recordAlerts);
  return page;
}

// For the pictures: the overlay over a dark scene, as on stream.
async function onDarkScene(page) {
  await page.evaluate(() => { document.documentElement.style.background = 'linear-gradient(135deg, #1b2a3a, #3a2440)'; });
}

describe('channel events on the control room pages', () => {
  let stack;
  let browser;
  stackAndBrowserAround((s, b) => {
    stack = s;
    browser = b;
  });

  it('takes a deleted line off the chat overlay and marks it on the dashboard within a second', async () => {
    const dash = await openDashboard(browser, stack);
    const chat = await openOverlay(browser, stack, 'chat', '&lines=8');
    const kept = element.message('Keeper', 'this line stays');
    const doomed = element.message('Spammer', 'buy followers at spam.example');
    await push(stack.sim, kept);
    await push(stack.sim, doomed);
    await waitForText(chat, '.chat-line .text', 'buy followers', 5000);
    await waitForText(dash, '#chat li.chat .text', 'buy followers', 5000);

    const started = Date.now();
    await push(stack.sim, element.deletion([doomed.id, newId()]));
    await Promise.all([
      chat.waitForFunction(() => ![...document.querySelectorAll('.chat-line')].some((l) => l.textContent.includes('buy followers')),
        onChange(1000)),
      dash.waitForFunction(() => [...document.querySelectorAll('#chat li.deleted')].some((l) => l.textContent.includes('buy followers')),
        onChange(1000)),
    ]);
    const took = Date.now() - started;
    assert.ok(took < 1000, `the deletion took ${took} ms`);
    assert.ok((await texts(chat, '.chat-line .text')).includes('this line stays'));
    const keptLine = await dash.$$eval('#chat li', (lis) => lis.filter((l) => l.textContent.includes('this line stays')).map((l) => l.className));
    assert.deepEqual(keptLine, ['chat']);
    assert.deepEqual(dash.trouble, []);
    assert.deepEqual(chat.trouble, []);
    await Promise.all([dash.close(), chat.close()]);
  });

  it('takes a banned viewer\'s lines off the chat overlay, by account name, and shows the events as their own kinds on the dashboard', async () => {
    // Wide as a window of the streamer's; narrowed to a dock for the second picture below.
    const dash = await openDashboard(browser, stack, { width: 1280, height: 720 });
    const chat = await openOverlay(browser, stack, 'chat', '&lines=8');
    await push(stack.sim, element.message('Regular', 'good evening, chat'));
    await stack.sim.gift('Regular', 'ICE_CREAM');
    const troll = { username: 'troll_account' };
    await push(stack.sim, element.message('Troll', 'first rude line', newId(), troll));
    // The same display name on another account stays.
    await push(stack.sim, element.message('Troll', 'an innocent namesake', newId(), { username: 'other_troll' }));
    await push(stack.sim, element.message('Troll', 'second rude line', newId(), troll));
    await waitForText(chat, '.chat-line .text', 'second rude line', 5000);
    await push(stack.sim, element.ban('Troll', troll));
    await chat.waitForFunction(() => ![...document.querySelectorAll('.chat-line')].some((l) => l.textContent.includes('rude line')),
      onChange(1000));
    assert.ok((await texts(chat, '.chat-line .text')).includes('an innocent namesake'));

    await push(stack.sim, element.follow('NewFan'));
    await push(stack.sim, element.subscription('LongSub', 12));
    await push(stack.sim, element.host('Raider', 150));
    await push(stack.sim, element.moderator('Helper', true));
    await push(stack.sim, element.chatMode('FOLLOWONLY'));
    await waitForText(dash, '#st-mode', 'FOLLOWONLY', 5000);
    const kinds = await dash.$$eval('#chat li', (lis) => lis.map((l) => ({
      kind: l.className, tag: (l.querySelector('.tag') || {}).textContent, text: l.textContent,
    })));
    const find = (kind) => kinds.filter((k) => k.kind.split(' ')[0] === kind).map((k) => `${k.tag}|${k.text}`);
    assert.deepEqual(find('ban'), ['BAN|BANTrollwas banned']);
    assert.ok(find('follow').includes('FOLLOW|FOLLOWNewFanfollowed'), JSON.stringify(kinds));
    assert.ok(find('subscription').includes('SUB|SUBLongSubsubscribed for 12 months'), JSON.stringify(kinds));
    assert.ok(find('host').includes('HOST|HOSTRaideris hosting with 150 viewers'), JSON.stringify(kinds));
    assert.deepEqual(find('moderator'), ['MOD|MODHelperis now a moderator']);
    assert.deepEqual(find('chatMode'), ['MODE|MODEChat mode: FOLLOWONLY']);
    const rude = kinds.filter((k) => k.text.includes('rude line'));
    assert.equal(rude.length, 2);
    for (const k of rude) assert.match(k.kind, /\bdeleted\b/);
    assert.deepEqual(await texts(chat, '.chat-line.follow, .chat-line.ban, .chat-line.chatMode'), [],
      'the channel\'s events stay off the chat overlay');
    // The picture: the dashboard with the deleted lines and the events, wide and as a dock.
    await screenshot(dash, 'dashboard-events-1280.png');
    await dash.setViewport({ width: 420, height: 900 });
    await dash.evaluate(() => { document.getElementById('chat').scrollTop = 1e9; });
    await screenshot(dash, 'dashboard-events-420.png');
    assert.deepEqual(dash.trouble, []);
    await Promise.all([dash.close(), chat.close()]);
  });

  it('shows a follow, a subscription and a host on the alerts overlay one after another, never two at once', async () => {
    const page = await alertsPage(browser, stack, '&seconds=1');
    const follow = element.follow('FirstFan');
    await push(stack.sim, follow);
    await push(stack.sim, element.subscription('LoyalSub', 3));
    await push(stack.sim, element.host('BigHost', 25));
    // The service sending the follow again (as after a reconnection) alerts nothing more.
    await push(stack.sim, follow);
    const r = await drained(page, 3, 15000);
    await new Promise((res) => setTimeout(res, 1500));
    const { alerts, most } = await recorded(page);
    assert.deepEqual(alerts.map((a) => a.text), [
      'FirstFan followed', 'LoyalSub subscribed for 3 months', 'BigHost is hosting with 25 viewers',
    ]);
    assert.equal(most, 1, 'two alerts on the page at once');
    for (let i = 0; i < r.alerts.length; i++) {
      const a = r.alerts[i];
      const shown = a.removed - a.added;
      assert.ok(shown >= 1000 && shown < 4000, `${a.text} shown ${shown} ms with seconds=1`);
      if (i > 0) assert.ok(a.added >= r.alerts[i - 1].removed, `${a.text} came before the one before it went`);
    }
    assert.deepEqual(page.trouble, []);
    await page.close();
  });

  it('folds a flood of follows into a summary, losing none', async () => {
    const page = await alertsPage(browser, stack, '&seconds=1');
    const started = Date.now();
    for (let i = 0; i < 40; i++) await push(stack.sim, element.follow(`Flood${i}`));
    const r = await eventually(async () => {
      const now = await recorded(page);
      const counted = now.alerts.reduce((n, a) => n + (a.summary ? Number(a.text.match(/^(\d+) new followers$/)[1]) : 1), 0);
      return counted >= 40 && now.alerts.every((a) => a.removed !== null) && now;
    }, 'the 40 follows shown or counted', 20000);
    const took = Date.now() - started;
    const summaries = r.alerts.filter((a) => a.summary);
    assert.ok(summaries.length >= 1, `no summary: ${JSON.stringify(r.alerts.map((a) => a.text))}`);
    assert.ok(r.alerts.length <= 8, `${r.alerts.length} alerts for one flood: ${JSON.stringify(r.alerts.map((a) => a.text))}`);
    const counted = r.alerts.reduce((n, a) => n + (a.summary ? Number(a.text.match(/^(\d+)/)[1]) : 1), 0);
    assert.equal(counted, 40, `follows shown or counted: ${JSON.stringify(r.alerts.map((a) => a.text))}`);
    assert.ok(took < 15000, `the flood took ${took} ms to show`);
    assert.equal(r.most, 1);
    await page.close();
  });

  it('leaves out each kind switched off at its address; a value it does not know keeps the default', async () => {
    const pages = {
      followsOnly: await alertsPage(browser, stack, '&gifts=0&subs=0&hosts=0&seconds=1'),
      subsOnly: await alertsPage(browser, stack, '&gifts=0&follows=0&hosts=0&seconds=1'),
      // "yes" and "off" are not switch values: gifts and follows stay on, the duration its default.
      unknown: await alertsPage(browser, stack, '&gifts=yes&follows=off&subs=0&hosts=0&seconds=abc'),
    };
    await stack.sim.gift('Giver', 'LEMON');
    await push(stack.sim, element.host('Hoster', 4));
    await push(stack.sim, element.subscription('Subber', 1));
    await push(stack.sim, element.follow('Follower'));
    await waitForText(pages.followsOnly, '.alert', 'Follower followed', 10000);
    await waitForText(pages.subsOnly, '.alert', 'Subber subscribed for 1 month', 10000);
    await waitForText(pages.unknown, '.alert', 'Giver sent a LEMON', 10000);
    // Anything queued behind them would show within a few alerts' time.
    await new Promise((res) => setTimeout(res, 3000));
    assert.deepEqual((await recorded(pages.followsOnly)).alerts.map((a) => a.text), ['Follower followed']);
    assert.deepEqual((await recorded(pages.subsOnly)).alerts.map((a) => a.text), ['Subber subscribed for 1 month']);
    const unknown = (await recorded(pages.unknown)).alerts;
    assert.equal(unknown.length, 1, 'the default duration is 5 s: the follow still waits');
    assert.equal(unknown[0].removed, null, 'the gift went within 3 s with an unknown seconds value');
    for (const page of Object.values(pages)) await page.close();
  });

  it('shows markup in a name as text, on the alerts overlay and the dashboard', async () => {
    const dash = await openDashboard(browser, stack);
    const page = await alertsPage(browser, stack, '&seconds=1');
    const name = '<img src=x onerror=alert(1)><b>Bold</b>';
    await push(stack.sim, element.follow(name));
    await push(stack.sim, element.subscription(name, 2));
    await waitForText(page, '.alert .name', name, 5000);
    await waitForText(dash, '#chat li.subscription .name', name, 5000);
    await drained(page, 2, 10000);
    assert.deepEqual((await recorded(page)).alerts.map((a) => a.text), [`${name} followed`, `${name} subscribed for 2 months`]);
    for (const p of [page, dash]) {
      assert.equal(await p.$$eval('#root img, #root b, #chat img, #chat b', (n) => n.length), 0);
      assert.deepEqual(p.trouble, []);
      assert.deepEqual(p.requests.filter((u) => /\/x$/.test(u)), []);
    }
    await Promise.all([dash.close(), page.close()]);
  });

  it('brings no deleted line back and replays no alert when the pages reload', async () => {
    const dash = await openDashboard(browser, stack);
    const chat = await openOverlay(browser, stack, 'chat', '&lines=20');
    const alerts = await alertsPage(browser, stack, '&seconds=1');
    const gone = element.message('Spammer', 'deleted before the reload');
    await push(stack.sim, gone);
    await push(stack.sim, element.message('Keeper', 'kept across the reload'));
    await push(stack.sim, element.follow('BeforeReload'));
    await waitForText(chat, '.chat-line .text', 'kept across the reload', 5000);
    await waitForText(alerts, '.alert', 'BeforeReload followed', 5000);
    await push(stack.sim, element.deletion([gone.id]));
    await chat.waitForFunction(() => !document.body.textContent.includes('deleted before the reload'), onChange(1000));

    for (const page of [dash, chat, alerts]) await page.reload({ waitUntil: 'domcontentloaded' });
    await Promise.all([waitOnline(chat), waitOnline(alerts)]);
    // A snapshot that replayed an alert would have put it up by now.
    assert.equal((await alerts.$$('.alert')).length, 0, 'the reloaded page shows an old alert');
    await dash.waitForFunction(() => document.querySelectorAll('#chat li').length > 0, onChange(10000));
    await alerts.evaluate(recordAlerts);
    const chatTexts = await texts(chat, '.chat-line .text');
    assert.ok(chatTexts.includes('kept across the reload'), JSON.stringify(chatTexts));
    assert.ok(!chatTexts.some((t) => t.includes('deleted before the reload')), JSON.stringify(chatTexts));
    const marked = await dash.$$eval('#chat li', (lis) => lis.filter((l) => l.textContent.includes('deleted before the reload'))
      .map((l) => l.classList.contains('deleted')));
    assert.deepEqual(marked, [true]);

    // The next follow is the first alert the reloaded page shows.
    await push(stack.sim, element.follow('AfterReload'));
    await waitForText(alerts, '.alert', 'AfterReload followed', 5000);
    assert.deepEqual((await recorded(alerts)).alerts.map((a) => a.text), ['AfterReload followed']);
    await Promise.all([dash.close(), chat.close(), alerts.close()]);
  });

  it('draws a follow and a subscription on the alerts overlay, wide and narrow', async () => {
    for (const [width, height] of [[1280, 720], [420, 320]]) {
      const follows = await alertsPage(browser, stack, '&gifts=0&subs=0&hosts=0&seconds=20', { width, height });
      const subs = await alertsPage(browser, stack, '&gifts=0&follows=0&hosts=0&seconds=20', { width, height });
      await push(stack.sim, element.follow(`Aurora${width}`));
      await push(stack.sim, element.subscription(`NightOwl${width}`, 6));
      for (const [page, name] of [[follows, 'follow'], [subs, 'subscription']]) {
        await page.waitForSelector('.alert.show', { timeout: 5000 });
        // The fade-in ends before the picture.
        await new Promise((res) => setTimeout(res, 500));
        const box = await page.$eval('.alert', (a) => {
          const r = a.getBoundingClientRect();
          return { left: r.left, right: r.right, width: innerWidth };
        });
        assert.ok(box.left >= 0 && box.right <= box.width, `the ${name} alert overflows ${width} px: ${JSON.stringify(box)}`);
        await onDarkScene(page);
        await screenshot(page, `alerts-${name}-${width}.png`);
      }
      await Promise.all([follows.close(), subs.close()]);
    }
  });
});
