#!/usr/bin/env node
// The page's side of a full state push: the script exactly as the editor sends it (written by
// kalmor_procbench's StatePushFull1000Remnants case, path in the first argument) run in the page
// in Debian's Chromium, with the style and layout it forces. Prints "<case> <milliseconds>"
// (median of several runs), then the fastest. Not a test: the machine is shared and times drift.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { pageUrl } from '../test-support/page-harness.mjs';

const CHROMIUM = process.env.KALMOR_CHROMIUM || '/usr/bin/chromium';
const RUNS = 7;
const scriptPath = process.argv[2];
if (!scriptPath) {
    console.error('usage: push-apply.mjs <state push script>');
    process.exit(2);
}
const script = readFileSync(scriptPath, 'utf8');

// Runs in the page: parse and run the script as the web view would, then settle layout.
function applyPush(text) {
    const t0 = performance.now();
    (0, eval)(text);
    void document.body.offsetHeight;
    const ms = performance.now() - t0;
    if (window.__kalmorErrorLog.length)
        throw new Error(JSON.stringify(window.__kalmorErrorLog));
    return { ms, shown: document.getElementById('archiveCount').textContent };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
    const first = [], again = [];
    let shown = '';
    for (let run = 0; run < RUNS; run++) {
        const context = await browser.newContext({ viewport: { width: 980, height: 420 } });
        await context.addInitScript(() => { window.__JUCE__ = { backend: { emitEvent() {} } }; });
        const page = await context.newPage();
        await page.goto(pageUrl);
        await page.waitForFunction(() => typeof window.kalmorReceiveState === 'function');
        const a = await page.evaluate(applyPush, script);
        const b = await page.evaluate(applyPush, script);
        first.push(a.ms);
        again.push(b.ms);
        shown = b.shown;
        await context.close();
    }
    // The page must really have taken the push in: its Archive count shows every Remnant.
    console.log(`page shows ${shown} Remnants after the push (script ${(script.length / 1024).toFixed(0)} KB)`);
    console.log(`PagePushFullFirst ${median(first).toFixed(2)} (fastest ${Math.min(...first).toFixed(2)})`);
    console.log(`PagePushFullAgain ${median(again).toFixed(2)} (fastest ${Math.min(...again).toFixed(2)})`);
} finally {
    await browser.close();
}
