// What the dashboard and the overlays share: the element helper, the wording of a gift, the JSON
// event wrapper and the reconnect loop. Loaded before either page's own script.
'use strict';

window.sk = (() => {
  // An element with a class and a text; text goes in through textContent only, never as markup.
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // The one wording of a gift on every page: "sent an ICE CREAM", "+20 Points".
  function giftName(code) {
    return String(code).replace(/_/g, ' ');
  }
  function giftWords(code) {
    const name = giftName(code);
    return `sent ${/^[AEIOU]/i.test(name) ? 'an' : 'a'} ${name}`;
  }
  function pointsEarned(points, pointsName) {
    return `+${points} ${pointsName}`;
  }

  // Every event on the control room's streams carries JSON. A part that does not parse is a
  // fault of the bot and is thrown, not skipped, so it shows as a page error.
  function onJson(source, name, handle) {
    source.addEventListener(name, (ev) => handle(JSON.parse(ev.data), ev));
  }

  // Keeps an EventSource open with a growing pause between tries. The browser's own retry keeps
  // one fixed pause and gives up on a refusal; this one asks lost() first (false: stop for good),
  // and settled() (called once the stream delivered its snapshot) starts the pause afresh.
  function keepConnected({ open, lost, firstMs = 1000, maxMs = 10000 }) {
    let pause = firstMs;
    let source = null;
    let stopped = false;
    function connect() {
      if (stopped) return;
      source = open();
      source.addEventListener('error', async () => {
        source.close();
        const again = await lost();
        if (!again || stopped) return;
        setTimeout(connect, pause);
        pause = Math.min(pause * 2, maxMs);
      });
    }
    connect();
    return {
      settled() { pause = firstMs; },
      stop() {
        stopped = true;
        if (source) source.close();
      },
    };
  }

  return Object.freeze({ el, giftWords, pointsEarned, onJson, keepConnected });
})();
