// Opening the control room's pages and reading what a person would see on them.
'use strict';

const { watchedPage } = require('./harness');

// Waits run on DOM changes, not timers, so a page's own timing is what is measured.
const onChange = (timeout) => ({ polling: 'mutation', timeout });

// Signs in with the printed address, as the streamer does; the page (a window of its own, or one
// in the given browser context) holds its session in sessionStorage.
async function openDashboard(browser, stack, viewport) {
  const page = await watchedPage(browser, viewport);
  const res = await page.goto(stack.urls.dashboardUrl, { waitUntil: 'domcontentloaded' });
  if (res.status() !== 200) throw new Error(`the dashboard answered ${res.status()}`);
  // The snapshot has arrived once the status panel has a connection state.
  await page.waitForFunction(() => !['—', 'unknown'].includes(document.getElementById('st-chat').textContent),
    onChange(15000));
  if (new URL(page.url()).search !== '') throw new Error(`the token stayed in the address: ${page.url()}`);
  return page;
}

async function sessionOf(page) {
  return page.evaluate(() => sessionStorage.getItem('sk_session'));
}

// Waits for the dashboard's signed-out panel; returns what it says.
async function waitSignedOut(page, timeout = 15000) {
  await page.waitForFunction(() => !document.getElementById('signed-out').hidden, onChange(timeout));
  return page.evaluate(() => ({
    text: document.getElementById('signed-out').innerText,
    roomHidden: document.getElementById('room').hidden,
    green: [...document.querySelectorAll('.pill-ok')].filter((n) => n.offsetParent !== null).map((n) => n.textContent),
    link: document.getElementById('link-state').textContent,
    session: sessionStorage.getItem('sk_session'),
  }));
}

async function openOverlay(browser, stack, view, query = '', viewport = { width: 800, height: 450 }) {
  const page = await watchedPage(browser, viewport);
  const res = await page.goto(stack.overlayUrl(view, query), { waitUntil: 'domcontentloaded' });
  if (res.status() !== 200) throw new Error(`the ${view} overlay answered ${res.status()}`);
  await waitOnline(page);
  return page;
}

function waitOnline(page, timeout = 15000) {
  return page.waitForFunction(() => !document.body.classList.contains('offline'), onChange(timeout));
}

// Waits until an element matching selector has exactly this text; returns how long it took.
async function waitForText(page, selector, text, timeout) {
  const started = Date.now();
  await page.waitForFunction(
    (sel, want) => [...document.querySelectorAll(sel)].some((n) => n.textContent.includes(want)),
    onChange(timeout), selector, text);
  return Date.now() - started;
}

async function texts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
}

// Clicks the Confirm (or Cancel) button of the page's confirmation dialog once it is open.
async function answerConfirm(page, yes) {
  await page.waitForSelector('#confirm[open]', { timeout: 5000 });
  const question = await page.$eval('#confirm-text', (n) => n.textContent);
  await page.click(yes ? '#confirm-yes' : '#confirm-no');
  await page.waitForSelector('#confirm:not([open])', { timeout: 5000 });
  return question;
}

// Runs an action on the page and returns the bot's answer as the page shows it.
async function pageAction(page, perform) {
  await page.$eval('#toast', (t) => { t.hidden = true; });
  await perform();
  await page.waitForFunction(() => !document.getElementById('toast').hidden, onChange(15000));
  return page.$eval('#toast', (t) => ({ text: t.textContent, bad: t.classList.contains('bad') }));
}

module.exports = {
  onChange, openDashboard, sessionOf, waitSignedOut, openOverlay, waitOnline, waitForText, texts, answerConfirm, pageAction,
};
