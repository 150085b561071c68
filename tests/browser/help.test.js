// The dashboard's help panel: every chat command of web/commands.json, found by its name, shown
// as text, opened and closed from the top bar.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { screenshot, stackAndBrowserAround } = require('./lib/harness');
const { onChange, openDashboard, texts } = require('./lib/pages');

const reference = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'commands.json'), 'utf8'));
const syntaxes = reference.areas.flatMap((a) => a.commands.map((c) => c.syntax));

async function openHelp(page) {
  await page.click('#help-toggle');
  await page.waitForFunction(() => document.querySelectorAll('#help-body .help-cmd').length > 0, onChange(10000));
}

// The syntaxes of the commands the filter leaves visible.
function shownSyntaxes(page) {
  return page.$$eval('#help-body .help-cmd:not([hidden]) .help-head code.help-syntax:first-child',
    (nodes) => nodes.filter((n) => n.offsetParent !== null).map((n) => n.textContent));
}

describe('help panel', () => {
  let stack;
  let browser;
  stackAndBrowserAround((s, b) => {
    stack = s;
    browser = b;
  });

  it('lists every command of the reference, with who may use it and its answers, as text', async () => {
    const page = await openDashboard(browser, stack);
    try {
      assert.equal(await page.$eval('#help-panel', (n) => n.hidden), true, 'the panel starts closed');
      await openHelp(page);
      assert.equal(await page.$eval('#help-toggle', (n) => n.getAttribute('aria-expanded')), 'true');
      assert.deepEqual(await shownSyntaxes(page), syntaxes);

      const giveawayStart = await page.$$eval('#help-body .help-cmd', (items) => {
        const item = items.find((i) => i.querySelector('.help-syntax').textContent === '!giveaway start PRICE');
        return item && {
          who: item.querySelector('.help-who').textContent,
          answers: [...item.querySelectorAll('.help-answer')].map((n) => n.textContent),
        };
      });
      assert.deepEqual(giveawayStart, {
        who: 'operators',
        answers: ['Giveaway now started! Tickets are {price} each. (!buy)', 'There is already a giveaway!'],
      });
      const answers = await texts(page, '#help-body .help-answer');
      for (const answer of [
        '@{you} Thank you for buying a ticket! There are currently {n} tickets.',
        'Lottery now started for {prize}! - Use (!lottery join) to enter the lottery!',
        'Commands are: !pepes, !uptime, {stored names, joined by ", "}',
      ]) assert.ok(answers.includes(answer), `missing answer: ${answer}`);

      // Text only: the answers' braces and quotes, and no element made from the data's text.
      const tags = await page.$$eval('#help-body *', (nodes) => [...new Set(nodes.map((n) => n.tagName))].sort());
      assert.deepEqual(tags, ['CODE', 'DIV', 'H3', 'LI', 'P', 'SECTION', 'SPAN', 'UL']);

      await screenshot(page, 'dashboard-help.png');
      assert.deepEqual(page.trouble, []);
    } finally {
      await page.close();
    }
  });

  it('finds commands by name, hides areas left empty, and closes with Escape', async () => {
    const page = await openDashboard(browser, stack);
    try {
      await openHelp(page);
      await page.type('#help-filter', 'LOTTERY');
      assert.deepEqual(await shownSyntaxes(page), syntaxes.filter((s) => s.includes('lottery')));
      const areas = await page.$$eval('#help-body .help-area:not([hidden]) h3', (n) => n.map((h) => h.textContent));
      assert.deepEqual(areas, ['Points lottery', 'BASED tokens (enableBased)']);

      // Other spellings are found too.
      await page.$eval('#help-filter', (n) => { n.value = ''; });
      await page.type('#help-filter', '!command');
      assert.deepEqual(await shownSyntaxes(page), [
        '!cmd add NAME ANSWER',
        '!cmd delete NAME',
        '!cmd set NAME SETTING VALUE [SETTING VALUE ...]',
        '!cmd show NAME',
      ]);

      await page.$eval('#help-filter', (n) => { n.value = ''; });
      await page.type('#help-filter', 'buy');
      await screenshot(page, 'dashboard-help-find.png');

      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#help-panel', (n) => n.hidden), true);
      assert.equal(await page.$eval('#help-toggle', (n) => n.getAttribute('aria-expanded')), 'false');
      assert.deepEqual(page.trouble, []);
    } finally {
      await page.close();
    }
  });

  it('fits a narrow dock', async () => {
    const page = await openDashboard(browser, stack, { width: 420, height: 760 });
    try {
      await openHelp(page);
      const fit = await page.$eval('#help-panel', (n) => ({
        panel: n.scrollWidth,
        view: document.documentElement.clientWidth,
        top: n.getBoundingClientRect().top,
        barBottom: document.querySelector('.topbar').getBoundingClientRect().bottom,
      }));
      assert.ok(fit.panel <= fit.view, `the panel is ${fit.panel} px wide in a ${fit.view} px dock`);
      assert.ok(fit.top >= fit.barBottom, `the panel (top ${fit.top}) covers the top bar (bottom ${fit.barBottom})`);
      await screenshot(page, 'dashboard-help-narrow.png');
      assert.deepEqual(page.trouble, []);
    } finally {
      await page.close();
    }
  });
});
