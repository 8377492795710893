import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage } from '../test-support/page-harness.mjs';
import { archiveList, openArchiveWith, press, rowPart, archiveSent } from '../test-support/archive-harness.mjs';

useBrowser();

const rightClick = (page, index) => press(page, rowPart(index, '.r-num'), 'right');

const toolbar = (page) => page.evaluate(() => ({
    on: document.getElementById('mergeToolbar').classList.contains('visible'),
    count: document.getElementById('mergeCount').textContent,
    mergeDisabled: document.getElementById('mergeAction').disabled,
    marked: Array.from(document.querySelectorAll('#remnantList .merge-selected'), (row) => +row.dataset.remnantIndex).sort((a, b) => a - b),
    selection: mergeSelection.slice(),
}));

test('merge mode: up to four members in order, the fifth ignored, the count and Merge enabled from two', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(6));
        await rightClick(page, 4);
        assert.deepEqual(await toolbar(page), { on: true, count: '1/4 selected', mergeDisabled: true, marked: [4], selection: [4] });
        await rightClick(page, 1);
        assert.deepEqual(await toolbar(page), { on: true, count: '2/4 selected', mergeDisabled: false, marked: [1, 4], selection: [4, 1] });
        for (const index of [5, 0, 2])
            await rightClick(page, index);
        assert.deepEqual(await toolbar(page), { on: true, count: '4/4 selected', mergeDisabled: false, marked: [0, 1, 4, 5], selection: [4, 1, 5, 0] });

        // While merge mode is on a left press toggles membership instead of loading.
        await press(page, rowPart(1, '.r-num'));
        assert.deepEqual((await toolbar(page)).selection, [4, 5, 0]);
        assert.deepEqual(await archiveSent(page), []);
    });
});

test('merge mode: removing the only member ends it; Cancel ends it; invalid and hidden rows never join', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(4, { 2: { invalid: true } }));
        await rightClick(page, 3);
        await rightClick(page, 3);
        assert.deepEqual(await toolbar(page), { on: false, count: '0/4 selected', mergeDisabled: true, marked: [], selection: [] });
        assert.equal(await page.evaluate(() => mergeMode), false);

        await rightClick(page, 2);
        assert.equal(await page.evaluate(() => mergeMode), false, 'an invalid row does not start merge mode');
        await rightClick(page, 0);
        await rightClick(page, 1);
        await press(page, '#mergeCancel');
        assert.deepEqual(await toolbar(page), { on: false, count: '0/4 selected', mergeDisabled: true, marked: [], selection: [] });
        await page.clock.runFor(1000);
        assert.deepEqual(await archiveSent(page), []);
    });
});

test('merge mode: Merge with one member does nothing', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(3));
        await rightClick(page, 1);
        await page.evaluate(() => confirmMergeSelection());
        await page.clock.runFor(1000);
        assert.deepEqual(await archiveSent(page), []);
        assert.equal(await page.evaluate(() => mergeMode), true);
    });
});

test('merge mode: a local delete shifts the chosen indices, so Merge names the chosen Remnants', async () => {
    await withPage({ native: true, storage: { kalmorConfirmDestructive: '0' } }, async (page) => {
        await openArchiveWith(page, archiveList(7));
        await rightClick(page, 2);
        await rightClick(page, 5);
        await press(page, rowPart(3, '.r-del'));
        assert.deepEqual((await toolbar(page)).selection, [2, 4]);
        assert.deepEqual((await toolbar(page)).marked, [2, 4], 'the chosen rows keep their marks');
        await page.clock.runFor(300);
        await press(page, '#mergeAction');
        await page.clock.runFor(430);
        assert.deepEqual(await archiveSent(page), [{ action: 'deleteRemnant', index: 3 }, { action: 'mergeRemnants', indices: [2, 4] }]);
    });
});

test('merge mode: deleting a member drops it, and a sever shifts the members above it', async () => {
    await withPage({ native: true, storage: { kalmorConfirmDestructive: '0' } }, async (page) => {
        await openArchiveWith(page, archiveList(7, { 3: { origin: 'MERGED', mergedSourceCount: 2 } }));
        for (const index of [1, 4, 6])
            await rightClick(page, index);
        await press(page, rowPart(4, '.r-del'));
        assert.deepEqual((await toolbar(page)).selection, [1, 5]);
        await page.clock.runFor(300);
        await press(page, rowPart(3, '.r-sever'));
        assert.deepEqual((await toolbar(page)).selection, [1, 4]);
        assert.deepEqual(await archiveSent(page), [{ action: 'deleteRemnant', index: 4 }, { action: 'severRemnant', index: 3 }]);
    });
});

test('merge mode: each full push drops members that are gone, invalid or merge-hidden; Merge sends only with two valid', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(6));
        for (const index of [0, 2, 4, 5])
            await rightClick(page, index);
        await page.clock.runFor(1000);
        await push(page, stateMessage({ remnants: archiveList(5, { 2: { invalid: true }, 0: { hiddenByMerge: true } }) }));
        assert.deepEqual(await toolbar(page), { on: true, count: '1/4 selected', mergeDisabled: true, marked: [4], selection: [4] });

        // Members that turn unloadable during the collapse are left out; below two nothing is sent.
        await rightClick(page, 1);
        await press(page, '#mergeAction');
        await page.clock.runFor(200);
        await push(page, stateMessage({ remnants: archiveList(5, { 1: { hiddenByMerge: true } }) }));
        await page.clock.runFor(300);
        assert.deepEqual(await archiveSent(page), []);
        assert.equal(await page.evaluate(() => mergeMode), false);
    });
});

test('merge mode in a map view: a point press toggles membership and the toolbar stays', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(4));
        await rightClick(page, 0);
        await page.evaluate(() => switchArchiveView('engine'));
        await press(page, '#engineMap [data-remnant-index="2"]');
        assert.deepEqual((await toolbar(page)).selection, [0, 2]);
        assert.equal(await page.evaluate(() => document.querySelector('#engineMap [data-remnant-index="2"]').classList.contains('merge-selected')), true);
        assert.deepEqual(await archiveSent(page), []);
        assert.equal((await toolbar(page)).on, true);
    });
});

test('mock mode: Merge merges in the page and hides the sources', async () => {
    await withPage({ native: false }, async (page) => {
        await page.evaluate((list) => { window.kalmorReceiveState({ remnants: list, currentRemnantIndex: -1 }); openArchive(); }, archiveList(3));
        await rightClick(page, 0);
        await rightClick(page, 2);
        await press(page, '#mergeAction');
        await page.clock.runFor(430);
        const state = await page.evaluate(() => ({ count: remnants.length, hidden: remnants.map((r) => r.hiddenByMerge), origin: remnants[3].origin, badge: document.getElementById('archiveCount').textContent }));
        assert.deepEqual(state, { count: 4, hidden: [true, false, true, false], origin: 'MERGED', badge: '2' });
    });
});
