// Runs a program in xterm.js with its image addon, in Debian's chromium run
// headless, the way a terminal runs it: the program gets a pseudo-terminal
// (pty_relay.py) whose output is written to the terminal and into which the
// terminal's answers (onData) are typed.
//
//   node show.mjs WIDTH HEIGHT REPORT OUTDIR PROGRAM [ARGUMENT...]
//
// The terminal fills WIDTH x HEIGHT pixels of the page, as many whole cells
// as fit, and tells its size in pixels when asked (CSI 14 t, CSI 16 t).
// Once the program has written REPORT, and the terminal has taken in all
// that came before it, writes OUTDIR/stored.rgba, OUTDIR/screen.rgba and
// OUTDIR/result.json as draw.mjs does, and hangs the program up.  Exits 77
// when chromium is missing.
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [width, height, report, outdir, ...command] = process.argv.slice(2);
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
if (!existsSync(browserPath)) {
  console.log(`skipped: ${browserPath} is not installed`);
  process.exit(77);
}

const here = dirname(fileURLToPath(import.meta.url));
const browser = await chromium.launch({
  executablePath: browserPath,
  // No network here: chromium's background connections would only fail.
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--force-color-profile=srgb'],
});
let relay = null;
try {
  const page = await browser.newPage({
    viewport: { width: Number(width), height: Number(height) },
    deviceScaleFactor: 1,
  });
  page.on('console', (message) => console.log(`page: ${message.text()}`));
  await page.goto(pathToFileURL(join(here, 'page.html')).href);
  await page.waitForFunction(() => window.imagesReady(), null, { timeout: 30000 });
  const size = await page.evaluate(([w, h]) => window.fillPage(w, h),
    [Number(width), Number(height)]);

  relay = spawn('python3', [join(here, 'pty_relay.py'), String(size.rows), String(size.cols),
    ...command], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => relay.on('exit', resolve));
  await page.exposeFunction('typed', (data) => relay.stdin.write(Buffer.from(data, 'latin1')));
  await page.evaluate(() => window.answerTo(window.typed));
  // Each chunk written once the one before has been parsed, in order.
  let written = Promise.resolve();
  relay.stdout.on('data', (chunk) => {
    const base64 = chunk.toString('base64');
    written = written.then(() => page.evaluate((data) => window.writeBytes(data), base64));
  });

  const deadline = Date.now() + 120000;
  while (!existsSync(report)) {
    if (Date.now() > deadline) throw new Error('the program wrote no report');
    if (relay.exitCode !== null) throw new Error(`the program ended with ${relay.exitCode}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await written;
  // The renderer paints on the next animation frames.
  await page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const stored = await page.evaluate(() => window.firstStoredPicture());
  const png = await page.locator('.xterm-screen').screenshot();
  const screen = await page.evaluate((base64) => window.decodePng(base64),
    png.toString('base64'));
  writeFileSync(join(outdir, 'screen.rgba'), Buffer.from(screen.rgba, 'base64'));
  if (stored) writeFileSync(join(outdir, 'stored.rgba'), Buffer.from(stored.rgba, 'base64'));
  writeFileSync(join(outdir, 'result.json'), JSON.stringify({
    size,
    screen: { width: screen.width, height: screen.height },
    stored: stored ? { width: stored.width, height: stored.height } : null,
  }));
  relay.kill('SIGTERM');
  await ended;
  relay = null;
} finally {
  if (relay) relay.kill('SIGKILL');
  await browser.close();
}
