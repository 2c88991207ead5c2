// Builds the playground into one folder of static files: the page bundled with esbuild, the
// worker and the engine compiled to WebAssembly, the synthesizer, the SoundFont and the gallery's
// examples. Usage: node tools/build.mjs ENGINE_BUILD_DIR OUT_DIR
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, realpathSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const root = resolve(web, '..');
const [engineDir, outDir] = process.argv.slice(2).map((p) => resolve(p));
if (!engineDir || !outDir) {
  console.error('use: node tools/build.mjs ENGINE_BUILD_DIR OUT_DIR');
  process.exit(2);
}
const kSoundFonts = ['/usr/share/sounds/sf2/TimGM6mb.sf2'];

rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'vendor'), { recursive: true });
mkdirSync(join(outDir, 'soundfont'), { recursive: true });
mkdirSync(join(outDir, 'examples'), { recursive: true });

await build({
  entryPoints: [join(web, 'src/main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  outfile: join(outDir, 'playground.js'),
  legalComments: 'none',
  logLevel: 'warning',
});

for (const name of ['index.html', 'playground.css', 'favicon.svg', 'worker.js', 'engine_api.js']) {
  copyFileSync(join(web, 'src', name), join(outDir, name));
}
for (const name of ['tovra_engine.js', 'tovra_engine.wasm']) {
  copyFileSync(join(engineDir, name), join(outDir, name));
}
const synth = join(web, 'node_modules/js-synthesizer');
copyFileSync(join(synth, 'dist/js-synthesizer.min.js'), join(outDir, 'vendor/js-synthesizer.min.js'));
copyFileSync(join(synth, 'externals/libfluidsynth-2.4.6.js'), join(outDir, 'vendor/libfluidsynth-2.4.6.js'));
copyFileSync(join(synth, 'LICENSE'), join(outDir, 'vendor/LICENSE.js-synthesizer.txt'));
copyFileSync(join(synth, 'externals/LICENSE.fluidsynth.txt'), join(outDir, 'vendor/LICENSE.fluidsynth.txt'));

// The score's engraver, loaded by the page only when the Score view is first opened.
const engraver = join(web, 'node_modules/verovio');
copyFileSync(join(engraver, 'dist/verovio-toolkit-wasm.js'), join(outDir, 'vendor/verovio-toolkit-wasm.js'));
writeFileSync(join(outDir, 'vendor/LICENSE.verovio.txt'),
  'verovio (https://www.verovio.org), LGPL-3.0-or-later; its sources: https://github.com/rism-digital/verovio\n');

const soundFont = kSoundFonts.find((path) => existsSync(path));
if (!soundFont) {
  console.error('web: no SoundFont for the playground (install Debian timgm6mb-soundfont); Play and the WAV stay silent');
} else {
  copyFileSync(realpathSync(soundFont), join(outDir, 'soundfont/TimGM6mb.sf2'));
}

const examples = [];
for (const file of readdirSync(join(root, 'examples')).sort()) {
  if (!file.endsWith('.l')) continue;
  const name = file.slice(0, -2);
  const map = existsSync(join(root, 'examples', `${name}.ini`)) ? `${name}.ini` : null;
  copyFileSync(join(root, 'examples', file), join(outDir, 'examples', file));
  if (map) copyFileSync(join(root, 'examples', map), join(outDir, 'examples', map));
  examples.push({ name, rules: file, map });
}
writeFileSync(join(outDir, 'examples/index.json'), `${JSON.stringify(examples, null, 1)}\n`);
console.log(`web: built the playground in ${outDir}`);
