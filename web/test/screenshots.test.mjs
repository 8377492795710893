import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { useBrowser, withPage, push, stateMessage, remnant, repoRoot } from '../test-support/page-harness.mjs';

useBrowser();

// For people to look at; nothing here compares pixels.
const outDir = resolve(repoRoot, process.env.KALMOR_SCREENSHOT_DIR || 'build/page-screenshots');

for (const percent of [100, 150]) {
    test(`main view at ${percent} % fills the editor window and is captured`, async () => {
        const viewport = { width: 980 * percent / 100, height: 420 * percent / 100 };
        await withPage({ native: true, viewport, storage: { kalmorUiScale: String(percent) } }, async (page) => {
            await push(page, stateMessage({ remnants: [remnant(0, { name: 'Ash Choir', fate: 'SCARRED' })], currentRemnantIndex: 0, globalMix: 64, globalMixCeiling: 80 }));
            await page.evaluate(() => document.fonts.ready);
            const box = await page.evaluate(() => {
                const r = document.getElementById('plugin').getBoundingClientRect();
                return { width: Math.round(r.width), height: Math.round(r.height), zoom: getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim() };
            });
            assert.deepEqual(box, { ...viewport, zoom: (percent / 100).toFixed(4) });
            mkdirSync(outDir, { recursive: true });
            const file = resolve(outDir, `main-view-${percent}.png`);
            await page.screenshot({ path: file });
            assert.ok(statSync(file).size > 1000);
        });
    });
}
