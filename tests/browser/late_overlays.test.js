// Overlays opened in the middle of a stream, as OBS opens its browser sources whenever it likes:
// each view, opened after each kind of event the room has seen, still shows what comes after.
'use strict';

const { describe, it, before, after } = require('node:test');
const { Stack, launchBrowser } = require('./lib/harness');
const { openOverlay, waitForText } = require('./lib/pages');
const { element, push } = require('./lib/frames');

// The event that comes before the overlays open, by kind, and the console line that shows the bot
// has taken it.
const BEFORE = {
  gift: [(stack, name) => stack.sim.gift(name, 'LEMON'), (name) => name],
  follow: [(stack, name) => push(stack.sim, element.follow(name)), (name) => `${name} followed`],
  subscription: [(stack, name) => push(stack.sim, element.subscription(name, 3)), (name) => `${name} subscribed`],
  host: [(stack, name) => push(stack.sim, element.host(name, 12)), (name) => `${name} is hosting`],
  chat: [(stack, name) => push(stack.sim, element.message(name, 'a line before the overlays')), (name) => name],
  deleted: [async (stack, name) => {
    const line = await push(stack.sim, element.message(name, 'a line deleted before the overlays'));
    await push(stack.sim, element.deletion([line.id]));
  }, () => 'a moderator deleted a message'],
  ban: [async (stack, name) => {
    await push(stack.sim, element.message(name, 'a line of a viewer banned before the overlays'));
    await push(stack.sim, element.ban(name));
  }, (name) => `${name} was banned`],
};
const VIEWS = [['alerts', ''], ['chat', ''], ['top', '&count=50'], ['event', '']];
const LATER_MS = 10000;

describe('overlays opened after the stream has begun', () => {
  let stack;
  let browser;
  // With [events] the console names each channel event, which tells when the bot has taken it.
  before(async () => {
    stack = await Stack.start({ 'events.speakEvents': 'false' });
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (stack) await stack.stop();
  });

  Object.entries(BEFORE).forEach(([kind, [before, taken]], round) => {
    it(`shows on every view what comes after a ${kind} seen before it opened`, async () => {
      const early = `Early${kind}`;
      await before(stack, early);
      await stack.bot.waitForLine(new RegExp(taken(early)));

      // One page at a time, each view the first to open in some round: the first page opens with
      // nothing else watching the room.
      const pages = {};
      for (let i = 0; i < VIEWS.length; i++) {
        const [view, query] = VIEWS[(round + i) % VIEWS.length];
        pages[view] = await openOverlay(browser, stack, view, query);
      }
      try {
        const late = `Late${kind}`;
        await stack.sim.gift(late, 'ICE_CREAM');
        await stack.sim.chat(late, `a line after the ${kind}`);
        await stack.sim.chat('op', '!giveaway start 0');
        await Promise.all([
          waitForText(pages.alerts, '.alert .name', late, LATER_MS),
          waitForText(pages.chat, '.chat-line .text', `a line after the ${kind}`, LATER_MS),
          waitForText(pages.top, '.top .who', late.toLowerCase(), LATER_MS),
          waitForText(pages.event, '.event-line', 'Giveaway running', LATER_MS),
        ].map((wait, i) => wait.catch((e) => {
          throw new Error(`the ${VIEWS[i][0]} overlay opened after a ${kind} missed what came later: ${e.message}`);
        })));
      } finally {
        // The next round's event view must see a giveaway start, not one still running.
        await stack.sim.chat('op', '!giveaway cancel');
        await stack.sim.waitForPost(/The giveaway has been cancelled!/);
        await stack.sim.clearPosts();
        for (const page of Object.values(pages)) await page.close();
      }
    });
  });
});
