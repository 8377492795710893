import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, openPage, push, sent, stateMessage, fragment, remnant } from '../test-support/page-harness.mjs';

useBrowser();

function viewOf(page) {
    return page.evaluate(() => ({
        ps,
        selected: selectedRemnantIndex,
        archiveSelected: archiveSelectedRemnantIndex,
        mix: globalMix,
        ceiling: globalMixCeiling,
        mutePersistence,
        orderLock,
        morph: morphMode,
        delta: deltaMode,
        order: engineOrder.join(','),
        solos: [...soloEngines].sort().join(','),
        bypassed: hostBypassed,
        hasFragment: cur !== null,
        correlation: nativeStereoCorrelation,
        body: ['delta-mode', 'morph-mode', 'host-bypassed', 'velthar-mode', 'live-mode', 'fracturing-state', 'deciding-state']
            .filter((c) => document.body.classList.contains(c)).join(' '),
        tag: document.getElementById('fragTag').textContent,
        title: document.getElementById('fragmentTitle').textContent,
        offerEnabled: document.getElementById('offerBtn').classList.contains('enabled'),
        fractureDisabled: document.getElementById('fractureBtn').disabled,
        cells: ['pErosion', 'pScatter', 'pRupture', 'pVeil'].map((id) => document.getElementById(id).className + ':' + document.getElementById(id).textContent).join(' '),
    }));
}

const twoRemnants = [remnant(0, { name: '  Ash Choir  ' }), remnant(1, { name: '' })];

test('state pushes are applied: classes, current Remnant, mix under its ceiling, locks, solos', async () => {
    const cases = [
        { name: 'plain liminal Fragment', msg: {}, want: { ps: 'liminal', body: '', tag: 'ACTIVE', offerEnabled: true, selected: -1, title: 'FRAGMENT', cells: 'val lv-high:HIGH val lv-low:LOW val lv-trace:TRACE val lv-void:VOID' } },
        { name: 'delta with a live Fragment', msg: { deltaMode: true }, want: { delta: true, body: 'delta-mode', tag: 'DELTA' } },
        { name: 'delta while bypassed', msg: { deltaMode: true, hostBypassed: true }, want: { delta: true, body: 'host-bypassed', tag: 'BYPASSED' } },
        { name: 'delta without a Fragment', msg: { deltaMode: true, state: 'idle', fragment: fragment(0, 0, 0, 0, false) }, want: { body: '', hasFragment: false, tag: 'NONE', cells: 'val lv-null:— val lv-null:— val lv-null:— val lv-null:—' } },
        { name: 'current Remnant and morph', msg: { remnants: twoRemnants, currentRemnantIndex: 0, morphMode: true }, want: { selected: 0, archiveSelected: 0, morph: true, body: 'morph-mode', title: 'Ash Choir' } },
        { name: 'morphing Fragment', msg: { remnants: twoRemnants, currentRemnantIndex: 0, morphMode: true, morphFragmentActive: true }, want: { title: 'FLOWING' } },
        { name: 'unnamed Remnant', msg: { remnants: twoRemnants, currentRemnantIndex: 1 }, want: { selected: 1, title: 'REMNANT' } },
        { name: 'index not an integer', msg: { remnants: twoRemnants, currentRemnantIndex: 0.5, morphMode: true }, want: { selected: -1, archiveSelected: -1, morph: false, body: '', title: 'FRAGMENT' } },
        { name: 'mix above the ceiling', msg: { globalMix: 90, globalMixCeiling: 70 }, want: { mix: 70, ceiling: 70 } },
        { name: 'mix below the ceiling', msg: { globalMix: 40, globalMixCeiling: 70 }, want: { mix: 40, ceiling: 70 } },
        { name: 'ceiling missing', msg: { globalMix: 55, globalMixCeiling: undefined }, want: { mix: 55, ceiling: 100 } },
        { name: 'extinct ceiling', msg: { globalMix: 55, globalMixCeiling: 0 }, want: { mix: 0, ceiling: 0 } },
        { name: 'locks off', msg: { mutePersistence: false, orderLock: false }, want: { mutePersistence: false, orderLock: false } },
        { name: 'locks absent', msg: { mutePersistence: undefined, orderLock: undefined }, want: { mutePersistence: true, orderLock: true } },
        { name: 'solo states', msg: { soloStates: [true, false, true, false], soloIndex: -1 }, want: { solos: 'erosion,rupture' } },
        { name: 'solo index only', msg: { soloStates: undefined, soloIndex: 3 }, want: { solos: 'mirror' } },
        { name: 'engine order', msg: { engineOrder: [3, 0, 1, 2] }, want: { order: 'mirror,erosion,scatter,rupture' } },
        { name: 'deciding', msg: { state: 'deciding', canOffer: false }, want: { ps: 'deciding', body: 'deciding-state', offerEnabled: false, fractureDisabled: true } },
        { name: 'fracturing', msg: { state: 'fracturing' }, want: { body: 'fracturing-state', offerEnabled: false } },
        { name: 'liminal, offer refused', msg: { canOffer: false }, want: { offerEnabled: false, fractureDisabled: false } },
        { name: 'unknown state', msg: { state: 'exploded' }, want: { ps: 'idle' } },
        { name: 'file-player edition', msg: { isVelthar: true }, want: { body: 'velthar-mode' } },
        { name: 'correlation clamped', msg: { stereoCorrelation: -3 }, want: { correlation: -1 } },
    ];
    await withPage({ native: true }, async (page) => {
        for (const c of cases) {
            // Each case starts from a neutral push, so nothing carries over between rows.
            await push(page, stateMessage({ state: 'idle', fragment: fragment(0, 0, 0, 0, false), remnants: [] }));
            await push(page, stateMessage(c.msg));
            const view = await viewOf(page);
            for (const [key, value] of Object.entries(c.want))
                assert.deepEqual(view[key], value, `${c.name}: ${key}`);
        }
    });
});

test('a live-mode report is answered by switching it off, and the mapping is stored', async () => {
    await withPage({ native: true }, async (page) => {
        const notes = [60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 999];
        await push(page, stateMessage({ livePerformanceMode: true, liveMidiNotes: notes, liveMidiCcs: [2, 3] }));
        assert.deepEqual((await sent(page)).filter((e) => e.action !== 'ready'), [{ id: 'kalmorAction', action: 'setLivePerformanceMode', enabled: false }]);
        const state = await page.evaluate(() => ({ live: livePerformanceMode, body: document.body.classList.contains('live-mode'), notes: localStorage.getItem('kalmorLiveNotes'), ccs: localStorage.getItem('kalmorLiveCcs') }));
        assert.deepEqual(state, { live: false, body: false, notes: JSON.stringify([60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 127]), ccs: JSON.stringify([1, 74, 71]) });
        await push(page, stateMessage({ livePerformanceMode: true }));
        assert.equal((await sent(page)).filter((e) => e.action === 'setLivePerformanceMode').length, 2, 'once per such push');
    });
});

test('a held mix slider keeps its value; only the new ceiling applies', async () => {
    await withPage({ native: true }, async (page) => {
        await page.evaluate(() => { globalMixDragging = true; globalMix = 80; });
        await push(page, stateMessage({ globalMix: 20, globalMixCeiling: 100 }));
        assert.equal(await page.evaluate(() => globalMix), 80);
        await push(page, stateMessage({ globalMix: 20, globalMixCeiling: 60 }));
        assert.equal(await page.evaluate(() => globalMix), 60);
        await page.evaluate(() => { globalMixDragging = false; });
        await push(page, stateMessage({ globalMix: 20, globalMixCeiling: 60 }));
        assert.equal(await page.evaluate(() => globalMix), 20);
    });
});

test('result ids: each new id plays once, repeats and id 0 play nothing', async () => {
    await withPage({ native: true }, async (page) => {
        const ritual = () => page.evaluate(() => ({ id: kalmorLastResultId, until: kalmorResultActiveUntil, preserved: kalmorLastResultPreserved, fractureDisabled: document.getElementById('fractureBtn').disabled }));
        await push(page, stateMessage());
        await push(page, stateMessage({ result: { id: 0, preserved: false } }));
        assert.deepEqual(await ritual(), { id: 0, until: 0, preserved: true, fractureDisabled: false });

        await push(page, stateMessage({ result: { id: 1, preserved: false } }));
        const first = await ritual();
        assert.equal(first.id, 1);
        assert.equal(first.preserved, false);
        assert.ok(first.until > 0);
        assert.equal(first.fractureDisabled, true, 'Fracture waits while the ritual runs');

        await page.clock.runFor(2500);
        await push(page, stateMessage({ result: { id: 1, preserved: false } }));
        const repeat = await ritual();
        assert.equal(repeat.until, first.until, 'a repeated id starts nothing');
        assert.equal(repeat.fractureDisabled, false, 'and once the ritual is over Fracture is free again');

        await push(page, stateMessage({ result: { id: 2, preserved: true } }));
        const second = await ritual();
        assert.equal(second.id, 2);
        assert.equal(second.preserved, true);
        assert.ok(second.until >= first.until + 2500);
    });
});

test('authority: a local load is overwritten by the next push', async () => {
    await withPage({ native: true }, async (page) => {
        const remnants = [remnant(0), remnant(1, { engineOrder: [3, 2, 1, 0], muted: { erosion: true, scatter: false, rupture: false, mirror: false }, name: 'Local' })];
        await push(page, stateMessage({ state: 'idle', fragment: fragment(0, 0, 0, 0, false), remnants, soloStates: [false, true, false, false] }));
        await page.evaluate(() => loadRemnant(1, false));
        const local = await viewOf(page);
        assert.deepEqual([local.ps, local.selected, local.order, local.solos, local.title, local.hasFragment], ['liminal', 1, 'mirror,rupture,scatter,erosion', '', 'Local', true]);
        assert.deepEqual((await sent(page)).filter((e) => e.action !== 'ready'), [
            { id: 'kalmorAction', action: 'setEngineSolo', index: 1, soloed: false },
            { id: 'kalmorAction', action: 'loadRemnant', index: 1 },
        ]);

        // The editor had not yet seen the load: its push restores its own truth.
        await push(page, stateMessage({ state: 'idle', fragment: fragment(0, 0, 0, 0, false), currentRemnantIndex: -1 }));
        const after = await viewOf(page);
        assert.deepEqual([after.ps, after.selected, after.order, after.title, after.hasFragment], ['idle', -1, 'erosion,scatter,rupture,mirror', 'FRAGMENT', false]);
        assert.equal(await page.evaluate(() => engineMuted.erosion), false);
    });
});

test('loadRemnant ignores invalid and merge-hidden Remnants but still clears solos', async () => {
    await withPage({ native: true }, async (page) => {
        const remnants = [remnant(0, { invalid: true }), remnant(1, { hiddenByMerge: true })];
        for (const index of [0, 1, 7, -1, 'x']) {
            await push(page, stateMessage({ remnants, soloStates: [true, false, false, true] }));
            await page.evaluate(() => { window.__sent.length = 0; });
            const before = await page.evaluate(() => JSON.stringify(cur));
            await page.evaluate((i) => loadRemnant(i), index);
            assert.deepEqual(await sent(page), [
                { id: 'kalmorAction', action: 'setEngineSolo', index: 0, soloed: false },
                { id: 'kalmorAction', action: 'setEngineSolo', index: 3, soloed: false },
            ], `index ${index}`);
            assert.equal(await page.evaluate(() => JSON.stringify(cur)), before);
            assert.equal(await page.evaluate(() => soloEngines.size), 0);
        }
    });
});

test('while an edit guard holds, a push leaves the open archive alone', async () => {
    await withPage({ native: true }, async (page) => {
        await page.evaluate(() => {
            window.__renders = 0;
            window.__rowRefreshes = 0;
            window.archiveSignature = () => 'changed-' + remnants.length;
            window.renderArchive = () => { window.__renders++; archiveRenderSignature = archiveSignature(); };
            window.refreshArchiveRowStates = () => { window.__rowRefreshes++; };
            const overlay = document.getElementById('overlay');
            overlay.classList.add('open');
            const field = document.createElement('input');
            field.id = 'nameField';
            overlay.querySelector('.modal').appendChild(field);
            field.focus();
        });
        const counts = () => page.evaluate(() => [window.__renders, window.__rowRefreshes]);

        await push(page, stateMessage({ remnants: [remnant(0)] }));
        assert.deepEqual(await counts(), [0, 0], 'focused name field');

        await page.evaluate(() => { document.getElementById('nameField').blur(); archiveInteractionUntil = performance.now() + 900; });
        await push(page, stateMessage({ remnants: [remnant(0)] }));
        assert.deepEqual(await counts(), [0, 0], 'interaction window');
        assert.equal(await page.evaluate(() => remnants.length), 1, 'the view model still follows the push');

        await page.clock.runFor(901);
        await push(page, stateMessage({ remnants: [remnant(0)] }));
        assert.deepEqual(await counts(), [1, 0], 'a changed signature re-renders');
        await push(page, stateMessage({ remnants: [remnant(0)] }));
        assert.deepEqual(await counts(), [1, 1], 'an equal one only refreshes the rows');
    });
});

test('a list pushed again keeps the page\'s copy; the page\'s own edits are undone; only changed entries are built', async () => {
    await withPage({ native: true }, async (page) => {
        const list = [0, 1, 2, 3].map((i) => remnant(i));
        await push(page, stateMessage({ remnants: list }));
        await page.evaluate(() => { window.__first = remnants; window.__items = remnants.slice(); });
        const fresh = (raws) => page.evaluate((l) => JSON.stringify(remnants) === JSON.stringify(l.map(normaliseRemnant)), raws);
        const kept = () => page.evaluate(() => remnants.map((r, i) => r === window.__items[i]));

        await push(page, stateMessage({ remnants: list }));
        assert.equal(await page.evaluate(() => remnants === window.__first), true, 'the same list: nothing built');
        assert.equal(await fresh(list), true);

        // The page's optimistic edits: a rename, a star, a mute, a removal. The same list undoes them.
        await page.evaluate(() => { remnants[1].name = 'local'; remnants[2].fav = true; remnants[3].muted = { ...remnants[3].muted, scatter: true }; });
        await push(page, stateMessage({ remnants: list }));
        assert.deepEqual(await kept(), [true, false, false, false]);
        assert.equal(await fresh(list), true);
        await page.evaluate(() => { remnants.splice(0, 1); remnants.forEach((r, i) => { r.index = i; }); window.__items = remnants.slice(); });
        await push(page, stateMessage({ remnants: list }));
        assert.equal(await fresh(list), true, 'the removed Remnant is back, every index in place');

        // A change to one Remnant builds that one alone; a shorter and a longer list follow the push.
        await page.evaluate(() => { window.__items = remnants.slice(); });
        const changed = list.map((r, i) => (i === 2 ? { ...r, erosion: 99, name: 'Ninety-nine' } : r));
        await push(page, stateMessage({ remnants: changed }));
        assert.deepEqual(await kept(), [true, true, false, true]);
        assert.equal(await fresh(changed), true);
        await push(page, stateMessage({ remnants: changed.slice(0, 2) }));
        assert.equal(await fresh(changed.slice(0, 2)), true);
        const longer = [...changed, remnant(4)];
        await push(page, stateMessage({ remnants: longer }));
        assert.equal(await fresh(longer), true);
    });
});

// Each push is parsed from text in the page, so every one is a new object, as the editor's are.
function pushTimes(page, message, times) {
    return page.evaluate(({ text, times }) => {
        for (let k = 0; k < times; k++) {
            archiveInteractionUntil = 0;
            window.kalmorReceiveState(JSON.parse(text));
        }
    }, { text: JSON.stringify(message), times });
}

// What a push decides: the page's copy of the list and everything in the document.
function pageShows(page) {
    return page.evaluate(() => ({ model: JSON.stringify(remnants), selected: selectedRemnantIndex, document: document.body.innerHTML }));
}

test('after many identical pushes, a push that changes one thing shows what a page given it once shows', async () => {
    const base = stateMessage({ currentRemnantIndex: 3, fromArchive: true, remnants: Array.from({ length: 30 }, (_, i) => remnant(i)) });
    // Each change with one thing it must show: an expression read in the page, and its value.
    const row = (i, part) => `document.querySelector('#remnantList [data-remnant-index="${i}"] ${part}')`;
    const CHANGES = [
        { name: 'a Remnant renamed', change: (m) => { m.remnants[28].name = 'Renamed'; }, shows: [row(28, '.r-name-input') + '.value', 'Renamed'] },
        { name: 'a Remnant value across a level', change: (m) => { m.remnants[29] = remnant(29, { erosion: 95 }); }, shows: [row(29, '.r-cell .val') + '.textContent', 'VOID'] },
        { name: 'a Remnant value within its level', change: (m) => { m.remnants[27] = remnant(27, { scatter: 11 }); }, shows: ['remnants[27].scatter', 11] },
        { name: 'a Remnant starred', change: (m) => { m.remnants[27].fav = true; }, shows: [row(27, '.r-star') + '.textContent', '★'] },
        { name: 'a Remnant filed in a vessel', change: (m) => { m.remnants[26].collection = 'DRUMS'; }, shows: [row(26, '.r-vessel') + '.value', 'DRUMS'] },
        { name: 'a Remnant muted', change: (m) => { m.remnants[25].muted.scatter = true; }, shows: ['remnants[25].muted.scatter', true] },
        { name: 'a Remnant\'s engine order', change: (m) => { m.remnants[29].engineOrder = [3, 2, 1, 0]; }, shows: [row(29, '.r-cell .r-label') + '.textContent', 'MIRROR'] },
        { name: 'a Remnant hidden by a merge', change: (m) => { m.remnants[24].hiddenByMerge = true; }, shows: ["document.getElementById('archiveCount').textContent", '29'] },
        { name: 'a Remnant added', change: (m) => { m.remnants.push(remnant(30)); }, shows: ["document.getElementById('archiveCount').textContent", '31'] },
        { name: 'the current Remnant renamed', change: (m) => { m.remnants[3].name = 'Current'; }, shows: ["document.getElementById('fragmentTitle').textContent", 'Current'] },
        { name: 'another current Remnant', change: (m) => { m.currentRemnantIndex = 28; }, shows: ["document.getElementById('fragmentTitle').textContent", 'Remnant 28'] },
        { name: 'the mix', change: (m) => { m.globalMix = 40; }, shows: ["document.getElementById('globalMixValue').textContent", '40%'] },
        { name: 'the mix ceiling', change: (m) => { m.globalMixCeiling = 60; }, shows: ["document.getElementById('globalMixValue').textContent", '60/60%'] },
        { name: 'the Fragment', change: (m) => { m.fragment = fragment(95, 20, 5, 95); }, shows: ["document.getElementById('pErosion').className", 'val lv-void'] },
        { name: 'the engine mutes', change: (m) => { m.muted = { ...m.muted, rupture: true }; }, shows: ["document.getElementById('mRupture').className", 'engine-cell muted'] },
        { name: 'the Velthar file', change: (m) => { m.velthar = { ...m.velthar, loaded: true, name: 'take.wav', position: 3, length: 64 }; }, shows: ["document.getElementById('veltharName').textContent", 'take.wav'] },
    ];
    await withPage({ native: true }, async (page) => {
        const reference = await openPage({ native: true });
        try {
            for (const p of [page, reference.page]) {
                await pushTimes(p, base, 1);
                await p.evaluate(() => openArchive());
            }
            for (const { name, change, shows } of CHANGES) {
                const changed = structuredClone(base);
                change(changed);
                await pushTimes(reference.page, base, 1);
                const before = await pageShows(reference.page);
                await pushTimes(reference.page, changed, 1);
                const want = await pageShows(reference.page);
                assert.notDeepEqual(want, before, name + ': a change the page shows');
                await pushTimes(page, base, 50);
                await pushTimes(page, changed, 1);
                const got = await pageShows(page);
                assert.equal(await page.evaluate(shows[0]), shows[1], name + ': ' + shows[0]);
                assert.equal(got.model, want.model, name + ': the page\'s list');
                assert.equal(got.selected, want.selected, name);
                assert.equal(got.document, want.document, name + ': the document');
            }
        } finally {
            await reference.context.close();
        }
    });
});

test('an empty Archive pushed first is still the baseline: its first Remnant is a milestone', async () => {
    await withPage({ native: true, storage: { kalmorLowPerformance: '1' } }, async (page) => {
        await push(page, stateMessage({ remnants: [], fragment: null }));
        await push(page, stateMessage({ remnants: [], fragment: null }));
        await push(page, stateMessage({ remnants: [remnant(0)], fragment: null }));
        assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kalmorArchiveMilestonesSeen') || '[]')), ['first_remnant']);
    });
});

test('meters set the correlation and ignore what is not a message', async () => {
    await withPage({ native: true }, async (page) => {
        const cases = [[{ stereoCorrelation: 0.25 }, 0.25], [{ stereoCorrelation: 7 }, 1], [{ stereoCorrelation: 'x' }, null], [{}, null]];
        for (const [message, want] of cases) {
            await page.evaluate((m) => window.kalmorReceiveMeters(m), message);
            assert.equal(await page.evaluate(() => nativeStereoCorrelation), want, JSON.stringify(message));
        }
        await page.evaluate(() => window.kalmorReceiveMeters({ stereoCorrelation: -0.5 }));
        await page.evaluate(() => window.kalmorReceiveMeters(null));
        assert.equal(await page.evaluate(() => nativeStereoCorrelation), -0.5);
    });
});
