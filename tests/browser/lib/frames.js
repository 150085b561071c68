// The feed's frames as the service sends them, pushed to the bot through the simulator's raw
// route (POST /_control/frame), so a test chooses each message's id and can delete it by that id.
'use strict';

const crypto = require('node:crypto');
const { eventually } = require('./harness');

const newId = () => crypto.randomUUID();

// The members the subscription's sender fragment carries.
function senderInfo(displayname, { username = displayname.toLowerCase(), roomRole = 'Member', role = 'None' } = {}) {
  return {
    subscribing: false,
    role,
    roomRole,
    sender: { id: `user-${username}`, username, displayname, avatar: 'https://avatar.invalid/a.png', partnerStatus: 'NONE' },
  };
}

// Each element of streamMessageReceived, by kind. `who` is { username, roomRole, role } when a
// test needs other than the defaults.
const element = {
  message: (name, content, id = newId(), who = {}) => ({ type: 'Message', id, content, ...senderInfo(name, who) }),
  follow: (name, id = newId(), who = {}) => ({ type: 'Follow', id, ...senderInfo(name, who) }),
  // The service writes the months as a string of digits.
  subscription: (name, months, id = newId()) => ({ type: 'Subscription', id, month: String(months), ...senderInfo(name) }),
  host: (name, viewers, id = newId()) => ({ type: 'Host', id, viewer: viewers, ...senderInfo(name) }),
  deletion: (ids) => ({ type: 'Delete', ids }),
  ban: (name, who = {}) => ({ type: 'Ban', id: newId(), ...senderInfo(name, who) }),
  moderator: (name, add) => ({ type: 'Mod', id: newId(), add, ...senderInfo(name) }),
  chatMode: (mode) => ({ type: 'ChatMode', mode }),
};

function frameText(el) {
  return JSON.stringify({ id: '1', type: 'data', payload: { data: { streamMessageReceived: [el] } } });
}

// Resolves once a subscribed connection has the frame.
async function push(sim, el) {
  await eventually(async () => (await sim.control('POST', '/_control/frame', { raw: frameText(el) })).delivered > 0,
    `a subscribed bot to take a ${el.type} frame`);
  return el;
}

module.exports = { element, push, newId };
