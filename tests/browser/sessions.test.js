// The dashboard's sign-in: a session per tab in sessionStorage, never a cookie; what another page
// on this host can learn of it; signing out everywhere; a tab left open across a restart.
'use strict';

const http = require('node:http');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { screenshot, stackAndBrowserAround } = require('./lib/harness');
const { onChange, openDashboard, sessionOf, waitSignedOut, answerConfirm } = require('./lib/pages');

// The state with a session: the bot's status code, as any program on the machine could ask it.
async function stateStatus(stack, headers = {}) {
  const res = await fetch(`${stack.urls.base}/api/state`, { headers });
  await res.arrayBuffer();
  return res.status;
}

// A page on another port of 127.0.0.1 (any local program could serve one), which records every
// request it gets and whatever its own script can find out about the bot's session.
async function otherPortServer(botBase) {
  const received = [];
  const page = `<!doctype html><meta charset="utf-8"><title>other</title><script>
(async () => {
  const found = { sessionStorage: {}, localStorage: {}, cookie: document.cookie, api: [] };
  for (const [store, into] of [[sessionStorage, found.sessionStorage], [localStorage, found.localStorage]]) {
    for (let i = 0; i < store.length; i++) into[store.key(i)] = store.getItem(store.key(i));
  }
  for (const [path, options] of [
    ['/api/state', { credentials: 'include' }],
    ['/api/state', { credentials: 'include', mode: 'no-cors' }],
    ['/api/viewer?name=alice', { credentials: 'include' }],
  ]) {
    try {
      const res = await fetch(${JSON.stringify(botBase)} + path, options);
      found.api.push({ path, status: res.status, type: res.type, body: await res.text() });
    } catch (e) {
      found.api.push({ path, error: String(e) });
    }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(found) });
  document.title = 'reported';
})();
</script>`;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === '/') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(page);
      } else {
        res.writeHead(204);
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, received, url: `http://127.0.0.1:${server.address().port}/` };
}

describe('dashboard sessions', () => {
  let stack;
  let browser;
  stackAndBrowserAround((s, b) => {
    stack = s;
    browser = b;
  });

  it('signs in with the printed address into sessionStorage: no cookie, no token left in the address', async () => {
    const page = await openDashboard(browser, stack);
    try {
      const session = await sessionOf(page);
      assert.match(session || '', /\S{16,}/, 'no session in sessionStorage');
      assert.notEqual(session, stack.urls.token);
      assert.deepEqual(await page.cookies(), []);
      assert.equal(await page.evaluate(() => document.cookie), '');
      assert.equal(await stateStatus(stack, { 'X-Streamkeeper-Session': session }), 200);
      // A reload of the tab keeps its session.
      await page.reload({ waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => document.getElementById('link-state').textContent === 'live', onChange(15000));
      assert.equal(await sessionOf(page), session);
    } finally {
      await page.close();
    }
  });

  it('gives a page on another port of 127.0.0.1 no cookie and no session, and what it gets opens nothing', async () => {
    const page = await openDashboard(browser, stack);
    const other = await otherPortServer(stack.urls.base);
    try {
      const session = await sessionOf(page);
      // The streamer goes on, in the same tab, to a page another local program serves.
      await page.goto(other.url, { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => document.title === 'reported', { timeout: 15000 });

      const everything = JSON.stringify(other.received);
      assert.ok(other.received.every((r) => r.headers.cookie === undefined), `a cookie reached it: ${everything}`);
      assert.ok(!everything.includes(session), 'the session reached the other page');
      assert.ok(!everything.includes(stack.urls.token), 'the token reached the other page');
      const report = JSON.parse(other.received.find((r) => r.url === '/report').body);
      assert.deepEqual(report.sessionStorage, {});
      assert.equal(report.cookie, '');
      for (const call of report.api) assert.equal(call.body || '', '', `the other page read ${JSON.stringify(call)}`);

      // Replayed at the bot, whatever it got is refused; the real session, for contrast, is not.
      const found = [...Object.values(report.sessionStorage), ...Object.values(report.localStorage)];
      for (const r of other.received) {
        const headers = {};
        if (r.headers.cookie) headers.Cookie = r.headers.cookie;
        if (r.headers['x-streamkeeper-session']) headers['X-Streamkeeper-Session'] = r.headers['x-streamkeeper-session'];
        assert.equal(await stateStatus(stack, headers), 403, `replay of ${r.method} ${r.url}`);
      }
      for (const value of found) assert.equal(await stateStatus(stack, { 'X-Streamkeeper-Session': value }), 403);
      assert.equal(await stateStatus(stack, { 'X-Streamkeeper-Session': session }), 200);

      // Back in the dashboard, the tab's own session still serves it.
      await page.goBack({ waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => document.getElementById('link-state').textContent === 'live', onChange(15000));
      assert.equal(await sessionOf(page), session);
    } finally {
      other.server.close();
      await page.close();
    }
  });

  it('signs out every open dashboard with one button, and the printed address signs in again', async () => {
    const first = await openDashboard(browser, stack);
    const second = await openDashboard(browser, stack);
    try {
      const sessions = [await sessionOf(first), await sessionOf(second)];
      assert.notEqual(sessions[0], sessions[1], 'two sign-ins gave one session');
      await first.click('#sign-out');
      assert.match(await answerConfirm(first, true), /^Sign out every open dashboard\?/);
      for (const page of [first, second]) {
        const panel = await waitSignedOut(page);
        assert.deepEqual(panel.green, []);
        assert.equal(panel.session, null);
        assert.equal(panel.link, 'signed out');
      }
      for (const session of sessions) {
        assert.equal(await stateStatus(stack, { 'X-Streamkeeper-Session': session }), 403);
      }
      await second.goto(stack.urls.dashboardUrl, { waitUntil: 'domcontentloaded' });
      await second.waitForFunction(() => document.getElementById('link-state').textContent === 'live', onChange(15000));
    } finally {
      await first.close();
      await second.close();
    }
  });

  it('says plainly that a tab left open across a restart of the bot is signed out, and how to sign in', async () => {
    const page = await openDashboard(browser, stack);
    await page.waitForFunction(() => document.getElementById('st-chat').textContent === 'connected', onChange(15000));
    const port = stack.urls.port;
    await stack.startBot();
    const panel = await waitSignedOut(page, 30000);
    assert.equal(panel.roomHidden, true);
    assert.deepEqual(panel.green, [], 'a green state stayed up');
    assert.equal(panel.link, 'signed out');
    assert.match(panel.text, /^Signed out/);
    assert.match(panel.text, /restarted/);
    assert.ok(panel.text.includes(`http://127.0.0.1:${port}/?token=…`), panel.text);
    await screenshot(page, 'dashboard-signed-out.png');

    // The new run's address signs the same tab in again.
    await page.goto(stack.urls.dashboardUrl, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('link-state').textContent === 'live', onChange(15000));
    await page.close();
  });
});
