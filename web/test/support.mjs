// What the playground's tests share: the native program run in a temporary folder, the
// gallery's examples with the options of their first lines, a static server for the built page
// and headless Chromium.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync, statSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const source = process.env.TOVRA_SOURCE || resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const tovra = resolve(process.env.TOVRA || join(source, 'build/tovra'));
export const webDir = resolve(process.env.TOVRA_WEB || join(source, 'build/web'));

export function requireBuild() {
  for (const file of ['index.html', 'tovra_engine.js', 'tovra_engine.wasm']) {
    if (!existsSync(join(webDir, file))) throw new Error(`${join(webDir, file)} is missing: run make web first`);
  }
}

// The gallery: each example with its map and the options its first line names (the gallery
// runs with --seed=1 where the line names no seed).
export function examples() {
  const folder = join(source, 'examples');
  return readdirSync(folder).filter((f) => f.endsWith('.l')).sort().map((file) => {
    const name = file.slice(0, -2);
    const rules = readFileSync(join(folder, file), 'utf8');
    const mapFile = `${name}.ini`;
    const map = existsSync(join(folder, mapFile)) ? readFileSync(join(folder, mapFile), 'utf8') : null;
    const piece = { rules, map, ruleName: file, mapName: map === null ? '' : mapFile, seed: '1', depth: -1, mutations: 0, splitTracks: false };
    const first = rules.split('\n', 1)[0];
    for (const word of first.split(/\s+/)) {
      let match;
      if ((match = /^--seed=(.+)$/.exec(word))) piece.seed = match[1];
      else if ((match = /^-r(\d+)$/.exec(word))) piece.depth = Number(match[1]);
      else if ((match = /^-m(\d+)$/.exec(word))) piece.mutations = Number(match[1]);
      else if (word === '-t') piece.splitTracks = true;
    }
    return { name, ...piece };
  });
}

// The native program on a piece in a fresh folder: {exitCode, midi, mx, stdout, stderr}, and
// score (the text of --score=NAME, null when none was written) when options.score names one.
export function runCli(piece, options = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'tovra-web-'));
  try {
    writeFileSync(join(folder, piece.ruleName), piece.rules);
    const args = [];
    if (piece.map !== null && piece.map !== undefined) {
      writeFileSync(join(folder, piece.mapName), piece.map);
      args.push(`-i${piece.mapName}`);
    }
    if (piece.depth !== undefined && piece.depth >= 0) args.push(`-r${piece.depth}`);
    if (piece.mutations) args.push(`-m${piece.mutations}`);
    if (piece.splitTracks) args.push('-t');
    if (piece.seed !== undefined && piece.seed !== '') args.push(`--seed=${piece.seed}`);
    if (options.score) args.push(`--score=${options.score}`);
    args.push(piece.ruleName);
    const run = spawnSync(tovra, args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'], timeout: 60000 });
    const base = piece.ruleName.replace(/\.[^.]*$/, '');
    const midiPath = join(folder, `${base}.mid`);
    const mxPath = join(folder, `${base}.mx`);
    return {
      exitCode: run.status,
      midi: existsSync(midiPath) ? new Uint8Array(readFileSync(midiPath)) : null,
      mx: existsSync(mxPath) ? readFileSync(mxPath, 'utf8') : null,
      score: options.score && existsSync(join(folder, options.score)) ? readFileSync(join(folder, options.score), 'utf8') : null,
      stdout: run.stdout.toString(),
      stderr: run.stderr.toString(),
    };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The MIDI file's notes as midicsv reads them, for a second opinion on bytes that differ.
export function midicsvLines(bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'tovra-web-'));
  try {
    writeFileSync(join(folder, 'x.mid'), bytes);
    return execFileSync('midicsv', [join(folder, 'x.mid')]).toString().split('\n');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.sf2': 'application/octet-stream', '.l': 'text/plain',
  '.ini': 'text/plain', '.txt': 'text/plain',
};

// A static server of the built page on a free port of 127.0.0.1. Resolves to {url, close()}.
export function serve(folder = webDir) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    let file = resolve(folder, `.${path}`);
    if (!file.startsWith(resolve(folder) + sep) && file !== resolve(folder)) {
      response.writeHead(403).end();
      return;
    }
    if (existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
    if (!existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      resolveServer({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Debian's Chromium, headless, in a fresh profile.
export function chromiumPath() {
  if (process.env.TOVRA_CHROMIUM && existsSync(process.env.TOVRA_CHROMIUM)) return process.env.TOVRA_CHROMIUM;
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) if (existsSync(candidate)) return candidate;
  for (const folder of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) if (existsSync(join(folder, name))) return join(folder, name);
  }
  throw new Error('no Chromium found (Debian: chromium)');
}

export async function launchBrowser() {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'tovra-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // The headless switch is among args, so that the browser runs exactly with the flags above.
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the playground at url that records every error it logs.
export async function openPlayground(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => errors.push(`request: ${request.url()} ${request.failure()?.errorText}`));
  await page.goto(url, { waitUntil: 'load' });
  try {
    await page.waitForFunction(() => Boolean(window.tovraPlayground && window.tovraPlayground.ready), { timeout: 20000 });
    await page.evaluate(() => window.tovraPlayground.ready);
  } catch (error) {
    throw new Error(`the playground did not start: ${error.message}; it logged: ${errors.join(' | ')}`);
  }
  return { page, errors };
}
