import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, remnant } from '../test-support/page-harness.mjs';

useBrowser();

test('mock merge: first occurrences of visible Remnants, means, worst fate, sources hidden', async () => {
    await withPage({}, async (page) => {
        const list = [
            remnant(0, { erosion: 29, scatter: 10, rupture: 0, mirror: 100, maxMix: 80, fate: 'SCARRED', name: 'A', fav: true }),
            remnant(1, { erosion: 30, scatter: 20, rupture: 50, mirror: 0, maxMix: 40, name: 'B' }),
            remnant(2, { hiddenByMerge: true, name: 'hidden' }),
            remnant(3, { erosion: 0, scatter: 0, rupture: 100, mirror: 50, fate: 'EXTINCT', maxMix: 0, name: 'C' }),
        ];
        await push(page, stateMessage({ remnants: list }));
        const refused = await page.evaluate(() => [kalmorMockMergeRemnants([0, 0, 2, 9]), kalmorMockMergeRemnants('0,1'), remnants.length]);
        assert.deepEqual(refused, [false, false, 4], 'fewer than two usable sources do nothing');

        const merged = await page.evaluate(() => { kalmorMockMergeRemnants([1, 1, 0, 2, 9]); return remnants; });
        assert.equal(merged.length, 5);
        const m = merged[4];
        assert.deepEqual(
            [m.index, m.name, m.origin, m.fate, m.mergedSourceCount, m.fav, m.hiddenByMerge, m.morphSourceKey, m.stableKey.startsWith('mock-merged-')],
            [4, '', 'MERGED', 'SCARRED', 2, false, false, '', true]);
        assert.deepEqual([m.erosion, m.scatter, m.rupture, m.mirror, m.veil, m.maxMix], [29.5, 15, 25, 50, 50, 60]);
        assert.deepEqual(m.levels.erosion, { name: 'LOW', cls: 'lv-low' }, '29.5 is LOW, as on the native side');
        assert.deepEqual(m.levels.veil, { name: 'HIGH', cls: 'lv-high' });
        assert.deepEqual(merged.map((r) => r.hiddenByMerge), [true, true, true, false, false]);

        const extinct = await page.evaluate(() => { kalmorMockMergeRemnants([3, 4]); return remnants[5]; });
        assert.equal(extinct.fate, 'EXTINCT');
        assert.equal(extinct.mergedSourceCount, 2);
    });
});

test('mock sever: only a merged Remnant; everything shows again and nothing stays current', async () => {
    await withPage({}, async (page) => {
        const list = [remnant(0, { hiddenByMerge: true }), remnant(1, { hiddenByMerge: true }), remnant(2, { origin: 'MERGED', mergedSourceCount: 2 }), remnant(3)];
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 2, morphMode: true }));
        assert.equal(await page.evaluate(() => kalmorMockSeverRemnant(3)), false, 'not merged');
        assert.equal(await page.evaluate(() => kalmorMockSeverRemnant(2)), true);
        const after = await page.evaluate(() => ({
            list: remnants.map((r) => [r.index, r.name, r.hiddenByMerge]),
            state: [selectedRemnantIndex, archiveSelectedRemnantIndex, cur, ps, morphMode, document.body.classList.contains('morph-mode')],
        }));
        assert.deepEqual(after.list, [[0, 'Remnant 0', false], [1, 'Remnant 1', false], [2, 'Remnant 3', false]]);
        assert.deepEqual(after.state, [-1, -1, null, 'idle', false, false]);
    });
});

test('in mock mode the Keeper actions send nothing and Fracture is refused while deciding', async () => {
    await withPage({}, async (page) => {
        await page.evaluate(() => {
            window.__mock = [];
            window.mockFracture = () => window.__mock.push('fracture');
            window.mockOffer = () => window.__mock.push('offer');
        });
        await push(page, stateMessage({ state: 'deciding' }));
        await page.evaluate(() => { doFracture(); doOffer(); });
        assert.deepEqual(await page.evaluate(() => window.__mock), []);
        await push(page, stateMessage({ state: 'liminal', canOffer: true }));
        await page.evaluate(() => { doFracture(); doOffer(); });
        assert.deepEqual(await page.evaluate(() => window.__mock), ['fracture', 'offer']);
    });
});
