import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { useBrowser, withPage, push, stateMessage, repoRoot } from '../test-support/page-harness.mjs';
import { archiveList } from '../test-support/archive-harness.mjs';

useBrowser();

// For people to look at: the statistics panel, a milestone toast, walkthrough steps and a guidance
// tooltip. Nothing here compares pixels.
const outDir = resolve(repoRoot, process.env.KALMOR_SCREENSHOT_DIR || 'build/page-screenshots');
const key = (i) => `14 Mar 2026|9:26:5${i}am`;

const archive = archiveList(12, {
    0: { name: 'Ash Choir', fav: true, collection: 'VOCALS' },
    1: { name: 'Glass Orchard', fate: 'SCARRED', collection: 'VOCALS' },
    2: { name: 'Ember Vault', origin: 'MORPHED', morphSourceKey: key(0) },
    4: { name: 'Tidal Rust', origin: 'MERGED', mergedSourceCount: 2, collection: 'DRUMS' },
    5: { name: 'Hollow Bell', fate: 'EXTINCT', collection: 'RUINED' },
});
const storage = {
    kalmorInitiationSeen: '1',
    kalmorTooltips: '1',
    kalmorArchiveStatsEvents: JSON.stringify({ fractures: 41, offerAttempts: 23, preserved: 12, lost: 11, currentLostStreak: 2, deleted: 3, shuffleUses: 7, mergedCreated: 1, separated: 0 }),
    kalmorArchiveSeenTagCounts: JSON.stringify({ 'EROSION HIGH': 9, 'VEIL VOID': 6, 'SCATTER LOW': 6, 'MIRROR EXTREME': 4, 'EROSION TRACE': 2, 'MIRROR LOW': 2, 'VEIL NULL': 1 }),
    kalmorArchiveMilestonesSeen: JSON.stringify(['first_remnant', 'count_10', 'first_morphed', 'first_scarred', 'first_merged']),
};

async function shoot(page, name, percent) {
    await page.evaluate(() => document.fonts.ready);
    const file = resolve(outDir, `${name}-${percent}.png`);
    await page.screenshot({ path: file, animations: 'disabled' });
    assert.ok(statSync(file).size > 1000, name);
}

for (const percent of [100, 150]) {
    test(`statistics, toast, walkthrough and guidance at ${percent} % are captured`, async () => {
        mkdirSync(outDir, { recursive: true });
        const viewport = { width: 980 * percent / 100, height: 420 * percent / 100 };
        await withPage({ native: true, viewport, storage: { ...storage, kalmorUiScale: String(percent) } }, async (page) => {
            // Without the extinct one at first, so the full list below reaches a milestone for the toast.
            await push(page, stateMessage({ remnants: archive.filter((r, i) => i !== 5), currentRemnantIndex: 0 }));
            await page.evaluate(() => { openArchive(); toggleArchiveMarksPanel(); });
            for (const tab of ['overview', 'history', 'engines', 'milestones']) {
                await page.evaluate((t) => setArchiveStatsTab(t), tab);
                await shoot(page, `stats-${tab}`, percent);
            }
            await page.evaluate(() => closeArchive());
            await push(page, stateMessage({ remnants: archive, currentRemnantIndex: 0 }));
            await shoot(page, 'milestone-toast', percent);
            await page.clock.runFor(6000);

            await page.evaluate(() => openInitiation());
            await page.clock.runFor(50);
            await shoot(page, 'initiation-step1', percent);
            await page.evaluate(() => setInitiationStep(2));
            await shoot(page, 'initiation-step3', percent);
            await page.evaluate(() => { openArchive(); setInitiationStep(5); });
            await page.clock.runFor(400);
            await page.evaluate(() => positionInitiation());
            await shoot(page, 'initiation-step6', percent);
            await page.evaluate(() => { skipInitiation(); closeArchive(); });

            const mix = await page.evaluate(() => { const r = document.getElementById('globalMixControl').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
            await page.mouse.move(mix[0], mix[1]);
            await page.clock.runFor(50);
            await shoot(page, 'guidance-mix', percent);
        });
    });
}
