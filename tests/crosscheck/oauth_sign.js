// Signs requests with the npm package oauth-1.0a (HMAC-SHA1 from node's crypto) so that the bot's
// own OAuth 1.0a signer can be compared with an implementation written elsewhere.
//
// Usage: node oauth_sign.js '<JSON array of requests>'
// Each request: {method, url, consumerKey, consumerSecret, token, tokenSecret, nonce, timestamp,
// data: {name: value, ...}}. Prints one base64 signature per request, one a line.
'use strict';

const crypto = require('crypto');
const OAuth = require('oauth-1.0a');

const requests = JSON.parse(process.argv[2]);
for (const request of requests) {
  const oauth = OAuth({
    consumer: { key: request.consumerKey, secret: request.consumerSecret },
    signature_method: 'HMAC-SHA1',
    hash_function(baseString, key) {
      return crypto.createHmac('sha1', key).update(baseString).digest('base64');
    },
  });
  oauth.getNonce = () => request.nonce;
  oauth.getTimeStamp = () => request.timestamp;
  const signed = oauth.authorize(
    { url: request.url, method: request.method, data: request.data || {} },
    { key: request.token, secret: request.tokenSecret });
  process.stdout.write(signed.oauth_signature + '\n');
}
