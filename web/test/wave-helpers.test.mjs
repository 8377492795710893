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
        // The scope is drawn with the next paint; its grains are read back from the canvas.
        const scope = async () => { await page.clock.runFor(100); return page.evaluate(() => {
            const canvas = document.querySelector('#keeperSvg canvas.keeper-grains');
            const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
            const xs = [];
            const ys = [];
            let brightest = -1;
            let lit = 0;
            let glowing = 0;
            for (let y = 0; y < height; y++) {
                for (let x = 0; x < width; x++) {
                    const q = (y * width + x) * 4;
                    if (data[q + 3] > 0)
                        lit += 1;
                    if (data[q + 3] > 8)
                        glowing += 1;
                    // Grain cores, not their glow or the faint axes.
                    if (data[q + 3] > 60) {
                        xs.push(x);
                        ys.push(y);
                        if (brightest < 0 || data[q + 3] > data[brightest + 3])
                            brightest = q;
                    }
                }
            }
            const spread = (v) => (v.length ? Math.max(...v) - Math.min(...v) : 0);
            const hex = brightest < 0 ? '' : '#' + [0, 1, 2].map((c) => data[brightest + c].toString(16).padStart(2, '0')).join('');
            return { width: spread(xs), height: spread(ys), cores: xs.length, lit, glowing, colour: hex, maxAlpha: brightest < 0 ? 0 : data[brightest + 3] / 255 };
        }); };
        const near = (hex, want) => [1, 3, 5].every((i) => Math.abs(parseInt(hex.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)) <= 3);
        await push(page, stateMessage({ fragment: fragment(0, 0, 0, 100), stereoCorrelation: 1 }));
        const mono = await scope();
        assert.ok(mono.cores > 40, JSON.stringify(mono));
        assert.ok(mono.height > 4 * mono.width, JSON.stringify(mono));
        assert.ok(near(mono.colour, '#b8dcff'), `the dominant engine's second accent: ${mono.colour}`);
        assert.ok(mono.maxAlpha > 0.6, JSON.stringify(mono));
        // Each grain glows: around the cores, many more pixels than the cores themselves are lit.
        assert.ok(mono.glowing > 3 * mono.cores, JSON.stringify(mono));

        await page.evaluate(() => window.kalmorReceiveMeters({ stereoCorrelation: -1 }));
        const opposed = await scope();
        assert.ok(opposed.width > 4 * opposed.height, JSON.stringify(opposed));
        assert.ok(near(opposed.colour, '#cc2a1a'), opposed.colour);

        await push(page, stateMessage({ fragment: fragment(0, 0, 0, 0) }));
        assert.equal((await scope()).lit, 0);
        assert.equal(await page.evaluate(() => document.getElementById('waveArea').classList.contains('no-signal')), true);
        await push(page, stateMessage({ fragment: fragment(0, 90, 0, 0), muted: { erosion: false, scatter: true, rupture: false, mirror: false } }));
        assert.equal((await scope()).lit, 0, 'only muted engines above 0: no grains');
    });
});

test('easing: the bars\' curve and the shimmer\'s, against values worked out apart', async () => {
    const cases = [
        { curve: [0.2, 0.8, 0.2, 1], x: 0, want: 0 },
        { curve: [0.2, 0.8, 0.2, 1], x: 0.1, want: 0.396694 },
        { curve: [0.2, 0.8, 0.2, 1], x: 0.25, want: 0.767284 },
        { curve: [0.2, 0.8, 0.2, 1], x: 0.5, want: 0.946079 },
        { curve: [0.2, 0.8, 0.2, 1], x: 0.9, want: 0.99883 },
        { curve: [0.2, 0.8, 0.2, 1], x: 1, want: 1 },
        { curve: [0.2, 0.8, 0.2, 1], x: 7, want: 1 },
        { curve: [0.42, 0, 0.58, 1], x: 0.1, want: 0.019722 },
        { curve: [0.42, 0, 0.58, 1], x: 0.5, want: 0.5 },
        { curve: [0.42, 0, 0.58, 1], x: 0.75, want: 0.870838 },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((r) => cubicBezierEase(...r.curve, r.x)), cases);
        got.forEach((g, i) => assert.ok(Math.abs(g - cases[i].want) < 1e-5, `${JSON.stringify(cases[i])}: ${g}`));
    });
});

// Each bar's drawn height and colour, read back from the canvas: the centre column of bar i.
const drawnBars = (page) => page.evaluate(() => {
    const canvas = document.querySelector('#waveBars .wave-bar-canvas');
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const scale = width / 389;
    return Array.from({ length: 56 }, (_, i) => {
        const x = Math.floor((i * 7 + 2) * scale);
        let top = -1;
        let rows = 0;
        for (let y = 0; y < height; y++) {
            if (data[(y * width + x) * 4 + 3] > 127) {
                rows += 1;
                if (top < 0)
                    top = y;
            }
        }
        const q = (Math.max(0, top) * width + x) * 4;
        return { height: rows / scale, top: top / scale, colour: [data[q], data[q + 1], data[q + 2]], expected: waveBarNow[i] * 82, target: waveBarTo[i] };
    });
});

test('the bars on their canvas: each as tall as its eased height, centred, in the dominant engine\'s colour', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ fragment: fragment(20, 10, 5, 95) }));
        await page.clock.runFor(1000);
        const live = await drawnBars(page);
        const heights = await page.evaluate(() => Array.from({ length: 56 }, (_, i) => Math.round(fragmentWaveHeight(cur, i, 56, wavePhase, engineMuted, 86) / 86 * 1000) / 1000));
        live.forEach((bar, i) => {
            assert.ok(Math.abs(bar.height - bar.expected) <= 1.5, `bar ${i}: ${JSON.stringify(bar)}`);
            assert.ok(Math.abs(bar.top - (82 - bar.expected) / 2) <= 1, `bar ${i} centred: ${JSON.stringify(bar)}`);
            assert.equal(bar.target, heights[i], `bar ${i} eases towards its height at this phase`);
        });
        // Mirror leads: the bars' tops are blue, as their gradient begins.
        const tall = live.reduce((a, b) => (b.height > a.height ? b : a));
        assert.ok(tall.colour[2] > 200 && tall.colour[0] < 120, JSON.stringify(tall));

        // Erosion leads: red tops.
        await push(page, stateMessage({ fragment: fragment(90, 10, 5, 20) }));
        await page.clock.runFor(1000);
        const red = (await drawnBars(page)).reduce((a, b) => (b.height > a.height ? b : a));
        assert.ok(red.colour[0] > 180 && red.colour[2] < 80, JSON.stringify(red));

        // A bar eases from where it is towards its new height over 480 ms.
        const eased = await page.evaluate(() => {
            waveBarFrom[3] = 0.2;
            waveBarTo[3] = 0.8;
            waveBarStart[3] = 1000;
            return [1000, 1048, 1240, 1480, 1600].map((t) => waveBarHeightAt(3, t));
        });
        [0.2, 0.2 + 0.6 * 0.396694, 0.2 + 0.6 * 0.946079, 0.8, 0.8].forEach((want, i) => assert.ok(Math.abs(eased[i] - want) < 1e-5, `${i}: ${eased[i]}`));

        await push(page, stateMessage({ state: 'idle', fragment: null }));
        await page.clock.runFor(200);
        assert.ok((await drawnBars(page)).every((bar) => bar.height === 0), 'no Fragment: nothing drawn');
    });
});

test('the glow under the bars: in the dominant engine\'s glow colour, following each bar along the row and in height', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ fragment: fragment(20, 10, 5, 95) }));
        await page.clock.runFor(1000);
        const glow = await page.evaluate(() => {
            const canvas = document.querySelector('#waveBars .wave-glow-canvas');
            const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
            // The canvas spans 477 x 170 px, the bars begin 44 px in; per bar, how many rows the
            // glow lights in its middle column, and the colour where the glow is strongest.
            const column = (i) => Math.floor((44 + i * 7 + 2) * width / 477);
            let strongest = -1;
            const reach = Array.from({ length: 56 }, (_, i) => {
                let rows = 0;
                for (let y = 0; y < height; y++) {
                    const q = (y * width + column(i)) * 4;
                    if (data[q + 3] > 8)
                        rows += 1;
                    if (strongest < 0 || data[q + 3] > data[strongest + 3])
                        strongest = q;
                }
                return rows;
            });
            const edge = (x) => Array.from({ length: height }, (_, y) => data[(y * width + x) * 4 + 3]).reduce((a, b) => Math.max(a, b), 0);
            return { reach, bars: Array.from(waveBarNow), colour: [0, 1, 2].map((c) => data[strongest + c]), edges: [edge(0), edge(width - 1)] };
        });
        assert.ok(glow.reach.every((rows) => rows > 0), `every bar glows: ${glow.reach}`);
        // Mirror leads: its blue glow, rgb(64,168,255) as far as a faint pixel keeps it.
        const [r, g, b] = glow.colour;
        assert.ok(b > 240 && g > r + 60 && b > g + 60, JSON.stringify(glow.colour));
        // The glow is stretched with its bar: the tallest bar's reaches further than the shortest's.
        const tallest = glow.bars.indexOf(Math.max(...glow.bars));
        const shortest = glow.bars.indexOf(Math.min(...glow.bars));
        assert.ok(glow.reach[tallest] > glow.reach[shortest] + 4, `${JSON.stringify(glow.reach)} for ${JSON.stringify(glow.bars)}`);
        // It fades out before the canvas's edges.
        assert.ok(glow.edges.every((a) => a <= 8), JSON.stringify(glow.edges));
    });
});

// A paint puts on each canvas only the rows that changed since the last one. Whatever the bars
// and their glow did before, the canvases must then hold exactly what one whole drawing of this
// moment would: tall bars that shrink, a glow that pulls back, a canvas cleared in between.
test('the bars and their glow, put a few rows at a time, match one whole drawing of the same moment', async () => {
    const cases = [
        { name: 'tall bars that shrink', from: fragment(20, 10, 5, 95), to: fragment(0, 8, 0, 12) },
        { name: 'short bars that grow', from: fragment(0, 8, 0, 12), to: fragment(100, 100, 100, 100) },
        { name: 'bars gone and back', from: fragment(60, 20, 5, 95), to: null },
    ];
    for (const c of cases) {
        await withPage({ native: true }, async (page) => {
            await push(page, stateMessage({ fragment: c.from }));
            await page.clock.runFor(1000);
            await push(page, c.to ? stateMessage({ fragment: c.to }) : stateMessage({ state: 'idle', fragment: null }));
            await page.clock.runFor(150);
            if (!c.to) {
                await push(page, stateMessage({ fragment: c.from }));
                await page.clock.runFor(250);
            }
            const differences = await page.evaluate(() => {
                const canvases = ['.wave-bar-canvas', '.wave-glow-canvas'].map((selector) => document.querySelector('#waveBars ' + selector));
                const read = () => canvases.map((canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
                const now = lastWavePaintAt;
                const shown = read();
                // The same moment drawn whole, on cleared canvases.
                canvases.forEach((canvas) => canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height));
                waveSurfaces.bars.drawn = false;
                waveSurfaces.glow.drawn = false;
                waveBarPixels = null;
                waveGlowPixels = null;
                paintWave(now);
                const whole = read();
                return shown.map((data, k) => {
                    let count = 0;
                    let lit = 0;
                    for (let i = 0; i < data.length; i++) {
                        if (data[i] !== whole[k][i])
                            count += 1;
                        if (i % 4 === 3 && whole[k][i] > 0)
                            lit += 1;
                    }
                    return { differ: count, lit };
                });
            });
            differences.forEach((d, k) => {
                assert.equal(d.differ, 0, `${c.name}, ${k ? 'glow' : 'bars'}: ${JSON.stringify(d)}`);
                assert.ok(d.lit > 100, `${c.name}, ${k ? 'glow' : 'bars'}: something drawn, ${JSON.stringify(d)}`);
            });
        });
    }
});

test('Performance Mode: bars at their exact heights once a second, no glow, and the scope hidden', async () => {
    await withPage({ native: true, storage: { kalmorLowPerformance: '1' } }, async (page) => {
        await push(page, stateMessage({ fragment: fragment(60, 20, 5, 95) }));
        await page.clock.runFor(1100);
        const bars = await drawnBars(page);
        const heights = await page.evaluate(() => Array.from({ length: 56 }, (_, i) => fragmentWaveHeight(cur, i, 56, wavePhase, engineMuted, 86) / 86 * 82));
        bars.forEach((bar, i) => assert.ok(Math.abs(bar.height - heights[i]) <= 1.5, `bar ${i}: ${bar.height} against ${heights[i]}`));
        const hidden = await page.evaluate(() => {
            const glow = document.querySelector('#waveBars .wave-glow-canvas');
            const lit = (canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v, i) => i % 4 === 3 && v > 0);
            const scope = document.querySelector('#keeperSvg canvas.keeper-grains');
            return { glow: lit(glow), scopeShown: getComputedStyle(scope).display !== 'none', scope: lit(scope) };
        });
        assert.deepEqual(hidden, { glow: false, scopeShown: false, scope: false });
    });
});
