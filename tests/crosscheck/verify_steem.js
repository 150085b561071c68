#!/usr/bin/env node
// Checks transactions that the bot broadcast with dsteem, an implementation written by others:
// dsteem serializes each transaction again, and its digest must both match the digest the
// simulator computed (when given) and recover, from the transaction's signature, the public key
// of the bot's active key.
//
// usage: node verify_steem.js TRANSACTIONS_FILE EXPECTED_PUBLIC_KEY
// TRANSACTIONS_FILE holds an array of transactions, or {"transactions": [...], "digests": [...]}.
'use strict';

const fs = require('fs');
const path = require('path');

let dsteem;
try {
  dsteem = require(path.join(__dirname, 'node_modules', 'dsteem'));
} catch (e) {
  console.error('dsteem is not installed: ' + e.message);
  process.exit(3);
}

function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: node verify_steem.js TRANSACTIONS_FILE EXPECTED_PUBLIC_KEY');
    return 2;
  }
  const [file, expectedKey] = argv;
  const input = JSON.parse(fs.readFileSync(file, 'utf8'));
  const transactions = Array.isArray(input) ? input : input.transactions;
  const digests = Array.isArray(input) ? [] : input.digests || [];
  if (!Array.isArray(transactions) || transactions.length === 0) {
    console.error('no transactions to check');
    return 2;
  }

  let good = 0;
  transactions.forEach((tx, i) => {
    const problems = [];
    let digest;
    try {
      digest = dsteem.cryptoUtils.transactionDigest(tx);
    } catch (e) {
      problems.push('dsteem cannot serialize it: ' + e.message);
    }
    if (digest && digests[i] !== undefined && digests[i] !== digest.toString('hex')) {
      problems.push(`digest ${digest.toString('hex')} differs from the simulator's ${digests[i]}`);
    }
    if (digest) {
      if (!Array.isArray(tx.signatures) || tx.signatures.length !== 1) {
        problems.push('expected exactly one signature');
      } else {
        const signer = dsteem.Signature.fromString(tx.signatures[0]).recover(digest).toString();
        if (signer !== expectedKey) problems.push(`signed by ${signer}, not ${expectedKey}`);
      }
    }
    const hex = digest ? digest.toString('hex') : '-';
    if (problems.length === 0) {
      good += 1;
      console.log(`transaction ${i + 1}: digest ${hex} signed by ${expectedKey}: ok`);
    } else {
      console.log(`transaction ${i + 1}: digest ${hex}: ${problems.join('; ')}`);
    }
  });
  console.log(`verified ${good} of ${transactions.length} transactions`);
  return good === transactions.length ? 0 : 1;
}

try {
  process.exitCode = main(process.argv.slice(2));
} catch (e) {
  console.error('verify_steem: ' + e.message);
  process.exitCode = 2;
}
