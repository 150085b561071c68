// The real simulator and the real bot as child processes on loopback, a work folder with a
// config.ini holding a [dashboard] section, and the installed Chromium driven by puppeteer-core.
'use strict';

const { before, after } = require('node:test');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const WAIT_MS = 15000;

function paths() {
  const bot = process.env.SK_BOT_BIN;
  const sim = process.env.SK_SIM_BIN;
  const chromium = process.env.SK_CHROMIUM || '/usr/bin/chromium';
  const screenshots = process.env.SK_SCREENSHOTS || path.join(os.tmpdir(), 'sk-screenshots');
  if (!bot || !sim) throw new Error('SK_BOT_BIN and SK_SIM_BIN must name the built binaries');
  return { bot, sim, chromium, screenshots };
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Polls until check() gives something truthy, and returns it; throws with what() on time-out.
async function eventually(check, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A port nothing listens on now, for the bot's dashboard.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class Sim {
  static async start() {
    const dir = tempDir('sk-browser-sim-');
    const portFile = path.join(dir, 'port');
    const child = spawn(paths().sim, ['--port', '0', '--port-file', portFile, '--quiet'], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const sim = new Sim(child, dir);
    const exited = new Promise((_, reject) =>
      child.once('exit', (code) => reject(new Error(`streamkeeper-sim exited at start-up (${code})`))));
    exited.catch(() => {});
    sim.port = await Promise.race([
      eventually(() => {
        try {
          const n = Number.parseInt(fs.readFileSync(portFile, 'utf8'), 10);
          return n > 0 ? n : 0;
        } catch (_) {
          return 0;
        }
      }, 'the simulator\'s port file', 20000),
      exited,
    ]);
    return sim;
  }

  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }

  async control(method, route, body) {
    const res = await fetch(this.origin + route, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`simulator ${route} answered ${res.status}: ${text}`);
    return JSON.parse(text);
  }

  // Typed into the chat; resolves once a subscribed connection has it.
  async chat(sender, text) {
    await eventually(async () => (await this.control('POST', '/_control/chat', { sender, text })).delivered > 0,
      `a subscribed bot to take: ${text}`);
  }
  async gift(sender, gift) {
    await eventually(async () => (await this.control('POST', '/_control/gift', { sender, gift })).delivered > 0,
      `a subscribed bot to take a ${gift}`);
  }
  async posts() { return (await this.control('GET', '/_control/posts')).posts.map((p) => p.text); }
  async clearPosts() { await this.control('POST', '/_control/posts/clear'); }
  async subscribed() { return (await this.control('GET', '/_control/state')).subscribed || 0; }
  async waitForPost(pattern, what) {
    return eventually(async () => (await this.posts()).find((t) => pattern.test(t)), what || `a post matching ${pattern}`);
  }

  stop() {
    this.child.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// config.ini for the bot against this simulator, as the e2e harness writes it, plus [dashboard].
function configText(sim, dashboardPort, extra = {}) {
  const o = sim.origin;
  const sections = {
    variables: {
      botAccountAuthKey: 'sim-auth-key',
      streamerBlockchainUsername: 'streamer',
      streamerDLiveDisplayName: 'Streamer',
      persistedQuery: '3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a',
      opList: '\n    op\n    streamer',
    },
    extras: {
      enablePoints: 'true', pointsSystemName: 'Points', enableGambling: 'true', pointsPerMinute: '5',
      pointsForLemon: '10', pointsForIceCream: '20', pointsForDiamond: '100',
      pointsForNinjaghini: '1000', pointsForNinjet: '10000',
    },
    based: { enableBased: 'false' },
    twitter: { tweetOnStreamStart: 'false' },
    tts: { ttsForDonations: 'false', tts: 'false', ttsVoice: 'default' },
    endpoints: {
      chatApiEndpoint: `${o}/`, chatStreamEndpoint: `ws://127.0.0.1:${sim.port}/`, siteOrigin: o,
      livePlaylistBase: o, pepesPageUrl: `${o}/pepes.html`, twitterApi: o,
      steemNode: `${o}/steem`, steemEngineApi: `${o}/steem-engine`,
    },
    dashboard: { enableDashboard: 'true', dashboardPort: String(dashboardPort) },
  };
  for (const [where, value] of Object.entries(extra)) {
    const [section, key] = where.split('.');
    sections[section] = sections[section] || {};
    sections[section][key] = value;
  }
  return Object.entries(sections)
    .map(([name, entries]) => `[${name}]\n` +
      Object.entries(entries).map(([k, v]) => (v.startsWith('\n') ? `${k} =${v}` : `${k} = ${v}`)).join('\n') + '\n')
    .join('\n');
}

// The bot in its folder; its output collected line by line.
class Bot {
  constructor(dir) {
    this.dir = dir;
    this.lines = [];
    this.partial = '';
    this.exited = false;
    this.child = spawn(paths().bot, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (chunk) => {
      const text = this.partial + chunk.toString('utf8');
      const parts = text.split('\n');
      this.partial = parts.pop();
      this.lines.push(...parts);
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    this.exitPromise = new Promise((resolve) => this.child.once('exit', () => {
      this.exited = true;
      resolve();
    }));
  }

  output() { return this.lines.join('\n'); }

  async waitForLine(pattern, timeoutMs = WAIT_MS) {
    try {
      return await eventually(() => this.lines.find((l) => pattern.test(l)) || (this.exited && 'exited'),
        `a console line matching ${pattern}`, timeoutMs).then((l) => {
        if (l === 'exited') throw new Error('the bot exited');
        return l;
      });
    } catch (e) {
      throw new Error(`${e.message}; the bot said:\n${this.output()}`);
    }
  }

  // The two addresses of the start-up report.
  async addresses() {
    const dash = await this.waitForLine(/^Dashboard: /);
    const overlays = await this.waitForLine(/^Overlays: /);
    const dashboard = new URL(dash.slice('Dashboard: '.length).trim());
    const overlay = new URL(overlays.slice('Overlays: '.length).trim());
    return {
      dashboardUrl: dashboard.href,
      overlaysUrl: overlay.href,
      base: dashboard.origin,
      port: Number(dashboard.port),
      token: dashboard.searchParams.get('token'),
      key: overlay.searchParams.get('key'),
    };
  }

  async stop() {
    if (this.exited) return;
    this.child.kill('SIGKILL');
    await this.exitPromise;
  }
}

// A simulator, a work folder and the bot, started and subscribed.
class Stack {
  static async start(extraConfig) {
    const stack = new Stack();
    stack.sim = await Sim.start();
    stack.dir = tempDir('sk-browser-work-');
    stack.dashboardPort = await freePort();
    fs.writeFileSync(path.join(stack.dir, 'config.ini'), configText(stack.sim, stack.dashboardPort, extraConfig));
    await stack.startBot();
    return stack;
  }

  async startBot() {
    if (this.bot) {
      await this.bot.stop();
      await eventually(async () => (await this.sim.subscribed()) === 0, 'the simulator to drop the stopped bot');
    }
    this.bot = new Bot(this.dir);
    this.urls = await this.bot.addresses();
    try {
      await eventually(async () => (await this.sim.subscribed()) > 0, 'the bot to subscribe');
    } catch (e) {
      throw new Error(`${e.message}; the bot said:\n${this.bot.output()}`);
    }
    return this.urls;
  }

  overlayUrl(view, query = '') {
    return `${this.urls.base}/overlay/${view}?key=${encodeURIComponent(this.urls.key)}${query}`;
  }

  read(name) {
    try {
      return fs.readFileSync(path.join(this.dir, name), 'utf8');
    } catch (_) {
      return '';
    }
  }

  async stop() {
    if (this.bot) await this.bot.stop();
    if (this.sim) this.sim.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function launchBrowser(extraArgs = []) {
  const userDataDir = tempDir('sk-chromium-');
  const browser = await puppeteer.launch({
    executablePath: paths().chromium,
    headless: true,
    // A page that stops answering fails its test in a minute, not three.
    protocolTimeout: 60000,
    userDataDir,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Every page here stands for a visible browser source or the streamer's open tab.
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
      ...extraArgs,
    ],
  });
  browser.once('disconnected', () => {
    // Chromium may still be writing its profile as it goes.
    fs.rm(userDataDir, { recursive: true, force: true, maxRetries: 5 }, () => {});
  });
  return browser;
}

// A page that records what must never happen on it: a dialog, an uncaught error, or a request
// to an address the test did not expect (an <img src=x> that became markup would fetch /x).
async function watchedPage(browser, viewport = { width: 1366, height: 768 }) {
  // A window each, as the dashboard and an OBS browser source are: a page in a background tab
  // draws no frames, and a click sent to it is never answered.
  const page = await browser.newPage({ type: 'window' });
  await page.setViewport(viewport);
  page.trouble = [];
  page.requests = [];
  page.on('dialog', async (d) => {
    page.trouble.push(`dialog: ${d.message()}`);
    await d.dismiss();
  });
  page.on('pageerror', (e) => page.trouble.push(`page error: ${e.message}`));
  page.on('request', (r) => page.requests.push(r.url()));
  return page;
}

async function screenshot(page, name, options = {}) {
  const dir = paths().screenshots;
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  await page.screenshot({ path: file, ...options });
  return file;
}

// A bot and simulator stack and a browser for the tests of one describe block: started before
// them, stopped after them. `use` is given both once they have started.
function stackAndBrowserAround(use) {
  let stack;
  let browser;
  before(async () => {
    stack = await Stack.start();
    browser = await launchBrowser();
    use(stack, browser);
  });
  after(async () => {
    if (browser) await browser.close();
    if (stack) await stack.stop();
  });
}

module.exports = {
  WAIT_MS, Stack, Sim, Bot, configText, eventually, freePort, launchBrowser, watchedPage,
  screenshot, paths, stackAndBrowserAround,
};
