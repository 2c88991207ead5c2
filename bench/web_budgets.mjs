// The playground's budgets, in headless Chromium on the built page (make web): first load to
// first sound, a re-run of each example, the bush in the page against the native program, and
// what the page costs to download. Usage: node bench/web_budgets.mjs [BUILD_FOLDER]
// Prints each figure with its target as "met" or "MISSED"; ends with status 2 when one missed.
import { readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const build = resolve(process.argv[2] || 'build');
process.env.TOVRA_WEB ||= join(build, 'web');
process.env.TOVRA ||= join(build, 'tovra');
const support = await import('../web/test/support.mjs');
const { examples, launchBrowser, openPlayground, requireBuild, runCli, serve, webDir, tovra } = support;
requireBuild();

let missed = 0;
function report(what, value, unit, target, met) {
  if (!met) missed += 1;
  console.log(`${what.padEnd(44)} ${value.padStart(10)} ${unit.padEnd(6)} target ${target.padEnd(14)} ${met ? 'met' : 'MISSED'}`);
}
const best = (values) => Math.min(...values);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// What is downloaded: the engine and the page (gzipped, as a server would send them) and the
// SoundFont (sent as it is, fetched at the first Play).
const gz = (name) => gzipSync(readFileSync(join(webDir, name)), { level: 9 }).length;
const engineBytes = gz('tovra_engine.wasm') + gz('tovra_engine.js') + gz('engine_api.js') + gz('worker.js');
const pageBytes = gz('playground.js') + gz('index.html') + gz('playground.css');
const synthBytes = gz('vendor/libfluidsynth-2.4.6.js') + gz('vendor/js-synthesizer.min.js');
const engraverBytes = gz('vendor/verovio-toolkit-wasm.js');
const soundFontBytes = statSync(join(webDir, 'soundfont/TimGM6mb.sf2')).size;
console.log('Download (gzip -9)');
report('engine: wasm + its JS + worker', (engineBytes / 1024).toFixed(0), 'KB', '<= 150 KB', engineBytes <= 150 * 1024);
report('page: bundle with the editors, HTML, CSS', (pageBytes / 1024).toFixed(0), 'KB', '<= 250 KB', pageBytes <= 250 * 1024);
report('synthesizer (at the first Play)', (synthBytes / 1024).toFixed(0), 'KB', '<= 1024 KB', synthBytes <= 1024 * 1024);
report('score engraver verovio (at the first Score view)', (engraverBytes / 1024).toFixed(0), 'KB', '<= 3072 KB', engraverBytes <= 3072 * 1024);
report('SoundFont TimGM6mb.sf2 (at the first Play)', (soundFontBytes / 1048576).toFixed(1), 'MB', '<= 8 MB', soundFontBytes <= 8 * 1048576);

const server = await serve();
const chromium = await launchBrowser();
try {
  // First load to first sound: a fresh page (its own context, nothing cached) loads, runs its
  // first example and is told to play; the time is that of the first block of sound rendered.
  console.log('\nFirst load to first sound (fresh context, local server)');
  const times = [];
  for (let i = 0; i < 3; ++i) {
    const context = await chromium.browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => Boolean(window.tovraPlayground && window.tovraPlayground.ready));
    await page.evaluate(() => window.tovraPlayground.ready);
    await page.evaluate(() => window.tovraPlayground.play());
    await page.waitForFunction(() => window.tovraPlayground.firstSoundAt() !== null, { timeout: 20000 });
    times.push(await page.evaluate(() => window.tovraPlayground.firstSoundAt()));
    await page.evaluate(() => window.tovraPlayground.stop());
    await context.close();
  }
  report('navigation to the first block of sound', best(times).toFixed(0), 'ms', '<= 3000 ms', best(times) <= 3000);
  console.log(`  (median ${median(times).toFixed(0)} ms)`);

  // A re-run of each example, best of five: the worker's time (the engine, the notes and moves
  // packed and copied out), and the page's from the request to the drawn roll and path.
  console.log('\nA re-run of each example in the page (best of 5; worker, then request to drawn pictures)');
  const { page } = await openPlayground(chromium.browser, server.url);
  for (const piece of examples()) {
    const worker = [];
    const whole = [];
    for (let i = 0; i < 5; ++i) {
      const [w, p] = await page.evaluate(async (request) => {
        const started = performance.now();
        const result = await window.tovraPlayground.run(request);
        return [result.milliseconds, performance.now() - started];
      }, piece);
      worker.push(w);
      whole.push(p);
    }
    report(`re-run ${piece.name} (worker ${best(worker).toFixed(1)} ms)`, best(whole).toFixed(1), 'ms', '<= 150 ms',
           best(whole) <= 150);
  }

  // The bush of the whole-run benchmark (F=F[+F]F[-F]F at depth 8: 390,625 notes): the page's
  // run against the native program's whole run (a process writing the file).
  console.log('\nThe bush (390,625 notes): page against the native program (best of 5)');
  const bush = { rules: '# the bush at depth 8\n8\n25.7\n10\nF\nF=F[+F]F[-F]F\n', map: null, ruleName: 'bush.l', mapName: '', seed: '1' };
  const inPage = [];
  const inWorker = [];
  for (let i = 0; i < 5; ++i) {
    const times = await page.evaluate(async (p) => {
      const result = await window.tovraPlayground.run(p);
      return [result.info.engineMilliseconds, result.milliseconds];
    }, bush);
    inPage.push(times[0]);
    inWorker.push(times[1]);
  }
  const bushPage = best(inPage);
  const native = [];
  for (let i = 0; i < 5; ++i) {
    const started = process.hrtime.bigint();
    runCli(bush);
    native.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  report('native tovra, whole process', best(native).toFixed(1), 'ms', '-', true);
  report('page, the engine in the worker', bushPage.toFixed(1), 'ms', '-', true);
  const ratio = bushPage / best(native);
  report('page / native', ratio.toFixed(2), 'x', '<= 1.5 x', ratio <= 1.5);
  report('page, the worker with the notes copied out', best(inWorker).toFixed(1), 'ms', '<= 300 ms', best(inWorker) <= 300);
  // The same run with the page's extras left out of the count: the run as the hook sees it,
  // from the request to the notes as objects (the copy out of the worker and the roll's notes).
  const whole = [];
  for (let i = 0; i < 3; ++i) {
    whole.push(await page.evaluate(async (p) => {
      const started = performance.now();
      await window.tovraPlayground.run(p);
      return performance.now() - started;
    }, bush));
  }
  report('page, request to drawn roll and path', best(whole).toFixed(1), 'ms', '<= 1000 ms', best(whole) <= 1000);
  console.log(`  (native: ${tovra})`);
} finally {
  await chromium.close();
  await server.close();
}
process.exit(missed ? 2 : 0);
