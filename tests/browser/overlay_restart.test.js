// An overlay left open in OBS while the streamer stops and starts the bot again.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { stackAndBrowserAround } = require('./lib/harness');
const { onChange, openOverlay, waitOnline, waitForText, texts } = require('./lib/pages');

// Records every alert and chat line the page ever adds, so a repeat shows even after it is gone.
function recordShown() {
  window.shown = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType === 1 && (node.matches('.alert') || node.matches('.chat-line.enter'))) {
          window.shown.push(node.textContent);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

describe('an overlay while the bot restarts', () => {
  let stack;
  let browser;
  stackAndBrowserAround((s, b) => {
    stack = s;
    browser = b;
  });

  it('stays transparent while the bot is away, shows the next gift without a reload, and no event twice', async () => {
    const first = stack.urls;
    const pages = {};
    for (const [view, query] of [['alerts', ''], ['chat', '&lines=5']]) {
      pages[view] = await openOverlay(browser, stack, view, query);
      await pages[view].evaluate(recordShown);
      await pages[view].evaluate(() => { window.sameDocument = true; });
    }

    await stack.sim.gift('FirstGiver', 'LEMON');
    await stack.sim.chat('FirstGiver', 'line before the restart');
    await waitForText(pages.alerts, '.alert', 'FirstGiver', 5000);
    await waitForText(pages.chat, '.chat-line', 'line before the restart', 5000);

    await stack.bot.stop();
    for (const page of Object.values(pages)) {
      await page.waitForFunction(() => document.body.classList.contains('offline'), onChange(15000));
      assert.equal(await page.$eval('#root', (r) => getComputedStyle(r).visibility), 'hidden');
    }

    const second = await stack.startBot();
    assert.equal(second.overlaysUrl, first.overlaysUrl, 'the overlay address changed between runs');
    for (const page of Object.values(pages)) {
      await waitOnline(page, 30000);
      assert.equal(await page.evaluate(() => window.sameDocument), true, 'the overlay was reloaded');
    }

    await stack.sim.gift('SecondGiver', 'ICE_CREAM');
    await stack.sim.chat('SecondGiver', 'line after the restart');
    await waitForText(pages.chat, '.chat-line', 'line after the restart', 5000);
    // Alerts queue in order, so a replayed alert would come before this last one.
    await stack.sim.gift('ThirdGiver', 'DIAMOND');
    await waitForText(pages.alerts, '.alert', 'ThirdGiver', 30000);

    const alerts = await pages.alerts.evaluate(() => window.shown);
    assert.deepEqual(alerts.map((a) => a.split(' ')[0]), ['FirstGiver', 'SecondGiver', 'ThirdGiver'],
      `alerts shown: ${JSON.stringify(alerts)}`);
    const chatShown = await pages.chat.evaluate(() => window.shown);
    const after = chatShown.filter((l) => l.includes('line after the restart'));
    assert.equal(after.length, 1, `chat lines shown: ${JSON.stringify(chatShown)}`);
    const onScreen = await texts(pages.chat, '.chat-line');
    assert.equal(new Set(onScreen).size, onScreen.length, `a line twice on screen: ${JSON.stringify(onScreen)}`);
  });
});
