// A command's settings and the timers, edited on the dashboard through the operator's own chat
// handlers: the chat's answers follow the level and cooldown set there, and a timer added there is
// listed, turned off and saved in timers.txt.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { stackAndBrowserAround, screenshot, eventually } = require('./lib/harness');
const { openDashboard, waitForText, pageAction, answerConfirm } = require('./lib/pages');

// Types into a field of the page, replacing what it held.
async function fill(page, selector, text) {
  await page.$eval(selector, (n) => { n.value = ''; });
  await page.type(selector, text);
}

function savedTimers(stack) {
  try { return JSON.parse(stack.read('timers.txt')).timers; } catch (_) { return null; }
}

describe('command settings and timers on the dashboard', () => {
  let stack;
  let browser;
  stackAndBrowserAround((s, b) => {
    stack = s;
    browser = b;
  });

  it('sets a command\'s level and cooldown on the page and the chat answers by them', async () => {
    const dash = await openDashboard(browser, stack, { width: 1280, height: 900 });
    // Added on the page: a chat line adding a command also holds its name, and that answer would
    // start the cooldown.
    for (const [name, text] of [['!rules', 'Be kind'], ['!marker', 'end of the check']]) {
      const added = await pageAction(dash, async () => {
        await fill(dash, '#command-name', name);
        await fill(dash, '#command-text', text);
        await dash.click('#command-save');
      });
      assert.equal(added.bad, false, added.text);
    }
    await waitForText(dash, '#commands td.cname', '!rules', 5000);

    await dash.$$eval('#commands tr', (rows) => [...rows.find((r) => r.dataset.name === '!rules')
      .querySelectorAll('button')].find((b) => b.textContent === 'Settings').click());
    await dash.waitForSelector('#commands tr.csettings-row form', { timeout: 5000 });
    await dash.select('#commands tr.csettings-row .clevel', 'moderator');
    await fill(dash, '#commands tr.csettings-row .ccooldown', '600');
    await fill(dash, '#commands tr.csettings-row .calias', '!r');
    const set = await pageAction(dash, () => dash.click('#commands tr.csettings-row button[type=submit]'));
    assert.equal(set.bad, false, set.text);
    assert.match(set.text, /level moderator, cooldown 600 s/);
    await waitForText(dash, '#commands .csettings', 'moderator · cooldown 600 s · also !r', 5000);

    await stack.sim.clearPosts();
    const say = (sender, text, roomRole) =>
      eventually(async () => (await stack.sim.control('POST', '/_control/chat', { sender, text, roomRole })).delivered > 0,
        `a subscribed bot to take: ${text}`);
    await say('Viewer', '!rules', 'Member'); // below the level: no answer
    await say('Mod', '!rules', 'Moderator'); // answered
    await say('Mod', '!r', 'Moderator'); // the alias, within the cooldown: no answer
    await say('Viewer', '!marker', 'Member');
    await stack.sim.waitForPost(/end of the check$/);
    const posts = await stack.sim.posts();
    assert.deepEqual(posts.filter((p) => p.includes('Be kind')), ['@Mod Be kind'], posts.join('\n'));

    assert.deepEqual(dash.trouble, []);
    await dash.close();
  });

  it('adds a timer on the page, lists it, turns it off and keeps it in timers.txt', async () => {
    const dash = await openDashboard(browser, stack, { width: 1280, height: 900 });
    const added = await pageAction(dash, async () => {
      await fill(dash, '#timer-name', 'Socials');
      await fill(dash, '#timer-minutes', '15');
      await fill(dash, '#timer-lines', '4');
      await fill(dash, '#timer-text', 'Follow on <b>twitter</b>');
      await dash.click('#timer-add');
    });
    assert.equal(added.bad, false, added.text);
    await waitForText(dash, '#timers .tfacts', 'every 15 min, after 4 lines · on', 5000);
    assert.deepEqual(await dash.$$eval('#timers .ttexts li', (n) => n.map((x) => x.textContent)),
      ['Follow on <b>twitter</b>']);
    assert.equal(await dash.$$eval('#timers b', (n) => n.length), 0, 'the text stays text');
    await eventually(() => {
      const timers = savedTimers(stack);
      return timers && timers.length === 1 && timers[0].name === 'socials' && timers[0].minutes === 15 &&
        timers[0].minLines === 4 && timers[0].on === true;
    }, 'timers.txt to hold the timer');

    const off = await pageAction(dash, () => dash.$$eval('#timers li.timer button', (b) => b[0].click()));
    assert.equal(off.bad, false, off.text);
    await waitForText(dash, '#timers .tfacts', 'after 4 lines · off', 5000);
    await eventually(() => (savedTimers(stack) || [])[0]?.on === false, 'timers.txt to hold it turned off');

    // A picture of the panel with a command's settings open and the timer.
    await dash.$$eval('#commands tr', (rows) => [...rows.find((r) => r.dataset.name === '!rules')
      .querySelectorAll('button')].find((b) => b.textContent === 'Settings').click());
    await dash.waitForSelector('#commands tr.csettings-row form', { timeout: 5000 });
    await dash.setViewport({ width: 1280, height: 1400 });
    const panel = await dash.$('#commands-panel');
    await screenshot(dash, 'dashboard-settings.png', { clip: await panel.boundingBox() });

    await dash.$$eval('#timers li.timer button', (b) => b[1].click());
    await answerConfirm(dash, true);
    await eventually(() => (savedTimers(stack) || ['left']).length === 0, 'timers.txt to be empty');
    await waitForText(dash, '#timers li', 'No timers yet', 5000);
    assert.deepEqual(dash.trouble, []);
    await dash.close();
  });
});
