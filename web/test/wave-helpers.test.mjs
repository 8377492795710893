import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, fragment } from '../test-support/page-harness.mjs';

useBrowser();

const F = (erosion, scatter, rupture, mirror) => ({ erosion, scatter, rupture, mirror });
const M = (...keys) => Object.fromEntries(['erosion', 'scatter', 'rupture', 'mirror'].map((k) => [k, keys.includes(k)]));

test('dominant engine: largest value under the mutes, ties to the earlier engine, "none" at 0', async () => {
    const cases = [
        { f: F(60, 20, 5, 95), muted: null, want: ['mirror', 95] },
        { f: F(60, 20, 5, 95), muted: M('mirror'), want: ['erosion', 60] },
        { f: F(50, 50, 50, 50), muted: null, want: ['erosion', 50] },
        { f: F(10, 70, 70, 0), muted: null, want: ['scatter', 70] },
        { f: F(10, 70, 70, 0), muted: M('scatter'), want: ['rupture', 70] },
        { f: { erosion: 0, scatter: 0, rupture: 0, veil: 40 }, muted: null, want: ['mirror', 40] },
        { f: F(0, 0, 0, 0), muted: null, want: ['none', 0] },
        { f: F(80, 0, 0, 0), muted: M('erosion'), want: ['none', 0] },
        { f: null, muted: null, want: ['none', 0] },
        { f: { erosion: 'x', scatter: Number.NaN, rupture: -5, mirror: 3 }, muted: null, want: ['mirror', 3] },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((r) => { const d = fragmentDominantEngine(r.f, r.muted); return [d.key, d.value]; }), cases);
        got.forEach((g, i) => assert.deepEqual(g, cases[i].want, JSON.stringify(cases[i])));
    });
});

test('bar heights: golden values, all four at 100, two at 100, and the cases that draw nothing', async () => {
    // Values from the height definition, worked out independently of the page's code.
    const cases = [
        { f: F(100, 100, 100, 100), i: 0, n: 56, p: 0, want: 7.425 },
        { f: F(100, 100, 100, 100), i: 1, n: 56, p: 0, want: 66.771848 },
        { f: F(100, 100, 100, 100), i: 7, n: 56, p: 3, want: 18.532257 },
        { f: F(60, 20, 5, 95), i: 10, n: 56, p: 12, want: 86 },
        { f: F(60, 20, 5, 95), i: 0, n: 56, p: 0, want: 13.5 },
        { f: F(0, 0, 50, 0), i: 33, n: 56, p: 40, want: 12.255312 },
        { f: F(100, 0, 0, 100), i: 5, n: 56, p: 0, want: 21.522044 },
        { f: F(100, 0, 0, 100), i: 5, n: 56, p: 20, want: 12.716029 },
        { f: F(30, 80, 0, 0), i: 3, n: 28, p: 0, want: 10.004701 },
        { f: F(1, 0, 0, 0), i: 27, n: 28, p: 0, want: 10.291021 },
        { f: F(0, 0, 0, 0), i: 3, n: 56, p: 0, want: 0 },
        { f: F(70, 0, 0, 0), i: 3, n: 56, p: 0, muted: M('erosion'), want: 0 },
        { f: F(70, 0, 0, 0), i: 0, n: 1, p: 0, want: 0 },
        { f: null, i: 0, n: 56, p: 0, want: 0 },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((r) => fragmentWaveHeight(r.f, r.i, r.n, r.p, r.muted || undefined)), cases);
        got.forEach((g, i) => assert.ok(Math.abs(g - cases[i].want) < 1e-5, `${JSON.stringify(cases[i])}: ${g}`));

        const shapes = await page.evaluate(() => {
            const all = { erosion: 100, scatter: 100, rupture: 100, mirror: 100 };
            const two = { erosion: 100, scatter: 0, rupture: 0, mirror: 100 };
            const bars = (f, p) => Array.from({ length: 56 }, (_, i) => fragmentWaveHeight(f, i, 56, p));
            return { all: bars(all, 9), twoA: bars(two, 0), twoB: bars(two, 31) };
        });
        // Odd bars are scaled by 1.8, even ones by 0.55, before the clamp at 86.
        const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
        const odd = mean(shapes.all.filter((_, i) => i % 2 === 1));
        const even = mean(shapes.all.filter((_, i) => i % 2 === 0));
        assert.ok(odd > 2.5 * even, `tall odd bars (${odd}) over short even ones (${even})`);
        assert.ok(shapes.all.every((h) => h >= 2 && h <= 86));
        assert.ok(shapes.twoA.some((h, i) => Math.abs(h - shapes.twoB[i]) > 1), 'two engines at 100 pulse with the phase');
    });
});

test('mini-waveforms: 28 whole heights at phase 0, at most 22, from the values and the mutes', async () => {
    await withPage({}, async (page) => {
        const got = await page.evaluate(() => [
            remnantWaveDataFor({ erosion: 40, scatter: 10, rupture: 70, mirror: 20 }, allUnmuted()),
            remnantWaveDataFor({ erosion: 40, scatter: 10, rupture: 70, mirror: 20 }, { erosion: false, scatter: false, rupture: true, mirror: false }),
            remnantWaveDataFor({ erosion: 40, scatter: 10, rupture: 70, mirror: 20 }, { erosion: true, scatter: true, rupture: true, mirror: true }),
        ]);
        assert.deepEqual(got[0], [14, 22, 22, 10, 15, 22, 22, 22, 10, 22, 22, 14, 16, 17, 22, 22, 20, 22, 15, 16, 16, 22, 22, 21, 22, 22, 9, 22]);
        assert.deepEqual(got[1], [14, 22, 22, 9, 12, 22, 22, 21, 8, 20, 22, 11, 12, 12, 20, 22, 14, 21, 11, 12, 15, 21, 22, 15, 19, 22, 8, 16]);
        assert.deepEqual(got[2], new Array(28).fill(0));
    });
});

test('correlation estimate: the measurement when there is one, else the Fragment\'s guess', async () => {
    const cases = [
        { measured: null, f: null, want: 1 },
        { measured: null, f: F(0, 0, 0, 100), want: 0.36 },
        { measured: null, f: F(100, 0, 0, 0), want: 1 },
        { measured: null, f: F(0, 100, 100, 100), want: -0.3 },
        { measured: null, f: F(0, 250, 250, 250), want: -0.3 },
        { measured: null, f: F(50, 50, 50, 50), want: 0.4 },
        { measured: -1, f: F(0, 0, 0, 100), want: -1 },
        { measured: 0.25, f: null, want: 0.25 },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((r) => {
            nativeStereoCorrelation = r.measured;
            cur = r.f;
            return currentSpineCorrelation();
        }), cases);
        got.forEach((g, i) => assert.ok(Math.abs(g - cases[i].want) < 1e-9, `${JSON.stringify(cases[i])}: ${g}`));
    });
});

test('the scope: a mono signal is a vertical line, opposed channels a red horizontal cloud, silence shows nothing', async () => {
    await withPage({ native: true }, async (page) => {
        // The scope is drawn on the next animation frame.
        const scope = async () => { await page.clock.runFor(20); return page.evaluate(() => {
            const rects = [...document.querySelectorAll('#keeperSvg .keeper-correlation-grain')];
            const xs = rects.map((r) => Number(r.getAttribute('x')) + Number(r.getAttribute('width')) / 2);
            const ys = rects.map((r) => Number(r.getAttribute('y')) + Number(r.getAttribute('height')) / 2);
            const spread = (v) => Math.max(...v) - Math.min(...v);
            const root = getComputedStyle(document.querySelector('#keeperSvg .keeper-grains'));
            return {
                count: rects.length,
                width: spread(xs),
                height: spread(ys),
                visible: rects.filter((r) => Number(r.getAttribute('opacity')) > 0).length,
                colour: root.getPropertyValue('--correlation-grain-color').trim(),
                opacity: Number(root.getPropertyValue('--correlation-grain-opacity')),
            };
        }); };
        await push(page, stateMessage({ fragment: fragment(0, 0, 0, 100), stereoCorrelation: 1 }));
        const mono = await scope();
        assert.equal(mono.count, 126);
        assert.ok(mono.height > 4 * mono.width, JSON.stringify(mono));
        assert.equal(mono.colour, '#b8dcff', 'the dominant engine\'s second accent');
        assert.ok(mono.opacity > 0.7);

        await page.evaluate(() => window.kalmorReceiveMeters({ stereoCorrelation: -1 }));
        const opposed = await scope();
        assert.ok(opposed.width > 4 * opposed.height, JSON.stringify(opposed));
        assert.equal(opposed.colour, '#cc2a1a');

        await push(page, stateMessage({ fragment: fragment(0, 0, 0, 0) }));
        const silent = await scope();
        assert.deepEqual([silent.visible, silent.opacity], [0, 0]);
        assert.equal(await page.evaluate(() => document.getElementById('waveArea').classList.contains('no-signal')), true);
        await push(page, stateMessage({ fragment: fragment(0, 90, 0, 0), muted: { erosion: false, scatter: true, rupture: false, mirror: false } }));
        assert.equal((await scope()).visible, 0, 'only muted engines above 0: no grains');
    });
});
