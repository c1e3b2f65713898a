// Debian's Chromium, headless, driven by playwright-core: the one way the page layers start a
// browser. Without the background-networking flags Chromium tries hosts the closed network
// refuses, many at a time.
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
