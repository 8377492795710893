import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, remnant } from '../test-support/page-harness.mjs';
import { archiveList, openArchiveWith, press, rowSel, rowPart, archiveSent, shownRows } from '../test-support/archive-harness.mjs';

useBrowser();

// What each archive gesture sends in native mode. Each case starts from a fresh page whose
// archive holds five Remnants (4 is MERGED from two sources) and is open on the list.
const ACTION_CASES = [
    {
        name: 'a row press loads the Remnant and keeps the archive open',
        run: async (page) => press(page, rowPart(2, '.r-num')),
        want: [{ action: 'loadRemnant', index: 2 }],
        open: true,
    },
    {
        name: 'the star toggles the favourite',
        run: async (page) => press(page, rowPart(1, '.r-star')),
        want: [{ action: 'toggleFavourite', index: 1 }],
        open: true,
    },
    {
        name: 'the vessel selector sends the chosen vessel',
        run: async (page) => {
            await page.focus(rowPart(3, '.r-vessel'));
            await page.selectOption(rowPart(3, '.r-vessel'), 'DRUMS');
        },
        want: [{ action: 'setRemnantCollection', index: 3, collection: 'DRUMS' }],
        open: true,
    },
    {
        name: 'a vessel choice in lower case is sent upper-cased',
        run: async (page) => page.evaluate(() => setRemnantVessel(3, 'pads')),
        want: [{ action: 'setRemnantCollection', index: 3, collection: 'PADS' }],
        open: true,
    },
    {
        name: '"×" with confirmation deletes once Delete is pressed',
        run: async (page) => {
            await press(page, rowPart(1, '.r-del'));
            assert.deepEqual(await archiveSent(page), [], 'nothing is sent before the confirmation');
            await page.clock.runFor(300);
            await press(page, '#archiveConfirmProceed');
        },
        want: [{ action: 'deleteRemnant', index: 1 }],
        open: true,
    },
    {
        name: '"×" without confirmation deletes at once',
        storage: { kalmorConfirmDestructive: '0' },
        run: async (page) => press(page, rowPart(1, '.r-del')),
        want: [{ action: 'deleteRemnant', index: 1 }],
        open: true,
    },
    {
        name: 'a press on the confirmation backdrop deletes nothing',
        run: async (page) => {
            await press(page, rowPart(1, '.r-del'));
            await page.mouse.click(4, 4);
        },
        want: [],
        open: true,
    },
    {
        name: 'the sever button of a merged Remnant severs after Separate',
        run: async (page) => {
            await press(page, rowPart(4, '.r-sever'));
            await page.clock.runFor(300);
            await press(page, '#archiveConfirmProceed');
        },
        want: [{ action: 'severRemnant', index: 4 }],
        open: true,
    },
    {
        name: 'three rows chosen in merge mode, then Merge, send one merge in that order after 430 ms',
        run: async (page) => {
            for (const index of [3, 0, 2])
                await press(page, rowPart(index, '.r-num'), 'right');
            await press(page, '#mergeAction');
            await page.clock.runFor(429);
            assert.deepEqual(await archiveSent(page), [], 'the merge waits for the collapse');
            await page.clock.runFor(1);
        },
        want: [{ action: 'mergeRemnants', indices: [3, 0, 2] }],
        open: true,
    },
    {
        name: 'a double press on Merge sends one merge',
        run: async (page) => {
            for (const index of [1, 2])
                await press(page, rowPart(index, '.r-num'), 'right');
            await press(page, '#mergeAction');
            await page.clock.runFor(300);
            await press(page, '#mergeAction');
            await page.clock.runFor(1000);
        },
        want: [{ action: 'mergeRemnants', indices: [1, 2] }],
        open: true,
    },
    {
        name: 'the shuffle pulses, then loads the drawn Remnant',
        run: async (page) => press(page, '#archiveShuffleBtn'),
        want: (sent) => sent.length === 2 && sent[0].action === 'pulseArchiveShuffle' && sent[1].action === 'loadRemnant' && [0, 1, 2, 3, 4].includes(sent[1].index),
        open: true,
    },
    {
        name: 'a press on a mini waveform loads and closes the archive',
        run: async (page) => press(page, rowPart(0, '.r-wave')),
        want: [{ action: 'loadRemnant', index: 0 }],
        open: false,
    },
    {
        name: 'a name typed in a field is sent once, exactly as typed, when Enter commits it',
        run: async (page) => {
            await page.focus(rowPart(2, '.r-name-input'));
            await page.evaluate((s) => { document.querySelector(s).select(); }, rowPart(2, '.r-name-input'));
            await page.keyboard.type(' a ');
            await page.keyboard.press('Enter');
        },
        want: [{ action: 'renameRemnant', index: 2, name: ' a ' }],
        open: true,
    },
    {
        name: 'a name typed in a field is sent once after a pause, and not again when the field is left',
        run: async (page) => {
            await page.focus(rowPart(2, '.r-name-input'));
            await page.evaluate((s) => { document.querySelector(s).select(); }, rowPart(2, '.r-name-input'));
            await page.keyboard.type('Salt');
            await page.waitForTimeout(1200);
            await page.evaluate((s) => { document.querySelector(s).blur(); }, rowPart(2, '.r-name-input'));
        },
        want: [{ action: 'renameRemnant', index: 2, name: 'Salt' }],
        open: true,
    },
    {
        name: 'a name typed in a field is sent once when the field is left before the pause',
        run: async (page) => {
            await page.focus(rowPart(2, '.r-name-input'));
            await page.evaluate((s) => { document.querySelector(s).select(); }, rowPart(2, '.r-name-input'));
            await page.keyboard.type('Ash');
            await page.evaluate((s) => { document.querySelector(s).blur(); }, rowPart(2, '.r-name-input'));
            await page.waitForTimeout(1000);
        },
        want: [{ action: 'renameRemnant', index: 2, name: 'Ash' }],
        open: true,
    },
];

for (const c of ACTION_CASES) {
    test(`archive action: ${c.name}`, async () => {
        await withPage({ native: true, storage: c.storage }, async (page) => {
            const list = archiveList(5, { 4: { origin: 'MERGED', mergedSourceCount: 2 } });
            await openArchiveWith(page, list);
            await c.run(page);
            const sent = await archiveSent(page);
            if (typeof c.want === 'function')
                assert.ok(c.want(sent), JSON.stringify(sent));
            else
                assert.deepEqual(sent, c.want);
            assert.equal(await page.evaluate(() => isArchiveOpen()), c.open);
        });
    });
}

// Filtering and sorting. Values are chosen so each case has one right answer.
const FILTER_REMNANTS = [
    { name: 'Ash Choir', collection: 'DRUMS', erosion: 60, scatter: 20, rupture: 5, mirror: 95, fav: true },
    { name: '', collection: 'DEFAULT', erosion: 9.5, scatter: 20, rupture: 40, mirror: 0 },
    { name: 'ember', collection: 'PADS', erosion: 55, scatter: 80, rupture: 90, mirror: 30 },
    { name: 'Ash choir', collection: 'DRUMS', erosion: 15, scatter: 70, rupture: 10, mirror: 10, fav: true },
    { name: 'quiet', collection: 'VOCALS', erosion: 0, scatter: 0, rupture: 0, mirror: 0, hiddenByMerge: true },
    { name: 'Remnant', collection: 'ATMOS', erosion: 100, scatter: 50, rupture: 50, mirror: 50 },
];

const FILTER_CASES = [
    { name: 'newest first by default; merge-hidden left out', set: () => {}, rows: [5, 3, 2, 1, 0], count: '5 REMNANTS' },
    { name: 'oldest', set: () => setArchiveSort('oldest'), rows: [0, 1, 2, 3, 5] },
    { name: 'name: same names newest first, unnamed as "remnant"', set: () => setArchiveSort('name'), rows: [3, 0, 2, 5, 1] },
    { name: 'intensity, highest first', set: () => setArchiveSort('intensity'), rows: [5, 2, 0, 3, 1] },
    { name: 'search in stored names, any case', set: () => setArchiveSearch('  ASH '), rows: [3, 0], count: '5 REMNANTS' },
    { name: 'the display name of an unnamed Remnant is not searched', set: () => setArchiveSearch('remnant'), rows: [5] },
    { name: 'vessels', set: () => { setVesselFilter('DRUMS'); setVesselFilter('PADS'); }, rows: [3, 2, 0] },
    { name: 'a fractional value takes its level (9.5 is TRACE)', set: () => toggleFilter('erosion', 'TRACE'), rows: [1] },
    { name: 'levels within a group combine with OR', set: () => { toggleFilter('erosion', 'HIGH'); toggleFilter('erosion', 'LOW'); }, rows: [3, 2, 0] },
    { name: 'groups combine with AND; the "veil" group reads Mirror', set: () => { toggleFilter('erosion', 'HIGH'); toggleFilter('veil', 'VOID'); }, rows: [0] },
    { name: 'FAV shows favourites only, counted', set: () => switchTab('fav'), rows: [3, 0], count: '2 REMNANTS' },
    { name: 'nothing passes: the filter text', set: () => setArchiveSearch('zzz'), rows: [], empty: 'no remnants match current filter' },
];

for (const c of FILTER_CASES) {
    test(`archive filter: ${c.name}`, async () => {
        await withPage({ native: true }, async (page) => {
            await openArchiveWith(page, FILTER_REMNANTS.map((r, i) => remnant(i, r)));
            await page.evaluate(c.set);
            assert.deepEqual(await shownRows(page), c.rows);
            if (c.count)
                assert.equal(await page.textContent('#modalCount'), c.count);
            const empty = await page.evaluate(() => { const e = document.getElementById('emptyMsg'); return e.style.display === 'none' ? '' : e.textContent; });
            assert.equal(empty, c.empty || '');
        });
    });
}

test('archive filter: a map view ignores the FAV tab but keeps the filters', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, FILTER_REMNANTS.map((r, i) => remnant(i, r)));
        await page.evaluate(() => { switchTab('fav'); toggleFilter('scatter', 'LOW'); switchArchiveView('heatmap'); });
        const points = await page.evaluate(() => Array.from(document.querySelectorAll('#heatmapGrid .heatmap-point'), (p) => +p.dataset.remnantIndex).sort());
        assert.deepEqual(points, [0, 1]);
    });
});

test('archive empty texts and counts', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, []);
        assert.equal(await page.textContent('#emptyMsg'), 'no remnants preserved');
        assert.equal(await page.textContent('#modalCount'), '0 REMNANTS');
        await page.evaluate(() => switchArchiveView('constellation'));
        assert.equal(await page.isVisible('#constellationEmpty'), true);
        assert.equal(await page.isVisible('#emptyMsg'), false);

        await push(page, stateMessage({ remnants: [remnant(0)] }));
        await page.evaluate(() => switchTab('fav'));
        assert.equal(await page.textContent('#emptyMsg'), 'no favourites yet — star a remnant');
        await page.evaluate(() => switchTab('all'));
        assert.equal(await page.textContent('#modalCount'), '1 REMNANT');
        assert.equal(await page.textContent('#archiveCount'), '1');
    });
});

test('archive keyboard: arrows step through loadable rows in shown order, without wrap', async () => {
    await withPage({ native: true }, async (page) => {
        // Shown newest first: 4, 3, 1 (invalid), 0; 2 is merge-hidden.
        await openArchiveWith(page, archiveList(5, { 1: { invalid: true }, 2: { hiddenByMerge: true } }));
        const steps = [['ArrowDown', 4], ['ArrowDown', 3], ['ArrowDown', 0], ['ArrowDown', 0], ['ArrowUp', 3], ['ArrowUp', 4], ['ArrowUp', 4]];
        for (const [key, want] of steps) {
            await page.keyboard.press(key);
            assert.equal(await page.evaluate(() => selectedRemnantIndex), want, `${key} selects ${want}`);
            assert.equal(await page.evaluate(() => document.querySelector('#remnantList .remnant-item.selected').dataset.remnantIndex), String(want));
        }
        const loads = (await archiveSent(page)).map((m) => m.index);
        assert.deepEqual(loads, [4, 3, 0, 0, 3, 4, 4]);

        // Arrow Up with nothing current takes the last choice.
        await push(page, stateMessage({ remnants: archiveList(5, { 1: { invalid: true }, 2: { hiddenByMerge: true } }), currentRemnantIndex: -1 }));
        await page.keyboard.press('ArrowUp');
        assert.equal(await page.evaluate(() => selectedRemnantIndex), 0);

        // Nothing while the search field has focus, nor in merge mode.
        const before = (await archiveSent(page)).length;
        await page.focus('#archiveSearchInput');
        await page.keyboard.press('ArrowDown');
        await page.evaluate(() => { document.activeElement.blur(); selectRemnantForMerge(3); });
        await page.keyboard.press('ArrowDown');
        assert.equal((await archiveSent(page)).length, before);
    });
});

test('archive guard: a push while a name field has focus keeps the field; the push after blur rebuilds', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(3));
        const field = rowPart(1, '.r-name-input');
        await page.focus(field);
        await page.evaluate((s) => { const f = document.querySelector(s); f.value = 'Half typed'; f.setSelectionRange(4, 4); f.__mark = 1; }, field);
        await page.clock.runFor(1000);
        await push(page, stateMessage({ remnants: archiveList(3, { 1: { name: 'Pushed' }, 2: { fav: true } }) }));
        const held = await page.evaluate((s) => { const f = document.querySelector(s); return [f.__mark, f.value, f.selectionStart, document.activeElement === f]; }, field);
        assert.deepEqual(held, [1, 'Half typed', 4, true]);

        await page.evaluate(() => document.activeElement.blur());
        await push(page, stateMessage({ remnants: archiveList(3, { 1: { name: 'Pushed' }, 2: { fav: true } }) }));
        const rebuilt = await page.evaluate((s) => { const f = document.querySelector(s); return [f.__mark ?? null, f.value]; }, field);
        assert.deepEqual(rebuilt, [null, 'Pushed']);
        assert.equal(await page.textContent(rowPart(2, '.r-star')), '★');
    });
});

test('archive guard: a push within 550 ms of a row press and during a held press is deferred', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(3));
        const changed = stateMessage({ remnants: archiveList(3, { 0: { name: 'Changed' } }) });
        const shownName = () => page.evaluate((s) => document.querySelector(s).value, rowPart(0, '.r-name-input'));

        await press(page, rowPart(2, '.r-num'));
        await page.clock.runFor(500);
        await push(page, changed);
        assert.equal(await shownName(), 'Remnant 0', 'deferred inside the guard');
        await page.clock.runFor(60);
        await push(page, changed);
        assert.equal(await shownName(), 'Changed', 'applied once the guard has passed');

        // A press still held defers any push, however long it is held.
        const at = await page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }, rowPart(1, '.r-num'));
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.clock.runFor(2000);
        await push(page, stateMessage({ remnants: archiveList(3, { 0: { name: 'Later' } }) }));
        assert.equal(await shownName(), 'Changed');
        await page.mouse.up();
    });
});

test('archive selection: a press that moves more than 7 px or lands on an invalid row selects nothing', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(3, { 1: { invalid: true } }));
        await press(page, rowPart(1, '.r-num'));
        const at = await page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: r.left + 10, y: r.top + r.height / 2 }; }, rowPart(0, '.r-num'));
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.mouse.move(at.x + 8, at.y);
        await page.mouse.up();
        assert.deepEqual(await archiveSent(page), []);
        assert.equal(await page.evaluate(() => remnantMouseState), null);
    });
});

test('archive: unstarring on the FAV tab removes the row at once; the answering push does not rebuild', async () => {
    await withPage({ native: true }, async (page) => {
        const favs = archiveList(3, { 0: { fav: true }, 2: { fav: true } });
        await openArchiveWith(page, favs);
        await page.evaluate(() => switchTab('fav'));
        await press(page, rowPart(2, '.r-star'));
        assert.deepEqual(await shownRows(page), [0]);
        await page.evaluate((s) => { document.querySelector(s).__mark = 1; }, rowSel(0));
        await page.clock.runFor(600);
        await push(page, stateMessage({ remnants: archiveList(3, { 0: { fav: true } }) }));
        assert.equal(await page.evaluate((s) => document.querySelector(s).__mark, rowSel(0)), 1);
    });
});

test('archive times follow the time setting, cached rows included', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, [remnant(0, { time: '3:07:42pm', date: '07/03/2026' })]);
        const dateText = () => page.evaluate((s) => document.querySelector(s).innerText.replace(/\n/g, ' '), rowPart(0, '.r-date'));
        assert.equal(await dateText(), '07/03/26 15:07');
        await page.evaluate(() => { timeFormat = 'ampm'; dateFormat = 'yymmdd'; renderArchive(); });
        assert.equal(await dateText(), '26/03/07 3:07 PM');
    });
});

test('a failing Archive save shows its warning over the page until a push clears it', async () => {
    await withPage({ native: true }, async (page) => {
        const banner = () => page.evaluate(() => {
            const element = document.getElementById('archiveWarning');
            return element ? { text: element.textContent, shown: getComputedStyle(element).display !== 'none' } : null;
        });
        const warning = 'Archive not saved: its folder is read-only (/home/u/.config/Tovin Audio/Kalmor).';

        await push(page, stateMessage({ archiveWarning: '' }));
        assert.equal(await banner(), null, 'nothing shown while saves succeed');

        await push(page, stateMessage({ archiveWarning: warning }));
        assert.deepEqual(await banner(), { text: warning, shown: true });

        // Partial pushes keep carrying it; a hostile value is no warning.
        await push(page, stateMessage({ archiveWarning: warning, remnants: undefined }));
        assert.deepEqual(await banner(), { text: warning, shown: true });
        await push(page, stateMessage({ archiveWarning: { html: '<b>x</b>' } }));
        assert.equal((await banner()).shown, false);

        await push(page, stateMessage({ archiveWarning: warning }));
        await push(page, stateMessage({ archiveWarning: '' }));
        assert.equal((await banner()).shown, false, 'gone once a save succeeded');
    });
});
