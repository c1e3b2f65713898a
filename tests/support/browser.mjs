// Debian's Chromium, headless, driven by playwright-core: the one way the page layers start a
// browser. Without the background-networking flags Chromium tries hosts the closed network
// refuses, many at a time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

export const chromiumPath = process.env.TLL_CHROMIUM || '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Where the page layers put their screenshots: a scratch folder, so that a test run changes no
// tracked file. scripts/screenshots.sh points it at docs/ to renew the pictures there.
export const screenshotDir =
  process.env.TLL_SCREENSHOT_DIR || path.join(os.tmpdir(), 'tll-page-screenshots');

// A screenshot of page as a person sees it (no focus ring, no hover), as screenshotDir/name:
// the whole page, or only the element `selector` names.
export async function takeScreenshot(page, name, selector) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.evaluate(() => document.activeElement?.blur());
  await page.mouse.move(0, 0);
  const where = path.join(screenshotDir, name);
  if (selector) await page.locator(selector).screenshot({ path: where });
  else await page.screenshot({ path: where, fullPage: true });
}
