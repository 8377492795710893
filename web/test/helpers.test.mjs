import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, remnant } from '../test-support/page-harness.mjs';

useBrowser();

test('level scale: boundaries, fractions and values that are not numbers', async () => {
    const cases = [
        [-5, 'NULL'], [0, 'NULL'], [0.001, 'TRACE'], [9.5, 'TRACE'], [10, 'LOW'], [29.5, 'LOW'],
        [30, 'MEDIUM'], [49.99, 'MEDIUM'], [50, 'HIGH'], [69.99, 'HIGH'], [70, 'EXTREME'], [89.99, 'EXTREME'],
        [90, 'VOID'], [99.99, 'VOID'], [100, 'SINGULARITY'], [250, 'SINGULARITY'],
        ['50', 'NULL'], [null, 'NULL'], [undefined, 'NULL'], [Number.NaN, 'SINGULARITY'],
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((values) => values.map((v) => levelObjectForValue(v)), cases.map(([v]) => v));
        got.forEach((level, i) => {
            const name = cases[i][1];
            assert.deepEqual(level, { name, cls: 'lv-' + name.toLowerCase() }, `value ${cases[i][0]}`);
        });
    });
});

test('pushed level objects keep only a known name; the class always comes from the page', async () => {
    const cases = [
        { object: { name: 'high', cls: 'lv-high' }, value: 5, want: 'HIGH' },
        { object: { name: 'VOID', cls: 'x" onmouseover="alert(1)' }, value: 0, want: 'VOID' },
        { object: { name: 'HIGH' }, value: 95, want: 'HIGH' },
        { object: { name: 'BOGUS', cls: 'lv-bogus' }, value: 95, want: 'VOID' },
        { object: { name: 7 }, value: 12, want: 'LOW' },
        { object: null, value: 100, want: 'SINGULARITY' },
        { object: 'HIGH', value: 31, want: 'MEDIUM' },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((r) => normaliseLevelObject(r.object, r.value)), cases);
        got.forEach((level, i) => assert.deepEqual(level, { name: cases[i].want, cls: 'lv-' + cases[i].want.toLowerCase() }, JSON.stringify(cases[i])));
    });
});

test('normaliseUiScale picks the nearest offered scale', async () => {
    const cases = [
        [100, 100], [130, 125], [60, 75], ['not a number', 100], [0, 100], ['0', 100], [null, 100],
        [87, 75], [88, 100], [112, 100], [113, 125], [187, 175], [188, 200], [500, 200], [-20, 75],
        ['150', 150], ['150%', 150], [137.9, 125], [Number.POSITIVE_INFINITY, 100],
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((values) => values.map((v) => normaliseUiScale(v)), cases.map(([v]) => v));
        assert.deepEqual(got, cases.map(([, want]) => want));
    });
});

test('engine orders are normalised to the four keys, first occurrence kept', async () => {
    const cases = [
        [[3, 2, 1, 0], ['mirror', 'rupture', 'scatter', 'erosion']],
        [['veil', 'EROSION'], ['rupture', 'erosion', 'scatter', 'mirror']],
        [[1, 1, 5, -1, 'x', 2.5, null], ['scatter', 'erosion', 'rupture', 'mirror']],
        [['mirror', 3, 'veil', 2], ['mirror', 'rupture', 'erosion', 'scatter']],
        [[0, 1, 2, 3, 0, 1], ['erosion', 'scatter', 'rupture', 'mirror']],
        [null, ['erosion', 'scatter', 'rupture', 'mirror']],
        ['3,2,1,0', ['erosion', 'scatter', 'rupture', 'mirror']],
        [['2'], ['erosion', 'scatter', 'rupture', 'mirror']],
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((lists) => lists.map((l) => [normaliseEngineOrder(l), engineOrderIndices(l)]), cases.map(([l]) => l));
        got.forEach(([order, indices], i) => {
            assert.deepEqual(order, cases[i][1], JSON.stringify(cases[i][0]));
            assert.deepEqual(indices, cases[i][1].map((k) => ['erosion', 'scatter', 'rupture', 'mirror'].indexOf(k)));
        });
    });
});

// Pushed Remnants in odd shapes, each on top of a well-formed one, and what the page keeps of them.
const REMNANT_CASES = [
    { name: 'collection upper-cased', raw: { collection: 'drums' }, want: { collection: 'DRUMS' } },
    { name: 'UNBOUND collection', raw: { collection: 'UNBOUND' }, want: { collection: 'DEFAULT' } },
    { name: 'unknown collection', raw: { collection: 'GUITARS' }, want: { collection: 'DEFAULT' } },
    { name: 'empty collection', raw: { collection: '' }, want: { collection: 'DEFAULT' } },
    { name: 'legacy origin BOUND', raw: { origin: 'bound' }, want: { origin: 'MORPHED' } },
    { name: 'legacy fate BOUND', raw: { origin: '', fate: 'BOUND' }, want: { origin: 'MORPHED', fate: '' } },
    { name: 'unknown origin', raw: { origin: 'FORGED' }, want: { origin: '' } },
    { name: 'merged kept', raw: { origin: 'merged', fate: 'scarred' }, want: { origin: 'MERGED', fate: 'SCARRED' } },
    { name: 'unknown fate', raw: { fate: 'DOOMED' }, want: { fate: '' } },
    { name: 'ceiling clamped', raw: { maxMix: 140 }, want: { maxMix: 100 } },
    { name: 'ceiling negative', raw: { maxMix: -3 }, want: { maxMix: 0 } },
    { name: 'ceiling not a number', raw: { maxMix: '70' }, want: { maxMix: 100 } },
    { name: 'favourite under the older key', raw: { fav: undefined, isFavourite: true }, want: { fav: true } },
    { name: 'mirror falls back to veil', raw: { mirror: undefined, veil: 33 }, want: { mirror: 33, veil: 33 } },
    { name: 'mirror wins over veil', raw: { mirror: 12, veil: 90 }, want: { mirror: 12, veil: 12 } },
    { name: 'values clamped', raw: { erosion: 180, scatter: -4, rupture: 'high' }, want: { erosion: 100, scatter: 0, rupture: 0 } },
    { name: 'source count', raw: { mergedSourceCount: 'three' }, want: { mergedSourceCount: 0 } },
    { name: 'flat mute flags', raw: { muted: { erosion: true, mirror: true }, erosionMuted: false, veilMuted: true }, want: { muted: { erosion: false, scatter: false, rupture: true, mirror: true } } },
    { name: 'engine order', raw: { engineOrder: ['veil', 0] }, want: { engineOrder: ['rupture', 'erosion', 'scatter', 'mirror'] } },
    { name: 'texts only', raw: { name: 42, stableKey: null, morphSourceName: { a: 1 } }, want: { name: '', stableKey: '', morphSourceName: '' } },
    { name: 'levels rebuilt from values', raw: { erosion: 95, levels: { erosion: { name: 'bogus' } } }, want: { levels: { erosion: { name: 'VOID', cls: 'lv-void' } } } },
    { name: 'mirror level from veil', raw: { mirror: 50, levels: { mirror: undefined, veil: { name: 'LOW', cls: 'lv-low' } } }, want: { levels: { mirror: { name: 'LOW', cls: 'lv-low' } } } },
];

test('normaliseRemnant: vocabulary, ceilings, legacy keys, mutes and the page\'s own waveform', async () => {
    const cases = REMNANT_CASES;
    await withPage({}, async (page) => {
        const base = remnant(0);
        const got = await page.evaluate(({ rows, base }) => rows.map((r) => normaliseRemnant({ ...base, ...r.raw }, 5)), { rows: cases, base });
        got.forEach((out, i) => {
            for (const [key, value] of Object.entries(cases[i].want)) {
                if (key === 'levels')
                    for (const [engine, level] of Object.entries(value)) assert.deepEqual(out.levels[engine], level, cases[i].name);
                else
                    assert.deepEqual(out[key], value, cases[i].name);
            }
            assert.equal(out.index, 5, 'a Remnant is addressed by its position in the list');
            assert.equal(out.waveData.length, 28);
            assert.notDeepEqual(out.waveData, base.waveData, 'the pushed waveform is not used');
        });
        const junk = await page.evaluate(() => [null, 7, 'x', []].map((r) => normaliseRemnant(r, 1)));
        for (const entry of junk) {
            assert.equal(entry.invalid, true);
            assert.equal(entry.collection, 'DEFAULT');
            assert.deepEqual(entry.engineOrder, ['erosion', 'scatter', 'rupture', 'mirror']);
        }
    });
});

test('a pushed Remnant is recognised as the one the page holds only when every kept field agrees', async () => {
    await withPage({}, async (page) => {
        const base = remnant(0);
        const raws = [base, ...REMNANT_CASES.map((r) => ({ ...base, ...r.raw })), { stableKey: 'bare' }];
        const got = await page.evaluate((list) => list.map((raw) => {
            const kept = normaliseRemnant(raw, 5);
            // Each field the page keeps, changed on its own, must be noticed. The mini-waveform
            // is left out: it follows from the values and mutes.
            const other = (value) => {
                if (typeof value === 'string') return value + 'x';
                if (typeof value === 'number') return value + 1;
                if (typeof value === 'boolean') return !value;
                if (Array.isArray(value)) return value.slice().reverse();
                return { name: value.name === 'HIGH' ? 'LOW' : 'HIGH', cls: value.cls };
            };
            // Every field, and every entry of the mutes and levels, changed on its own.
            const changes = [];
            for (const [key, value] of Object.entries(kept)) {
                if (key === 'waveData')
                    continue;
                if (value && typeof value === 'object' && !Array.isArray(value))
                    Object.keys(value).forEach((sub) => changes.push([key + '.' + sub, { ...kept, [key]: { ...value, [sub]: other(value[sub]) } }]));
                else
                    changes.push([key, { ...kept, [key]: other(value) }]);
            }
            const unnoticed = changes.filter(([, changed]) => remnantMatchesSource(changed, raw, 5)).map(([name]) => name);
            return { same: remnantMatchesSource(kept, raw, 5), moved: remnantMatchesSource(kept, raw, 4), unnoticed };
        }), raws);
        got.forEach((g, i) => assert.deepEqual(g, { same: true, moved: false, unnoticed: [] }, JSON.stringify(raws[i])));
        // What is not an object is built again every time (it is shown as invalid).
        assert.deepEqual(await page.evaluate(() => [null, 7, []].map((raw) => remnantMatchesSource(normaliseRemnant(raw, 0), raw, 0))), [false, false, false]);
    });
});

// Pushed spellings next to the editor's own, aimed at the plain-comparison path that decides
// an unchanged entry: each either normalises to the page's copy or must be taken as a change.
const PUSHED_SPELLINGS = [
    { name: 'an older mute flag beside the mutes', raw: { erosionMuted: true } },
    { name: 'an older mute flag that agrees', raw: { erosionMuted: false } },
    { name: 'the older Veil flag', raw: { veilMuted: true } },
    { name: 'engine order as texts', raw: { engineOrder: ['erosion', 'scatter', 'rupture', 'mirror'] } },
    { name: 'engine order as digit texts', raw: { engineOrder: ['0', '1', '2', '3'] } },
    { name: 'engine order with a repeat', raw: { engineOrder: [0, 0, 1, 2] } },
    { name: 'engine order of five', raw: { engineOrder: [0, 1, 2, 3, 1] } },
    { name: 'engine order of three', raw: { engineOrder: [0, 1, 2] } },
    { name: 'engine order with a fraction', raw: { engineOrder: [0, 1.5, 2, 3] } },
    { name: 'engine order out of range', raw: { engineOrder: [0, 1, 2, 4] } },
    { name: 'favourite under the older key only', raw: { fav: false, isFavourite: true } },
    { name: 'a pushed class that differs', raw: { levels: { ...remnant(0).levels, erosion: { name: 'MEDIUM', cls: 'evil' } } } },
    { name: 'a level in lower case', raw: { levels: { ...remnant(0).levels, erosion: { name: 'medium', cls: 'lv-medium' } } } },
    { name: 'levels missing', raw: { levels: undefined } },
    { name: 'a level naming another step', raw: { levels: { ...remnant(0).levels, scatter: { name: 'VOID', cls: 'lv-void' } } } },
    { name: 'mirror only as veil', raw: { mirror: undefined } },
    { name: 'a value as text', raw: { erosion: '40' } },
    { name: 'a value out of range', raw: { maxMix: 100.5 } },
    { name: 'a fractional source count', raw: { mergedSourceCount: 0.4 } },
    { name: 'a name that is not text', raw: { name: null } },
    { name: 'mutes as an array', raw: { muted: [true, false, false, false] } },
    { name: 'hidden as a text', raw: { hiddenByMerge: 'yes' } },
];

test('an entry pushed in any spelling is taken as unchanged exactly when it normalises to the page\'s copy', async () => {
    await withPage({}, async (page) => {
        const base = remnant(0);
        const cases = [{ name: 'the editor\'s own', raw: {} }, ...REMNANT_CASES, ...PUSHED_SPELLINGS];
        const got = await page.evaluate(({ base, cases }) => {
            const kept = normaliseRemnant(base, 5);
            return cases.map(({ name, raw }) => {
                const pushed = { ...base, ...raw };
                const same = JSON.stringify(normaliseRemnant(pushed, 5)) === JSON.stringify(kept);
                return { name, same, taken: remnantMatchesSource(kept, pushed, 5) };
            });
        }, { base, cases });
        for (const { name, same, taken } of got)
            assert.equal(taken, same, name);
        // The table must hold both outcomes, or it shows nothing about the plain path.
        assert.ok(got.some((g) => g.same) && got.some((g) => !g.same));
    });
});

test('stored preferences: defaults, valid values and garbage, one profile per load', async () => {
    const defaults = {
        uiScalePercent: 100, tooltipsEnabled: false, lowPerformanceMode: false, dateFormat: 'ddmmyy', timeFormat: '24h',
        activeSettingsTab: 'interface', archiveDefaultView: 'last', archiveDensity: 'normal', confirmDestructiveActions: true,
        archiveLastView: 'all', archiveSort: 'newest', initiationSeen: false,
        archiveVisibleViews: { all: true, fav: true, heatmap: true, constellation: true, engine: true, lineage: true },
        liveMidiNotes: [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51], liveMidiCcs: [1, 74, 71],
        milestones: [], stats: { fractures: 0, offerAttempts: 0, preserved: 0, lost: 0, currentLostStreak: 0, deleted: 0, shuffleUses: 0, mergedCreated: 0, separated: 0 },
        seenTags: {},
    };
    const profiles = [
        { name: 'empty storage', storage: {}, want: defaults },
        {
            name: 'valid values',
            storage: {
                kalmorUiScale: '150', kalmorTooltips: '1', kalmorLowPerformance: '1', kalmorDateFormat: 'yymmdd', kalmorTimeFormat: 'ampm',
                kalmorSettingsTab: 'diagnostics', kalmorArchiveDefaultView: 'lineage', kalmorArchiveDensity: 'compact', kalmorConfirmDestructive: '0',
                kalmorArchiveLastView: 'heatmap', kalmorArchiveSort: 'intensity', kalmorInitiationSeen: '1',
                kalmorArchiveVisibleViews: JSON.stringify({ fav: false, engine: false }),
                kalmorLiveNotes: JSON.stringify([60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71]), kalmorLiveCcs: JSON.stringify([7, 10, 11]),
                kalmorArchiveMilestonesSeen: JSON.stringify(['first_remnant', 'count_10']),
                kalmorArchiveStatsEvents: JSON.stringify({ fractures: 12, lost: 3, custom: 9 }),
                kalmorArchiveSeenTagCounts: JSON.stringify({ 'VEIL HIGH': 4 }),
            },
            want: {
                ...defaults, uiScalePercent: 150, tooltipsEnabled: true, lowPerformanceMode: true, dateFormat: 'yymmdd', timeFormat: 'ampm',
                activeSettingsTab: 'system', archiveDefaultView: 'lineage', archiveDensity: 'compact', confirmDestructiveActions: false,
                archiveLastView: 'heatmap', archiveSort: 'intensity', initiationSeen: true,
                archiveVisibleViews: { all: true, fav: false, heatmap: true, constellation: true, engine: false, lineage: true },
                liveMidiNotes: [60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71], liveMidiCcs: [7, 10, 11],
                milestones: ['count_10', 'first_remnant'], stats: { ...defaults.stats, fractures: 12, lost: 3, custom: 9 }, seenTags: { 'VEIL HIGH': 4 },
            },
        },
        {
            name: 'garbage',
            storage: {
                kalmorUiScale: 'huge', kalmorTooltips: 'yes', kalmorLowPerformance: 'true', kalmorDateFormat: 'dd.mm', kalmorTimeFormat: '12h',
                kalmorSettingsTab: 'secret', kalmorArchiveDefaultView: 'fav', kalmorArchiveDensity: 'tiny', kalmorConfirmDestructive: 'no',
                kalmorArchiveLastView: 'list', kalmorArchiveSort: 'random', kalmorInitiationSeen: 'true',
                // Every view hidden: "all" comes back. The default view "fav" is hidden, so "last".
                kalmorArchiveVisibleViews: JSON.stringify({ all: false, fav: false, heatmap: false, constellation: false, engine: false, lineage: false }),
                kalmorLiveNotes: JSON.stringify([-5, 300, 'x', 40.7, null, '64', 41, 42, 48, 49, 50, 51]),
                kalmorLiveCcs: JSON.stringify([1, 2]),
                kalmorArchiveMilestonesSeen: '{not json',
                kalmorArchiveStatsEvents: JSON.stringify([1, 2, 3]),
                kalmorArchiveSeenTagCounts: JSON.stringify({ 'VEIL HIGH': 'many', 'SCATTER LOW': 2 }),
            },
            want: {
                ...defaults, confirmDestructiveActions: true,
                archiveVisibleViews: { all: true, fav: false, heatmap: false, constellation: false, engine: false, lineage: false },
                liveMidiNotes: [0, 127, 38, 40, 40, 64, 41, 42, 48, 49, 50, 51],
                seenTags: { 'SCATTER LOW': 2 },
            },
        },
    ];
    for (const profile of profiles) {
        // Storage exactly as the profile gives it: the walkthrough flag included.
        await withPage({ storage: profile.storage, walkthrough: true }, async (page) => {
            const got = await page.evaluate(() => ({
                uiScalePercent, tooltipsEnabled, lowPerformanceMode, dateFormat, timeFormat, activeSettingsTab, archiveDefaultView,
                archiveDensity, confirmDestructiveActions, archiveLastView, archiveSort, initiationSeen, archiveVisibleViews,
                liveMidiNotes, liveMidiCcs, milestones: [...archiveMilestoneSeen].sort(), stats: archiveStatsEvents, seenTags: archiveSeenTagCounts,
            }));
            assert.deepEqual(got, profile.want, profile.name);
        });
    }
});
