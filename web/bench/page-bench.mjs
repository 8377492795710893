#!/usr/bin/env node
// How much of one core the page's main thread costs in an open editor window, measured with the
// browser's own performance counters in Debian's chromium (software rendering, as in the editor's
// web view), and whether 10,000 state pushes grow its memory. Prints one line per case:
//   page <case> <main-thread busy % of one core> script=<ms> style=<ms> layout=<ms> over=<s> runs=<all runs>
// Each case runs three times and the least busy run is reported first: the machine may be shared,
// and other load only ever adds to a run's figure.
//   page memory heap-after-1000=<KB> heap-after-10000=<KB> nodes-after-1000=<n> nodes-after-10000=<n>
// With --breakdown, only the live case, once, traced: where its main-thread time goes, one line per
// part (thread ms per second and how often a second), and the animations running in that state.
// Tracing adds its own cost, so these figures read higher than the busy % above: compare parts.
//   page breakdown <part> <ms/s> <count/s>
//
//   node web/bench/page-bench.mjs [--seconds N] [--breakdown]
import { chromium } from 'playwright-core';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(resolve(here, '..', '..', 'Source', 'KalmorWebUI.html')).href;
const secondsArg = process.argv.indexOf('--seconds');
const SECONDS = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : 10;

function stateMessage(overrides = {}) {
    const level = (name) => ({ name, cls: 'lv-' + name.toLowerCase() });
    const remnants = Array.from({ length: 40 }, (_, i) => ({
        index: i, name: `Remnant ${i}`, date: '14 Mar 2026', time: `9:26:${String(i).padStart(2, '0')}am`, collection: 'DEFAULT',
        origin: '', fate: '', stableKey: `14 Mar 2026|9:26:${i}am`, maxMix: 100, erosion: (i * 7) % 100, scatter: (i * 13) % 100,
        rupture: (i * 29) % 100, mirror: (i * 31) % 100, veil: (i * 31) % 100, engineOrder: [0, 1, 2, 3],
        muted: { erosion: false, scatter: false, rupture: false, mirror: false },
    }));
    return {
        state: 'liminal', hostBypassed: false, canOffer: true, currentRemnantIndex: -1, keeperBias: 1, mutePersistence: true,
        orderLock: true, deltaMode: false, morphMode: false, globalMix: 80, globalMixCeiling: 100, stereoCorrelation: 0.4,
        soloStates: [false, false, false, false], engineOrder: [0, 1, 2, 3],
        muted: { erosion: false, scatter: false, rupture: false, mirror: false },
        fragment: {
            valid: true, erosion: 72, scatter: 34, rupture: 12, mirror: 95, veil: 95, enginesAtMax: 0,
            levels: { erosion: level('EXTREME'), scatter: level('MEDIUM'), rupture: level('LOW'), mirror: level('VOID'), veil: level('VOID') },
        },
        remnants,
        ...overrides,
    };
}

async function openPage(browser, lowPerformance) {
    const context = await browser.newContext({ viewport: { width: 980, height: 420 } });
    await context.addInitScript((low) => {
        window.__JUCE__ = { backend: { emitEvent() {} } };
        if (low)
            window.localStorage.setItem('kalmorLowPerformance', '1');
    }, lowPerformance);
    const page = await context.newPage();
    await page.goto(pageUrl);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    return { context, page, cdp };
}

async function metrics(cdp) {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// Meters every 48 ms as the editor's timer sends them; a state push every 192 ms when asked.
// A Fragment with two engines live redraws its waveform more often (every 66 ms, not 82 ms).
const TWO_ENGINES = {
    valid: true, erosion: 0, scatter: 64, rupture: 0, mirror: 81, veil: 81, enginesAtMax: 0,
    levels: { erosion: { name: 'NULL', cls: 'lv-null' }, scatter: { name: 'HIGH', cls: 'lv-high' }, rupture: { name: 'NULL', cls: 'lv-null' }, mirror: { name: 'EXTREME', cls: 'lv-extreme' }, veil: { name: 'EXTREME', cls: 'lv-extreme' } },
};

async function measureOnce(browser, { lowPerformance = false, pushes = false, fragment = true, twoEngines = false, trace = false }) {
    const { context, page, cdp } = await openPage(browser, lowPerformance);
    await page.evaluate((m) => window.kalmorReceiveState(m), stateMessage(!fragment ? { state: 'idle', fragment: null } : twoEngines ? { fragment: TWO_ENGINES } : {}));
    await page.evaluate((withPushes) => {
        let t = 0;
        setInterval(() => { t += 1; window.kalmorReceiveMeters({ stereoCorrelation: Math.sin(t * 0.05) * 0.8 }); }, 48);
        if (withPushes)
            setInterval(() => window.kalmorReceiveState({ state: 'liminal', canOffer: true, keeperBias: 1, globalMix: 80, stereoCorrelation: 0.3,
                fragment: { valid: true, erosion: 72, scatter: 34, rupture: 12, mirror: 95, veil: 95 } }), 192);
    }, pushes);
    // Let start-up work and the first transitions pass before counting.
    await page.waitForTimeout(1500);
    if (trace) {
        const animations = await page.evaluate(() => document.getAnimations().length);
        await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'cc', 'blink'] });
        await page.waitForTimeout(SECONDS * 1000);
        const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
        await context.close();
        return { animations, parts: mainThreadParts(events) };
    }
    const before = await metrics(cdp);
    const start = process.hrtime.bigint();
    await page.waitForTimeout(SECONDS * 1000);
    const after = await metrics(cdp);
    const wall = Number(process.hrtime.bigint() - start) / 1e9;
    const d = (key) => (after[key] || 0) - (before[key] || 0);
    await context.close();
    return { busy: d('TaskDuration') / wall * 100, script: d('ScriptDuration') * 1000, style: d('RecalcStyleDuration') * 1000, layout: d('LayoutDuration') * 1000, wall };
}

async function measure(browser, name, options) {
    const runs = [];
    for (let i = 0; i < 3; i++)
        runs.push(await measureOnce(browser, options));
    runs.sort((a, b) => a.busy - b.busy);
    const best = runs[0];
    console.log(`page ${name} ${best.busy.toFixed(2)} script=${best.script.toFixed(0)} style=${best.style.toFixed(0)} layout=${best.layout.toFixed(0)} over=${best.wall.toFixed(1)} runs=${runs.map((r) => r.busy.toFixed(2)).join(',')}`);
}

// The renderer's main-thread tasks as a tree of spans (thread time where the trace has it), each
// task sorted into a part: a frame (split into its phases), a page timer, one of the bench's own
// meter calls, or the rest (mostly the compositor's per-frame replies).
function mainThreadParts(events) {
    const named = new Set(events.filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
    const perThread = new Map();
    for (const e of events) {
        const key = `${e.pid}:${e.tid}`;
        if (named.has(key))
            perThread.set(key, (perThread.get(key) || 0) + 1);
    }
    const main = [...perThread.entries()].sort((a, b) => b[1] - a[1])[0][0];
    const spans = [];
    const open = [];
    for (const e of events.filter((x) => `${x.pid}:${x.tid}` === main && 'XBE'.includes(x.ph)).sort((a, b) => a.ts - b.ts)) {
        if (e.ph === 'B') {
            open.push(e);
            continue;
        }
        const begin = e.ph === 'E' ? open.pop() : e;
        if (!begin)
            continue;
        const end = e.ph === 'E' ? e.ts : e.ts + (e.dur || 0);
        const thread = e.ph === 'E' ? (e.tts != null && begin.tts != null ? e.tts - begin.tts : null) : e.tdur;
        spans.push({ name: begin.name, ts: begin.ts, end, ms: (thread != null ? thread : end - begin.ts) / 1000, args: begin.args, kids: [] });
    }
    spans.sort((a, b) => a.ts - b.ts || b.end - a.end);
    const stack = [];
    const tasks = [];
    for (const s of spans) {
        while (stack.length && stack[stack.length - 1].end <= s.ts)
            stack.pop();
        if (stack.length)
            stack[stack.length - 1].kids.push(s);
        else if (s.name === 'RunTask' || s.name === 'ThreadControllerImpl::RunTask')
            tasks.push(s);
        stack.push(s);
    }
    const sum = (span, names) => (names.includes(span.name) ? span.ms : span.kids.reduce((t, k) => t + sum(k, names), 0));
    const has = (span, name) => span.name === name || span.kids.some((k) => has(k, name));
    const pageCall = (span) => span.name === 'FunctionCall' ? /^file:/.test(span.args?.data?.url || '') : span.kids.some(pageCall);
    const parts = new Map();
    const add = (name, ms, count = 1) => {
        const p = parts.get(name) || { ms: 0, count: 0 };
        p.ms += ms;
        p.count += count;
        parts.set(name, p);
    };
    for (const t of tasks) {
        add('gc (inside any task)', sum(t, ['MinorGC', 'MajorGC']), 0);
        if (has(t, 'ProxyMain::BeginMainFrame')) {
            const phases = { 'frame script (animation frame callbacks)': ['FireAnimationFrame'], 'frame style and layout': ['LocalFrameView::RunStyleAndLayoutLifecyclePhases'],
                'frame pre-paint': ['PrePaint'], 'frame paint and layerize': ['LocalFrameView::RunPaintLifecyclePhase'], 'frame commit (layers, canvas resources)': ['Commit'] };
            let rest = t.ms;
            for (const [name, names] of Object.entries(phases)) {
                const ms = sum(t, names);
                add(name, ms);
                rest -= ms;
            }
            add('frame rest (begin frame, task)', rest);
        } else if (has(t, 'TimerFire')) {
            add(pageCall(t) ? 'page timers' : "bench's meter calls", t.ms);
        } else {
            add('other tasks', t.ms);
        }
    }
    add('all tasks', tasks.reduce((total, t) => total + t.ms, 0), tasks.length);
    return parts;
}

async function breakdown(browser) {
    const { animations, parts } = await measureOnce(browser, { trace: true });
    for (const [name, p] of parts)
        console.log(`page breakdown ${name.replace(/ /g, '-')} ${(p.ms / SECONDS).toFixed(2)} ${(p.count / SECONDS).toFixed(1)}`);
    console.log(`page breakdown animations-running ${animations}`);
}

// Traced with heap snapshots over 1,000 to 80,000 pushes (and over 8,000 full pushes of a
// 2,000-Remnant list with the Archive open): JS objects, DOM nodes and listeners stay constant;
// the growth between the two figures is the engine's compiled code and the browser's bounded
// performance-entry buffers, and it levels off.
async function memory(browser) {
    const { context, page, cdp } = await openPage(browser, false);
    const pushMany = (count) => page.evaluate(({ n, base }) => {
        for (let i = 0; i < n; i++) {
            base.keeperBias = (i % 7) - 3;
            base.globalMix = i % 101;
            base.stereoCorrelation = Math.sin(i) * 0.9;
            base.state = i % 50 === 0 ? 'deciding' : 'liminal';
            base.result = { id: 1 + Math.floor(i / 500), preserved: i % 1000 < 500 };
            window.kalmorReceiveState(base);
            window.kalmorReceiveMeters({ stereoCorrelation: Math.cos(i) * 0.9 });
        }
    }, { n: count, base: stateMessage() });
    const settled = async () => {
        await page.waitForTimeout(2500);
        await cdp.send('HeapProfiler.collectGarbage');
        await page.waitForTimeout(200);
        await cdp.send('HeapProfiler.collectGarbage');
        return metrics(cdp);
    };
    await pushMany(1000);
    const first = await settled();
    for (let i = 0; i < 9; i++)
        await pushMany(1000);
    const last = await settled();
    console.log(`page memory heap-after-1000=${(first.JSHeapUsedSize / 1024).toFixed(0)} heap-after-10000=${(last.JSHeapUsedSize / 1024).toFixed(0)} nodes-after-1000=${first.Nodes} nodes-after-10000=${last.Nodes} listeners=${first.JSEventListeners}/${last.JSEventListeners}`);
    await context.close();
}

const browser = await chromium.launch({
    executablePath: process.env.KALMOR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-timer-throttling', '--disable-renderer-backgrounding'],
});
try {
    if (process.argv.includes('--breakdown')) {
        await breakdown(browser);
    } else {
        await measure(browser, 'live-fragment-meters-48ms', {});
        await measure(browser, 'live-fragment-meters-and-pushes', { pushes: true });
        await measure(browser, 'live-fragment-two-engines-meters-48ms', { twoEngines: true });
        await measure(browser, 'idle-meters-48ms', { fragment: false });
        await measure(browser, 'performance-mode-live-fragment-meters-48ms', { lowPerformance: true });
        await memory(browser);
    }
} finally {
    await browser.close();
}
