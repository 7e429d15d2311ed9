// Draws one sixel stream in xterm.js with its image addon, in Debian's
// chromium run headless, and hands back what was drawn:
//
//   node draw.mjs STREAM WIDTH HEIGHT OUTDIR
//
// writes OUTDIR/stored.rgba (the addon's own canvas of the picture),
// OUTDIR/screen.rgba (a screenshot of the terminal as shown), both as RGBA
// bytes, and OUTDIR/result.json (their sizes, the seconds from the first
// byte to the Device Attributes answer, and the answer).  Exits 77 when chromium is
// missing.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [stream, width, height, outdir] = process.argv.slice(2);
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
if (!existsSync(browserPath)) {
  console.log(`skipped: ${browserPath} is not installed`);
  process.exit(77);
}

const browser = await chromium.launch({
  executablePath: browserPath,
  // No network here: chromium's background connections would only fail.
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--force-color-profile=srgb'],
});
try {
  const page = await browser.newPage({
    viewport: { width: Number(width) + 200, height: Number(height) + 200 },
    deviceScaleFactor: 1,
  });
  page.on('console', (message) => console.log(`page: ${message.text()}`));
  const here = dirname(fileURLToPath(import.meta.url));
  await page.goto(pathToFileURL(join(here, 'page.html')).href);
  await page.waitForFunction(() => window.imagesReady(), null, { timeout: 30000 });
  const cell = await page.evaluate(([w, h]) => window.fitPicture(w, h),
    [Number(width), Number(height)]);
  const drawn = await page.evaluate((base64) => window.drawStream(base64),
    readFileSync(stream).toString('base64'));
  // The renderer paints on the next animation frames.
  await page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const stored = await page.evaluate(() => window.storedPicture());
  const png = await page.locator('.xterm-screen').screenshot();
  // The browser decodes its own screenshot, with no colour conversion.
  const screen = await page.evaluate((base64) => window.decodePng(base64),
    png.toString('base64'));
  writeFileSync(join(outdir, 'screen.rgba'), Buffer.from(screen.rgba, 'base64'));
  if (stored) writeFileSync(join(outdir, 'stored.rgba'), Buffer.from(stored.rgba, 'base64'));
  writeFileSync(join(outdir, 'result.json'), JSON.stringify({
    seconds: drawn.seconds, answer: drawn.answer, cell,
    screen: { width: screen.width, height: screen.height },
    stored: stored ? { width: stored.width, height: stored.height } : null,
  }));
} finally {
  await browser.close();
}
