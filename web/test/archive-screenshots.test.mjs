import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { useBrowser, withPage, remnant, repoRoot } from '../test-support/page-harness.mjs';
import { archiveList, openArchiveWith, press, rowPart } from '../test-support/archive-harness.mjs';

useBrowser();

// For people to look at; nothing here compares pixels.
const outDir = resolve(repoRoot, process.env.KALMOR_SCREENSHOT_DIR || 'build/page-screenshots');

function sampleArchive() {
    const key = (i) => `14 Mar 2026|9:26:5${i}am`;
    return archiveList(14, {
        0: { name: 'Ash Choir', fav: true, collection: 'VOCALS' },
        1: { name: 'Glass Orchard', fate: 'SCARRED' },
        2: { name: 'Ember Vault', origin: 'MORPHED', morphSourceKey: key(0) },
        3: { name: '', invalid: true },
        4: { name: 'Tidal Rust', origin: 'MERGED', mergedSourceCount: 2 },
        5: { name: 'Hollow Bell', fate: 'EXTINCT', collection: 'RUINED' },
        6: { name: 'Salt Lantern', origin: 'MORPHED', morphSourceKey: key(2) },
        7: { name: 'Night Loom', fav: true },
        8: { name: 'Slow Iron', origin: 'MORPHED', morphSourceKey: key(1) },
    }).map((r, i) => (i >= 9 ? { ...r, name: `Drift ${i}` } : r));
}

const SHOTS = [
    { name: 'archive-list', set: async () => {} },
    { name: 'archive-list-compact', storage: { kalmorArchiveDensity: 'compact' }, set: async () => {} },
    { name: 'archive-field', set: (page) => page.evaluate(() => switchArchiveView('heatmap')) },
    { name: 'archive-stars', set: (page) => page.evaluate(() => switchArchiveView('constellation')) },
    { name: 'archive-compass', set: (page) => page.evaluate(() => switchArchiveView('engine')) },
    { name: 'archive-line', set: (page) => page.evaluate(() => switchArchiveView('lineage')) },
    { name: 'archive-merge', set: async (page) => { for (const i of [13, 12, 10]) await press(page, rowPart(i, '.r-num'), 'right'); } },
    { name: 'archive-confirm', set: (page) => page.evaluate(() => deleteRemnant(1)) },
];

for (const percent of [100, 150]) {
    for (const shot of SHOTS) {
        test(`${shot.name} at ${percent} % is captured`, async () => {
            const viewport = { width: 980 * percent / 100, height: 420 * percent / 100 };
            await withPage({ native: true, viewport, storage: { kalmorUiScale: String(percent), ...shot.storage } }, async (page) => {
                await openArchiveWith(page, sampleArchive(), { currentRemnantIndex: 7 });
                await shot.set(page);
                await page.evaluate(() => document.fonts.ready);
                await page.evaluate(() => { document.getElementById('modalBody').scrollTop = 0; });
                mkdirSync(outDir, { recursive: true });
                const file = resolve(outDir, `${shot.name}-${percent}.png`);
                await page.screenshot({ path: file });
                assert.ok(statSync(file).size > 1000);
            });
        });
    }
}
