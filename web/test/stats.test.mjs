import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, fragment, remnant } from '../test-support/page-harness.mjs';
import { archiveList, centreOf, press } from '../test-support/archive-harness.mjs';

useBrowser();

const key = (i) => `14 Mar 2026|9:26:5${i}am`;
const stored = (page, name) => page.evaluate((k) => localStorage.getItem(k), name);
const storedJson = async (page, name) => JSON.parse(await stored(page, name));

// What the toast shows now: its text while visible, else null.
const toast = (page) => page.evaluate(() => {
    const t = document.getElementById('globalMilestone');
    return t.classList.contains('visible') ? document.getElementById('globalMilestoneText').textContent : null;
});

// Every toast shown over a stretch of the clock, in order, sampled each 100 ms (a toast holds 3.8 s or more).
async function toastsDuring(page, ms) {
    const seen = [];
    for (let t = 0; t < ms; t += 100) {
        const now = await toast(page);
        if (now !== null && seen[seen.length - 1] !== now)
            seen.push(now);
        await page.clock.runFor(100);
    }
    return seen;
}

// Pushes in order; each expects the milestone ids it newly reaches. The first push is the baseline.
const milestonePushes = [
    { name: 'baseline with five, one morphed and one scarred', list: archiveList(5, { 1: { origin: 'MORPHED', morphSourceKey: 'gone' }, 2: { fate: 'SCARRED' } }), reached: [] },
    { name: 'five to thirty', list: archiveList(30), reached: ['count_10', 'count_25'] },
    { name: 'down to nine', list: archiveList(9), reached: [] },
    { name: 'back to ten', list: archiveList(10), reached: [] },
    { name: 'a morph of a visible Remnant comes back', list: archiveList(10, { 3: { origin: 'MORPHED', morphSourceKey: key(0) } }), reached: ['first_morphed', 'first_lineage'] },
    { name: 'merge, scar and extinction at once; merge-hidden and invalid ones do not count', list: archiveList(12, { 4: { origin: 'MERGED', mergedSourceCount: 2 }, 5: { fate: 'EXTINCT', hiddenByMerge: true }, 6: { fate: 'SCARRED' }, 7: { fate: 'EXTINCT', invalid: true } }), reached: ['first_merged', 'first_scarred'] },
    { name: 'the extinct one shows', list: archiveList(12, { 5: { fate: 'EXTINCT' } }), reached: ['first_extinct'] },
    { name: 'fifty and a hundred in one push', list: archiveList(101), reached: ['count_50', 'count_100'] },
];

const TEXTS = {
    count_10: 'TEN REMNANTS REMEMBERED', count_25: 'TWENTY FIVE REMNANTS REMEMBERED', count_50: 'FIFTY REMNANTS REMEMBERED',
    count_100: 'ONE HUNDRED REMNANTS REMEMBERED', first_morphed: 'SOMETHING RETURNED THROUGH MORPH', first_lineage: 'A LINEAGE HAS FORMED',
    first_merged: 'A MEMORY WAS REBUILT FROM OTHERS', first_scarred: 'A SCAR HAS ENTERED THE ARCHIVE', first_extinct: 'A MEMORY HAS PASSED BEYOND RECALL',
};

// Performance Mode and no live Fragment keep the long runs of the clock cheap; the timings of
// both modes are checked on their own below.
const quiet = { kalmorLowPerformance: '1' };

test('milestones: nothing at the baseline, each reached once, toasts in order', async () => {
    await withPage({ native: true, storage: quiet }, async (page) => {
        const reachedSoFar = [];
        for (const step of milestonePushes) {
            await push(page, stateMessage({ remnants: step.list, fragment: null }));
            reachedSoFar.push(...step.reached);
            assert.deepEqual(await storedJson(page, 'kalmorArchiveMilestonesSeen') ?? [], reachedSoFar, step.name);
            const shown = await toastsDuring(page, step.reached.length * (3800 + 80) + 200);
            assert.deepEqual(shown, step.reached.map((id) => TEXTS[id]), step.name);
            assert.equal(await toast(page), null, `${step.name}: the toast has gone`);
        }
    });
});

// The toast's timings: shown at once, hidden after the hold, the next after the gap.
for (const [mode, hold, gap] of [['normal', 5200, 240], ['Performance Mode', 3800, 80]]) {
    test(`the toast holds ${hold} ms and the next follows ${gap} ms later (${mode})`, async () => {
        const storage = mode === 'normal' ? {} : { kalmorLowPerformance: '1' };
        await withPage({ native: true, storage }, async (page) => {
            await push(page, stateMessage({ remnants: archiveList(5), fragment: null }));
            await push(page, stateMessage({ remnants: archiveList(30), fragment: null }));
            assert.equal(await toast(page), TEXTS.count_10);
            const colours = await page.evaluate(() => getComputedStyle(document.getElementById('globalMilestone')).getPropertyValue('--milestone-col'));
            assert.equal(colours.trim(), 'rgba(240,236,232,.62)');
            await page.clock.runFor(hold - 10);
            assert.equal(await toast(page), TEXTS.count_10, 'still showing just before the hold ends');
            await page.clock.runFor(20);
            assert.equal(await toast(page), null, 'hidden after the hold');
            await page.clock.runFor(gap - 20);
            assert.equal(await toast(page), null, 'the gap');
            await page.clock.runFor(20);
            assert.equal(await toast(page), TEXTS.count_25);
        });
    });
}

test('a milestone stored as reached is never toasted again, and a page load is a new baseline', async () => {
    await withPage({ native: true, storage: { ...quiet, kalmorArchiveMilestonesSeen: JSON.stringify(['count_10']) } }, async (page) => {
        await push(page, stateMessage({ remnants: archiveList(30), fragment: null }));
        assert.equal(await toast(page), null, 'already true at load: nothing');
        await push(page, stateMessage({ remnants: archiveList(5), fragment: null }));
        await push(page, stateMessage({ remnants: archiveList(30), fragment: null }));
        assert.deepEqual(await toastsDuring(page, 4200), [TEXTS.count_25]);
        assert.deepEqual(await storedJson(page, 'kalmorArchiveMilestonesSeen'), ['count_10', 'count_25']);
    });
});

test('mock mode: the first preserved offer is the first memory', async () => {
    await withPage({ storage: quiet }, async (page) => {
        // Math.random is seeded; keep offering until the Keeper preserves.
        for (let attempt = 0; attempt < 6 && (await page.evaluate(() => remnants.length)) === 0; attempt++) {
            await page.evaluate(() => doFracture());
            await page.clock.runFor(1000);
            await page.evaluate(() => doOffer());
            await page.clock.runFor(2700);
            if ((await page.evaluate(() => remnants.length)) === 0)
                await page.clock.runFor(2000);
        }
        assert.equal(await page.evaluate(() => remnants.length), 1);
        assert.equal(await toast(page), 'THE FIRST MEMORY HAS FORMED');
        const events = await storedJson(page, 'kalmorArchiveStatsEvents');
        assert.equal(events.preserved, 1);
        assert.equal(events.offerAttempts, events.preserved + events.lost);
        assert.equal(events.fractures, events.offerAttempts);
    });
});

// ---- counters ----------------------------------------------------------------------------------

// A new result id counts at once, even while the previous result's ritual still plays.
const result = (id, preserved) => stateMessage({ result: { id, preserved }, state: 'idle', fragment: null });

test('events are counted by the real actions and kept in storage', async () => {
    await withPage({ native: true, storage: { kalmorConfirmDestructive: '0', kalmorArchiveStatsEvents: JSON.stringify({ fractures: 2, legacy: 7 }) } }, async (page) => {
        const list = archiveList(6, { 5: { origin: 'MERGED', mergedSourceCount: 2 } });
        await push(page, stateMessage({ remnants: list }));
        await press(page, '#fractureBtn');
        await page.clock.runFor(300);
        // Preserved, lost, lost, preserved; the repeated id plays nothing.
        for (const [id, preserved] of [[1, true], [2, false], [2, false], [3, false], [4, true]])
            await push(page, result(id, preserved));
        await push(page, stateMessage({ remnants: list }));
        await page.evaluate(() => openArchive());
        await page.clock.runFor(600);
        await press(page, '#archiveShuffleBtn');
        await page.clock.runFor(600);
        await page.evaluate(() => deleteRemnant(0));
        await page.evaluate(() => severMergedRemnant(4));
        await page.clock.runFor(600);
        await page.evaluate(() => { selectRemnantForMerge(0); selectRemnantForMerge(1); confirmMergeSelection(); });
        await page.clock.runFor(500);

        assert.deepEqual(await storedJson(page, 'kalmorArchiveStatsEvents'), {
            fractures: 3, legacy: 7, offerAttempts: 4, preserved: 2, lost: 2, currentLostStreak: 0,
            deleted: 1, shuffleUses: 1, mergedCreated: 1, separated: 1,
        });
        await page.evaluate(() => { toggleArchiveMarksPanel(); setArchiveStatsTab('history'); });
        assert.deepEqual(await panelFigures(page), {
            heading: 'History',
            cards: [['3', 'Fractures'], ['4', 'Offers'], ['2', 'Preserved'], ['2', 'Lost'], ['0', 'Current'], ['1', 'Deleted'], ['1', 'Shuffle']],
            rows: [['Preserve Rate', '50%'], ['Merged Created', '1'], ['Separated Merges', '1']],
        });
    });
});

test('a lost streak counts up and a preservation ends it', async () => {
    await withPage({ native: true }, async (page) => {
        const streaks = [];
        for (const [id, preserved] of [[1, false], [2, false], [3, false], [4, true], [5, false]]) {
            await push(page, result(id, preserved));
            streaks.push((await storedJson(page, 'kalmorArchiveStatsEvents')).currentLostStreak);
        }
        assert.deepEqual(streaks, [1, 2, 3, 0, 1]);
    });
});

test('a live Fragment counts its four tags once, however many pushes repeat it; Archive loads count nothing', async () => {
    await withPage({ native: true, storage: { kalmorArchiveSeenTagCounts: JSON.stringify({ 'VEIL HIGH': 4, junk: 'x' }) } }, async (page) => {
        const first = fragment(60, 20, 5, 95);
        const steps = [
            [stateMessage({ fragment: first }), { 'EROSION HIGH': 1, 'SCATTER LOW': 1, 'VEIL TRACE': 1, 'MIRROR VOID': 1, 'VEIL HIGH': 4 }],
            [stateMessage({ fragment: first }), null],
            [stateMessage({ fragment: fragment(60.2, 19.9, 5, 95) }), null],
            [stateMessage({ fragment: fragment(0, 0, 50, 100), fromArchive: true, currentRemnantIndex: 0, remnants: [remnant(0)] }), null],
            [stateMessage({ fragment: null }), null],
            [stateMessage({ fragment: fragment(0, 0, 50, 100) }), { 'EROSION HIGH': 1, 'SCATTER LOW': 1, 'VEIL TRACE': 1, 'MIRROR VOID': 1, 'VEIL HIGH': 5, 'EROSION NULL': 1, 'SCATTER NULL': 1, 'MIRROR SINGULARITY': 1 }],
        ];
        let want = null;
        for (const [message, counts] of steps) {
            await push(page, message);
            want = counts || want;
            assert.deepEqual(await storedJson(page, 'kalmorArchiveSeenTagCounts'), want);
        }
        // A Remnant loaded in the page is from the Archive too.
        await page.evaluate(() => { remnants = [normaliseRemnant({ erosion: 99, scatter: 99, rupture: 99, mirror: 99 }, 0)]; loadRemnant(0); });
        assert.deepEqual(await storedJson(page, 'kalmorArchiveSeenTagCounts'), want);
    });
});

// ---- the panel ---------------------------------------------------------------------------------

function panelFigures(page) {
    return page.evaluate(() => {
        const panel = document.getElementById('archiveMarksPanel');
        const text = (el) => el.textContent;
        return {
            heading: text(panel.querySelector('.stats-heading')),
            cards: [...panel.querySelectorAll('.stats-card')].map((c) => [text(c.querySelector('.stats-card-value')), text(c.querySelector('.stats-card-label'))]),
            rows: [...panel.querySelectorAll('.stats-row, .stats-subheading, .stats-empty')].map((r) => (r.classList.contains('stats-row')
                ? [text(r.querySelector('.stats-row-label')), text(r.querySelector('.stats-row-value'))] : text(r))),
        };
    });
}

const fixture = archiveList(8, {
    0: { name: '  Ash Choir ', fav: true, collection: 'VOCALS', maxMix: 80, erosion: 90, scatter: 10, rupture: 10, mirror: 10 },
    1: { fav: true, collection: 'VOCALS', origin: 'MORPHED', morphSourceKey: key(0), erosion: 80, scatter: 10, rupture: 0, mirror: 0 },
    2: { collection: 'DRUMS', origin: 'MERGED', mergedSourceCount: 2, maxMix: 40, erosion: 0, scatter: 70, rupture: 0, mirror: 0 },
    3: { collection: 'DRUMS', fate: 'SCARRED', erosion: 0, scatter: 0, rupture: 0, mirror: 0 },
    4: { fate: 'EXTINCT', collection: 'DEFAULT', maxMix: 0, erosion: 10, scatter: 10, rupture: 60, mirror: 10 },
    5: { hiddenByMerge: true, erosion: 100, scatter: 100, rupture: 100, mirror: 100 },
    6: { invalid: true, erosion: 100, scatter: 100, rupture: 100, mirror: 100 },
    7: { name: '', collection: 'BASS', erosion: 10, scatter: 10, rupture: 10, mirror: 80 },
});

const panelCases = [
    {
        tab: 'overview', current: 7,
        want: {
            heading: 'Overview',
            cards: [['6', 'Remnants'], ['2', 'Fav'], ['70%', 'Avg Mix'], ['1', 'Morphed'], ['1', 'Merged'], ['2', 'Scarred']],
            rows: [['Active Remnant', '08 / REMNANT'], ['Most Common Vessel', 'DRUMS / 2'], ['Dominant Engine', 'EROSION / 2']],
        },
    },
    {
        tab: 'engines', current: 0,
        want: {
            heading: 'Engines',
            cards: [],
            rows: [['Most Dominant', 'EROSION / 2'], 'Dominance', ['Erosion', '2 / 33%'], ['Scatter', '1 / 17%'], ['Veil', '1 / 17%'], ['Mirror', '1 / 17%'],
                'Average Intensity', ['Erosion', '32%'], ['Scatter', '18%'], ['Veil', '13%'], ['Mirror', '17%'],
                'Most Seen Tags', ['EROSION HIGH', '3'], ['MIRROR VOID', '1']],
        },
        seen: { 'EROSION HIGH': 3, 'MIRROR VOID': 1, 'SCATTER NULL': 0 },
    },
    {
        // With nothing seen, the visible Remnants' own levels stand in, six at most.
        tab: 'engines', current: -1, list: fixture.slice(0, 3),
        want: {
            heading: 'Engines', cards: [],
            rows: [['Most Dominant', 'EROSION / 2'], 'Dominance', ['Erosion', '2 / 67%'], ['Scatter', '1 / 33%'], ['Veil', '0 / 0%'], ['Mirror', '0 / 0%'],
                'Average Intensity', ['Erosion', '57%'], ['Scatter', '30%'], ['Veil', '3%'], ['Mirror', '3%'],
                'Most Seen Tags', ['MIRROR NULL', '2'], ['SCATTER LOW', '2'], ['VEIL NULL', '2'], ['EROSION EXTREME', '1'], ['EROSION NULL', '1'], ['EROSION VOID', '1']],
        },
    },
    {
        tab: 'engines', current: -1, list: archiveList(2, { 0: { erosion: 0, scatter: 0, rupture: 0, mirror: 0 }, 1: { erosion: 0, scatter: 0, rupture: 0, mirror: 0 } }),
        want: {
            heading: 'Engines', cards: [],
            rows: [['Most Dominant', '—'], 'Dominance', ['Erosion', '0 / 0%'], ['Scatter', '0 / 0%'], ['Veil', '0 / 0%'], ['Mirror', '0 / 0%'],
                'Average Intensity', ['Erosion', '0%'], ['Scatter', '0%'], ['Veil', '0%'], ['Mirror', '0%'],
                'Most Seen Tags', ['EROSION NULL', '2'], ['MIRROR NULL', '2'], ['SCATTER NULL', '2'], ['VEIL NULL', '2']],
        },
    },
    {
        tab: 'engines', current: -1, list: [],
        want: {
            heading: 'Engines', cards: [],
            rows: [['Most Dominant', '—'], 'Dominance', ['Erosion', '0 / —'], ['Scatter', '0 / —'], ['Veil', '0 / —'], ['Mirror', '0 / —'],
                'Average Intensity', ['Erosion', '—'], ['Scatter', '—'], ['Veil', '—'], ['Mirror', '—'], 'Most Seen Tags', 'no tag profile yet'],
        },
    },
    {
        tab: 'overview', current: -1, list: [],
        want: {
            heading: 'Overview',
            cards: [['0', 'Remnants'], ['0', 'Fav'], ['—', 'Avg Mix'], ['0', 'Morphed'], ['0', 'Merged'], ['0', 'Scarred']],
            rows: [['Active Remnant', 'NONE'], ['Most Common Vessel', '—'], ['Dominant Engine', '—']],
        },
    },
    {
        tab: 'history', current: -1, list: [],
        want: {
            heading: 'History',
            cards: [['0', 'Fractures'], ['0', 'Offers'], ['0', 'Preserved'], ['0', 'Lost'], ['0', 'Current'], ['0', 'Deleted'], ['0', 'Shuffle']],
            rows: [['Preserve Rate', '—'], ['Merged Created', '0'], ['Separated Merges', '0']],
        },
    },
];

test('the panel shows the figures of the Archive it was pushed', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ remnants: fixture, fragment: null }));
        await page.evaluate(() => openArchive());
        await press(page, '#archiveMarksBtn');
        for (const c of panelCases) {
            await page.evaluate((seen) => { archiveSeenTagCounts = seen; }, c.seen ?? {});
            await push(page, stateMessage({ remnants: c.list ?? fixture, currentRemnantIndex: c.current, fragment: null }));
            await page.clock.runFor(300);
            await press(page, `#archiveMarksPanel [data-stats-tab="${c.tab}"]`);
            assert.deepEqual(await panelFigures(page), c.want, `${c.tab} of ${(c.list ?? fixture).length}`);
            const tabs = await page.evaluate(() => [...document.querySelectorAll('#archiveMarksPanel .stats-tab')].map((t) => [t.textContent, t.classList.contains('active')]));
            assert.deepEqual(tabs, ['Overview', 'History', 'Engines', 'Milestones'].map((t) => [t, t.toLowerCase() === c.tab]));
        }
    });
});

test('the Milestones tab marks what was reached in its kind colour', async () => {
    await withPage({ native: true, storage: { kalmorArchiveMilestonesSeen: JSON.stringify(['first_merged', 'first_remnant', 'not_a_milestone']) } }, async (page) => {
        await page.evaluate(() => { openArchive(); toggleArchiveMarksPanel(); setArchiveStatsTab('milestones'); });
        const rows = await page.evaluate(() => [...document.querySelectorAll('#archiveMarksPanel .stats-milestone')].map((r) => [
            r.querySelector('.stats-milestone-text').textContent, r.querySelector('.stats-milestone-state').textContent,
            getComputedStyle(r).getPropertyValue('--milestone-col').trim()]));
        assert.equal(rows.length, 10);
        assert.deepEqual(rows[0], ['THE FIRST MEMORY HAS FORMED', 'UNSEALED', 'rgba(240,236,232,.62)']);
        assert.deepEqual(rows[1], ['TEN REMNANTS REMEMBERED', 'SEALED', 'rgba(144,144,144,.30)']);
        assert.deepEqual(rows[6], ['A MEMORY WAS REBUILT FROM OTHERS', 'UNSEALED', 'rgba(184,220,255,.72)']);
        assert.equal(rows.filter((r) => r[1] === 'UNSEALED').length, 2);
        // An unknown tab key falls back to the overview.
        await page.evaluate(() => setArchiveStatsTab('constructor'));
        assert.equal(await page.evaluate(() => archiveStatsTab), 'overview');
    });
});

test('the panel takes turns with the other panels and closes with a click elsewhere or the archive', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ remnants: archiveList(3), fragment: null }));
        await page.evaluate(() => openArchive());
        const open = () => page.evaluate(() => ({
            stats: document.getElementById('archiveMarksPanel').classList.contains('open'),
            button: document.getElementById('archiveMarksBtn').classList.contains('active'),
            vessels: document.getElementById('vesselPanel').classList.contains('open'),
            tags: document.getElementById('tagPanel').classList.contains('open'),
        }));
        const steps = [
            ['#vesselToggle', { stats: false, button: false, vessels: true, tags: false }],
            ['#archiveMarksBtn', { stats: true, button: true, vessels: false, tags: false }],
            ['#archiveMarksPanel [data-stats-tab="history"]', { stats: true, button: true, vessels: false, tags: false }],
            ['#archiveMarksPanel .stats-heading', { stats: true, button: true, vessels: false, tags: false }],
            ['#tagToggle', { stats: false, button: false, vessels: false, tags: true }],
            ['#archiveMarksBtn', { stats: true, button: true, vessels: false, tags: false }],
            ['#archiveMarksBtn', { stats: false, button: false, vessels: false, tags: false }],
            ['#archiveMarksBtn', { stats: true, button: true, vessels: false, tags: false }],
            ['#modalCount', { stats: false, button: false, vessels: false, tags: false }],
            ['#archiveMarksBtn', { stats: true, button: true, vessels: false, tags: false }],
            ['#archiveMarksClose', { stats: false, button: false, vessels: false, tags: false }],
        ];
        for (const [selector, want] of steps) {
            await press(page, selector);
            await page.clock.runFor(300);
            assert.deepEqual(await open(), want, selector);
        }
        await press(page, '#archiveMarksBtn');
        await page.evaluate(() => closeArchive());
        await page.evaluate(() => openArchive());
        assert.equal((await open()).stats, false, 'closing the archive closed it');
        assert.ok(await centreOf(page, '#archiveMarksBtn'));
    });
});

// ---- storage that fails ------------------------------------------------------------------------

const storageFaults = [
    { name: 'reading throws', init: () => { Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } }); } },
    { name: 'writing throws', init: () => { Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); }; } },
    { name: 'garbage and wrong shapes', storage: { kalmorArchiveStatsEvents: '{', kalmorArchiveSeenTagCounts: '"EROSION HIGH"', kalmorArchiveMilestonesSeen: '{"a":1}' } },
    { name: 'wrong values', storage: { kalmorArchiveStatsEvents: '{"fractures":"9","lost":-4,"preserved":1e400,"__proto__":{"x":1}}', kalmorArchiveSeenTagCounts: '{"EROSION HIGH":null,"__proto__":5}', kalmorArchiveMilestonesSeen: '[1,null,{}]' } },
];

test('a storage that throws or holds garbage gives the defaults and the page keeps counting', async () => {
    for (const c of storageFaults) {
        await withPage({ native: true, storage: c.storage, initScript: c.init }, async (page) => {
            await push(page, stateMessage({ remnants: archiveList(5) }));
            await push(page, stateMessage({ remnants: archiveList(12), result: { id: 1, preserved: false } }));
            assert.equal(await toast(page), TEXTS.count_10, c.name);
            await page.evaluate(() => { openArchive(); toggleArchiveMarksPanel(); setArchiveStatsTab('history'); });
            const figures = await panelFigures(page);
            assert.deepEqual(figures.cards.slice(0, 4), [['0', 'Fractures'], ['1', 'Offers'], ['0', 'Preserved'], ['1', 'Lost']], c.name);
            const tags = await page.evaluate(() => Object.assign({}, archiveSeenTagCounts));
            assert.deepEqual(tags, { 'EROSION HIGH': 1, 'SCATTER LOW': 1, 'VEIL TRACE': 1, 'MIRROR VOID': 1 }, c.name);
        });
    }
});
