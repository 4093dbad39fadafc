// Decodes a heatshrink stream with the heatshrink-ts package, an outside
// decoder, so that our encoder's format is judged by code we did not write.
// Usage: node heatshrink_ts_decode.js WINDOW_BITS LOOKAHEAD_BITS IN OUT
const fs = require("fs");
const { HeatshrinkDecoder } = require("heatshrink-ts");

const [window, lookahead, input, output] = process.argv.slice(2);
const decoder = new HeatshrinkDecoder(Number(window), Number(lookahead), 256);
decoder.process(new Uint8Array(fs.readFileSync(input)));
fs.writeFileSync(output, Buffer.from(decoder.getOutput()));
