import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { useBrowser, withPage, push, stateMessage, fragment, remnant, repoRoot } from '../test-support/page-harness.mjs';

useBrowser();

// For people to look at: the main view in its states. Nothing here compares pixels.
const outDir = resolve(repoRoot, process.env.KALMOR_SCREENSHOT_DIR || 'build/page-screenshots');

const list = [remnant(0, { name: 'Ash Choir', origin: 'MORPHED', fate: 'SCARRED' })];
const states = [
    { name: 'idle', msg: { state: 'idle', fragment: null } },
    { name: 'liminal', msg: { fragment: fragment(72, 34, 12, 95), keeperBias: 2 } },
    { name: 'deciding', msg: { state: 'deciding', canOffer: false }, settle: 1300 },
    { name: 'preserved', msg: { remnants: list, currentRemnantIndex: 0, canOffer: false, result: { id: 1, preserved: true } }, peak: true },
    { name: 'lost', msg: { state: 'idle', fragment: null, result: { id: 1, preserved: false } }, peak: true },
    { name: 'bypassed', msg: { hostBypassed: true } },
    { name: 'delta', msg: { deltaMode: true, stereoCorrelation: -0.6 } },
    { name: 'morph', msg: { remnants: list, currentRemnantIndex: 0, morphMode: true, morphFragmentActive: true, globalMix: 40, globalMixCeiling: 70 } },
];

for (const percent of [100, 150]) {
    test(`main view states at ${percent} % are captured`, async () => {
        const viewport = { width: 980 * percent / 100, height: 420 * percent / 100 };
        mkdirSync(outDir, { recursive: true });
        for (const s of states) {
            await withPage({ native: true, viewport, storage: { kalmorUiScale: String(percent) } }, async (page) => {
                await push(page, stateMessage(s.msg));
                await page.clock.runFor(s.settle || 600);
                await page.evaluate(() => document.fonts.ready);
                if (s.peak) {
                    // The result word at its peak: the animations are held there.
                    await page.evaluate(() => document.getAnimations().forEach((a) => { a.pause(); a.currentTime = 700; }));
                }
                const file = resolve(outDir, `main-${s.name}-${percent}.png`);
                await page.screenshot({ path: file, animations: s.peak ? 'allow' : 'disabled' });
                assert.ok(statSync(file).size > 1000);
            });
        }
    });
}
