import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, fragment, remnant } from '../test-support/page-harness.mjs';

useBrowser();

// The visible parts of the ritual, read from the document.
function ritual(page) {
    return page.evaluate(() => {
        const offer = document.getElementById('offerBtn');
        const body = document.body.classList;
        return {
            sweep: ['lostSweep', 'presSweep'].filter((id) => document.getElementById(id).classList.contains('active')).join(','),
            offer: offer.querySelector('#offerGlyph').dataset.glyph + ' ' + document.getElementById('offerLabel').textContent,
            offerClasses: ['enabled', 'deciding-state', 'res-remnant', 'res-lost'].filter((c) => offer.classList.contains(c)).join(' '),
            ritual: ['offer-ritual-deciding', 'offer-ritual-preserved', 'offer-ritual-lost'].filter((c) => body.contains(c)).join(' '),
            keeper: document.getElementById('keeperSvg').className.replace('keeper-svg', '').trim(),
            fractureDisabled: document.getElementById('fractureBtn').disabled,
            waveLive: !document.getElementById('waveArea').classList.contains('no-signal'),
        };
    });
}

const lost = (id, extra = {}) => stateMessage({ state: 'idle', fragment: null, canOffer: false, result: { id, preserved: false }, ...extra });
const preserved = (id, extra = {}) => stateMessage({ state: 'liminal', canOffer: false, currentRemnantIndex: 0, remnants: [remnant(0)], fromArchive: true, result: { id, preserved: true }, ...extra });

test('no result id plays nothing; a new id plays once, and its repeats do nothing', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ result: { id: 0, preserved: true } }));
        assert.deepEqual(await ritual(page), { sweep: '', offer: '⟐ Offer', offerClasses: 'enabled', ritual: '', keeper: 'liminal', fractureDisabled: false, waveLive: true });

        await push(page, lost(1));
        assert.deepEqual(await ritual(page), { sweep: 'lostSweep', offer: '× Lost', offerClasses: 'res-lost', ritual: 'offer-ritual-lost', keeper: 'lost-bg', fractureDisabled: true, waveLive: false });
        // A push inside the ritual leaves the Offer button, the ritual and the Keeper alone.
        await page.clock.runFor(500);
        await push(page, lost(1));
        const during = await ritual(page);
        assert.deepEqual([during.sweep, during.offer, during.keeper, during.fractureDisabled], ['lostSweep', '× Lost', 'lost-bg', true]);

        await page.clock.runFor(1460);
        assert.deepEqual(await ritual(page), { sweep: '', offer: '⟐ Offer', offerClasses: '', ritual: '', keeper: 'lost-bg', fractureDisabled: false, waveLive: false }, 'clean-up at 1950 ms');
        await push(page, lost(1));
        const again = await ritual(page);
        assert.deepEqual([again.sweep, again.offer, again.keeper, again.fractureDisabled], ['', '⟐ Offer', '', false], 'the same id does not play again');
        assert.equal(await page.evaluate(() => window.__sent.filter((e) => e.payload.action === 'fracture').length), 0);
    });
});

test('a new id one second into a ritual restarts it; the first clean-up does nothing', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        await push(page, lost(1));
        await page.clock.runFor(1000);
        await push(page, preserved(2));
        assert.deepEqual(await ritual(page), { sweep: 'presSweep', offer: '◆ Preserved', offerClasses: 'res-remnant', ritual: 'offer-ritual-preserved', keeper: 'preserve-bg', fractureDisabled: true, waveLive: true });
        // 1960 ms after the first result: its clean-up and its sweep timer are outdated.
        await page.clock.runFor(960);
        const mid = await ritual(page);
        assert.deepEqual([mid.sweep, mid.offer, mid.fractureDisabled], ['presSweep', '◆ Preserved', true]);
        assert.equal(mid.ritual, '', 'the preserved hold (960 ms) has passed');
        await page.clock.runFor(1000);
        assert.deepEqual(await ritual(page), { sweep: '', offer: '⟐ Offer', offerClasses: '', ritual: '', keeper: 'preserve-bg', fractureDisabled: false, waveLive: true },
            'after a preserved offer the new Remnant cannot be offered: Offer stays disabled');
    });
});

test('after a loss the waveform stays idle, also for a loaded Remnant, until the next Fracture', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        await push(page, lost(1));
        await page.clock.runFor(2000);
        const remnantLoaded = stateMessage({ state: 'liminal', canOffer: false, remnants: [remnant(0)], currentRemnantIndex: 0, fromArchive: true, result: { id: 1, preserved: false } });
        await push(page, remnantLoaded);
        let now = await ritual(page);
        assert.deepEqual([now.waveLive, now.keeper], [false, 'liminal']);
        assert.equal(await page.evaluate(() => document.getElementById('pErosion').textContent), 'HIGH', 'its levels show');
        await page.clock.runFor(500);
        assert.equal((await ritual(page)).waveLive, false);
        await push(page, stateMessage({ state: 'fracturing', result: { id: 1, preserved: false } }));
        assert.equal((await ritual(page)).waveLive, true);
    });
});

test('a deciding push shows the deciding form and ritual; the ritual ends once its time has passed', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ state: 'deciding', canOffer: false }));
        assert.deepEqual(await ritual(page), { sweep: '', offer: '◇ Deciding', offerClasses: 'deciding-state', ritual: 'offer-ritual-deciding', keeper: 'deciding-bg', fractureDisabled: true, waveLive: true });
        await page.clock.runFor(1300);
        await push(page, stateMessage({ state: 'liminal', canOffer: true }));
        const back = await ritual(page);
        assert.deepEqual([back.offer, back.offerClasses, back.ritual, back.keeper], ['⟐ Offer', 'enabled', '', 'liminal']);
    });
});

test('Performance Mode: the word shows without a sweep and clears after 1400 ms; the meter is off', async () => {
    await withPage({ native: true, storage: { kalmorLowPerformance: '1' } }, async (page) => {
        await push(page, stateMessage({ stereoCorrelation: -1 }));
        await page.clock.runFor(1100);
        await push(page, lost(1));
        const look = await page.evaluate(() => {
            const sweep = document.getElementById('lostSweep');
            const word = sweep.querySelector('.result-word');
            return {
                body: document.body.classList.contains('low-performance'),
                field: getComputedStyle(sweep.querySelector('.sweep-field')).display,
                word: getComputedStyle(word).opacity,
                animation: getComputedStyle(word).animationName,
                grains: getComputedStyle(document.querySelector('#keeperSvg canvas.keeper-grains')).display,
            };
        });
        assert.deepEqual(look, { body: true, field: 'none', word: '0.9', animation: 'none', grains: 'none' });
        await page.clock.runFor(1390);
        assert.equal((await ritual(page)).sweep, 'lostSweep');
        await page.clock.runFor(20);
        assert.equal((await ritual(page)).sweep, '');
        // Redrawn once a second with a frozen phase.
        const phase = await page.evaluate(() => wavePhase);
        await page.clock.runFor(3000);
        assert.equal(await page.evaluate(() => wavePhase), phase);
    });
});

test('the waveform cadence and phase: live with many or few engines, and idle', async () => {
    await withPage({ native: true }, async (page) => {
        const step = async (ms) => {
            const before = await page.evaluate(() => wavePhase);
            await page.clock.runFor(ms);
            return (await page.evaluate(() => wavePhase)) - before;
        };
        await push(page, stateMessage({ fragment: fragment(60, 20, 5, 95) }));
        await step(1000);
        // Four engines above 0: every 82 ms, one phase step each.
        const live = await step(820);
        assert.ok(live >= 9 && live <= 11, `live steps in 820 ms: ${live}`);
        await push(page, stateMessage({ state: 'idle', fragment: null }));
        await step(500);
        const idle = await step(2100);
        assert.ok(idle >= 2.25 && idle <= 2.75, `idle phase in 2100 ms: ${idle}`);
        await push(page, stateMessage({ fragment: fragment(60, 0, 0, 0) }));
        await step(500);
        const two = await step(660);
        assert.ok(two >= 9.5 && two <= 11, `live with one engine, 66 ms: ${two}`);
    });
});

// Every paint of the main view: the wake (timer or animation frame) it was drawn in, and which
// canvases it put pixels on; the animation frames asked for; and every timer the page sets, each
// one a wake of its own. Installed over the clock's own animation frames and timers, after the
// page has loaded.
function countPaints() {
    window.__paints = [];
    window.__frames = 0;
    window.__timers = 0;
    let wake = { inFrame: false };
    const setTimer = window.setTimeout.bind(window);
    window.setTimeout = (callback, ...args) => {
        window.__timers += 1;
        return setTimer((...a) => {
            wake = { inFrame: false };
            return callback(...a);
        }, ...args);
    };
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => request((time) => {
        window.__frames += 1;
        wake = { inFrame: true };
        callback(time);
    });
    // A call from the test (a meter, a state push) is a wake of its own too.
    window.__newWake = () => { wake = { inFrame: false }; };
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        let paint = window.__paints[window.__paints.length - 1];
        if (!paint || paint.wake !== wake) {
            paint = { wake, inFrame: wake.inFrame, canvases: new Set() };
            window.__paints.push(paint);
        }
        paint.canvases.add(this.canvas.classList.contains('keeper-grains') ? 'scope' : this.canvas.className);
        return put.apply(this, args);
    };
}

test('paints: one per cadence step and at most 15 a second, shared by the bars, their glow and the scope, drawn in their slot\'s own timer, and none while nothing changes; no wake of its own for a cadence step while a paint is pending', async () => {
    const cases = [
        // Meters every 48 ms with a moving correlation: every paint draws the bars, their glow and the scope.
        // Live, one timer per paint slot, drawn in that timer: one slot per cadence step (82 ms,
        // 66 ms with two engines), and the step taken in it.
        { name: 'live, moving correlation', msg: {}, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [11, 13], scope: [11, 13], bars: true, phase: [11, 13], timers: [11, 13] },
        { name: 'live, two engines', msg: { fragment: fragment(0, 64, 0, 81) }, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [14, 16], scope: [14, 16], bars: true, phase: [14, 16], timers: [14, 16] },
        // A steady correlation changes the scope only at the waveform's cadence steps (82 ms).
        { name: 'live, steady correlation', msg: {}, meter: () => 0.5, paints: [11, 13], scope: [10, 13], bars: true, phase: [11, 13], timers: [11, 13] },
        // A hidden page draws nothing in its timers: each paint waits for an animation frame (which
        // the test's clock runs even for a hidden page, on its own 16 ms grid: fewer paints).
        { name: 'live, hidden page', hidden: true, msg: {}, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [9, 13], scope: [9, 13], bars: true, phase: [11, 13], timers: [9, 13] },
        // Nothing to paint: each cadence step (210 ms idle, 82 ms bypassed) is a wake of its own.
        { name: 'no Fragment', msg: { state: 'idle', fragment: null }, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [0, 0], scope: [0, 0], phase: [1, 1.5], timers: [4, 6] },
        { name: 'bypassed', msg: { hostBypassed: true }, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [0, 0], scope: [0, 0], phase: [11, 13], timers: [11, 13] },
        // Bars that neither ease nor shimmer, a frozen phase and no scope: nothing to draw once drawn.
        { name: 'Performance Mode', storage: { kalmorLowPerformance: '1' }, msg: {}, meter: (k) => Math.sin(k * 0.3) * 0.8, paints: [0, 0], scope: [0, 0], phase: [0, 0], timers: [0, 2] },
    ];
    for (const c of cases) {
        await withPage({ native: true, storage: c.storage }, async (page) => {
            await page.evaluate(countPaints);
            if (c.hidden)
                await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
            await push(page, stateMessage(c.msg));
            const meters = async (ms) => {
                for (let t = 0; t < ms; t += 48) {
                    await page.evaluate((value) => {
                        window.__newWake();
                        window.kalmorReceiveMeters({ stereoCorrelation: value });
                    }, c.meter(t / 48));
                    await page.clock.runFor(48);
                }
            };
            await meters(1500);
            await page.evaluate(() => { window.__paints = []; window.__frames = 0; window.__timers = 0; });
            const phase = await page.evaluate(() => wavePhase);
            await meters(1008);
            const paints = await page.evaluate(() => window.__paints.map((p) => ({ inFrame: p.inFrame, canvases: [...p.canvases] })));
            const frames = await page.evaluate(() => window.__frames);
            const scope = paints.filter((p) => p.canvases.includes('scope')).length;
            const where = `${c.name}: ${JSON.stringify(paints)}`;
            assert.ok(paints.length >= c.paints[0] && paints.length <= c.paints[1], `paints in 1 s, ${where}`);
            assert.ok(scope >= c.scope[0] && scope <= c.scope[1], `scope paints in 1 s, ${where}`);
            // A shown page paints in its timers and asks for no frame; a hidden one paints only in
            // the frames it asked for, and asks for no frame it leaves unpainted.
            assert.ok(paints.every((p) => p.inFrame === !!c.hidden), `a paint in the wrong wake, ${where}`);
            assert.equal(frames, c.hidden ? paints.length : 0, `frames asked for in 1 s, ${where}`);
            if (c.bars)
                assert.ok(paints.every((p) => p.canvases.includes('wave-bar-canvas') && p.canvases.includes('wave-glow-canvas')), `bars left out of a paint, ${where}`);
            // The cadence goes on without paints: 1 a step live, 0.25 idle, frozen in Performance Mode.
            const stepped = (await page.evaluate(() => wavePhase)) - phase;
            assert.ok(stepped >= c.phase[0] && stepped <= c.phase[1], `phase steps: ${stepped}, ${c.name}`);
            const timers = await page.evaluate(() => window.__timers);
            assert.ok(timers >= c.timers[0] && timers <= c.timers[1], `timers in 1 s: ${timers}, ${c.name}`);
        });
    }
});
