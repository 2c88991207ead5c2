// Reads MusicXML scores with verovio, an engraver independent of Tovra, and writes what it hears
// in each as a MIDI file (120 ticks a quarter, tied notes merged), for the end-to-end tests to
// compare with the notes Tovra played. Arguments: pairs of SCORE MIDI; with --svg, also the
// first page as SCORE.svg. Exits 1 when a score cannot be loaded.
const fs = require('fs');
const verovio = require('verovio');

const args = process.argv.slice(2);
const svg = args[0] === '--svg';
const pairs = svg ? args.slice(1) : args;

verovio.module.onRuntimeInitialized = function () {
  const toolkit = new verovio.toolkit();
  toolkit.setOptions({ xmlIdSeed: 1 });
  let failed = false;
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    const score = fs.readFileSync(pairs[i]).toString();
    if (!toolkit.loadData(score)) {
      console.error(`${pairs[i]}: verovio could not load the score`);
      failed = true;
      continue;
    }
    fs.writeFileSync(pairs[i + 1], Buffer.from(toolkit.renderToMIDI(), 'base64'));
    if (svg) fs.writeFileSync(pairs[i] + '.svg', toolkit.renderToSVG(1));
  }
  process.exit(failed ? 1 : 0);
};
