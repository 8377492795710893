// Shared harness for the page tests: one browser per process, a fresh context per test,
// time driven by Playwright's clock, Math.random seeded, the editor's bridge stubbed when asked.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { dirname, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const pageUrl = pathToFileURL(resolve(repoRoot, 'Source', 'KalmorWebUI.html')).href;

const CHROMIUM = process.env.KALMOR_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
    '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic',
];
// A fixed wall-clock start, so dates and ids made by the page are the same on every run.
const CLOCK_START = new Date('2026-03-14T09:26:53Z');

// One browser per process, launched by the first test that needs it. Alone, a test file closes
// it when its tests are done; scripts/test-page runs every file in one process (run-all.mjs),
// which closes it at the end instead: a launch costs more than most tests.
let launching = null;
export const sharedBrowser = { keepOpen: false };

function launchedBrowser() {
    launching ??= chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    return launching;
}

export async function closeBrowser() {
    const open = launching;
    launching = null;
    await (await open)?.close();
}

export function useBrowser() {
    after(async () => {
        if (!sharedBrowser.keepOpen)
            await closeBrowser();
    });
}

function seedRandom() {
    let state = 0x2545f491;
    Math.random = () => {
        state |= 0;
        state = (state + 0x6d2b79f5) | 0;
        let t = Math.imul(state ^ (state >>> 15), 1 | state);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Stands in for the editor's integration: records every event the page emits, deep-copied.
function installBridgeStub() {
    window.__sent = [];
    window.__JUCE__ = {
        backend: {
            emitEvent(id, payload) {
                window.__sent.push({ id, payload: JSON.parse(JSON.stringify(payload)) });
            },
        },
    };
}

function presetStorage(entries) {
    for (const [key, value] of Object.entries(entries))
        window.localStorage.setItem(key, value);
}

/**
 * Opens the assembled page in a new context. Options: native (stub the bridge), storage
 * (local-storage entries before load), viewport, initScript (extra script before the page's),
 * walkthrough (leave the first-run walkthrough unseen, so the first push opens it; off by
 * default, since its box would sit over whatever else a test presses or photographs).
 */
export async function openPage({ native = false, storage = null, viewport = { width: 980, height: 420 }, initScript = null, walkthrough = false } = {}) {
    const context = await (await launchedBrowser()).newContext({ viewport });
    // Paused at a fixed time before the context has a page: the clock's state is then set only by
    // replaying these calls in each new document, where a pause sets the time outright, so no
    // timer of the page fires unless a test moves the clock, and however long the machine takes
    // between two calls here, the page starts at the same time and tick.
    await context.clock.pauseAt(CLOCK_START);
    await context.addInitScript(seedRandom);
    const entries = walkthrough ? storage : { kalmorInitiationSeen: '1', ...storage };
    if (entries)
        await context.addInitScript(presetStorage, entries);
    if (native)
        await context.addInitScript(installBridgeStub);
    if (initScript)
        await context.addInitScript(initScript);
    const page = await context.newPage();
    const requests = [];
    const pageErrors = [];
    page.on('request', (request) => {
        if (request.url() !== pageUrl)
            requests.push(request.url());
    });
    page.on('pageerror', (error) => pageErrors.push(error.message));
    // What the page's Content-Security-Policy refused: nothing the page itself needs.
    const policyRefusals = [];
    page.on('console', (message) => {
        if (message.text().includes('Content Security Policy'))
            policyRefusals.push(message.text());
    });
    await page.goto(pageUrl);
    return { context, page, requests, pageErrors, policyRefusals };
}

/** Runs body with a fresh page, then asserts that the page logged no error, and closes it. */
export async function withPage(options, body) {
    const session = await openPage(options);
    try {
        await body(session.page, session);
        const log = await session.page.evaluate(() => window.__kalmorErrorLog);
        assert.deepEqual(log, [], 'the page recorded script errors');
        assert.deepEqual(session.pageErrors, [], 'the page threw');
        assert.deepEqual(session.policyRefusals, [], 'the page met its own policy');
    } finally {
        await session.context.close();
    }
}

export const sent = (page) => page.evaluate(() => window.__sent.map((e) => ({ id: e.id, ...e.payload })));
export const push = (page, message) => page.evaluate((m) => window.kalmorReceiveState(m), message);

/** A complete, well-formed state message in the editor's shape; override fields per case. */
export function stateMessage(overrides = {}) {
    return {
        state: 'liminal',
        isVelthar: false,
        hostBypassed: false,
        canOffer: true,
        fromArchive: false,
        currentRemnantIndex: -1,
        remnantName: '',
        morphMode: false,
        morphFragmentActive: false,
        keeperBias: 0,
        mutePersistence: true,
        orderLock: true,
        deltaMode: false,
        globalMix: 100,
        globalMixCeiling: 100,
        stereoCorrelation: 0.5,
        soloIndex: -1,
        soloStates: [false, false, false, false],
        livePerformanceMode: false,
        livePressure: 0,
        liveMidiNotes: [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51],
        liveMidiCcs: [1, 74, 71],
        velthar: { loaded: false, playing: false, looping: true, exporting: false, position: 0, length: 0, name: '', status: 'Live input' },
        engineOrder: [0, 1, 2, 3],
        muted: { erosion: false, scatter: false, rupture: false, mirror: false },
        fragment: fragment(60, 20, 5, 95),
        ...overrides,
    };
}

function levelName(v) {
    if (v <= 0) return 'NULL';
    if (v < 10) return 'TRACE';
    if (v < 30) return 'LOW';
    if (v < 50) return 'MEDIUM';
    if (v < 70) return 'HIGH';
    if (v < 90) return 'EXTREME';
    if (v < 100) return 'VOID';
    return 'SINGULARITY';
}
const info = (v) => ({ name: levelName(v), cls: 'lv-' + levelName(v).toLowerCase() });

export function fragment(erosion, scatter, rupture, mirror, valid = true) {
    return {
        valid, erosion, scatter, rupture, mirror, veil: mirror,
        enginesAtMax: [erosion, scatter, rupture, mirror].filter((v) => v >= 100).length,
        levels: { erosion: info(erosion), scatter: info(scatter), rupture: info(rupture), mirror: info(mirror), veil: info(mirror) },
    };
}

export function remnant(index, overrides = {}) {
    const values = { erosion: 40, scatter: 10, rupture: 70, mirror: 20, ...overrides };
    return {
        index,
        name: `Remnant ${index}`,
        date: '14 Mar 2026',
        time: '9:26:53am',
        collection: 'DEFAULT',
        origin: '',
        fate: '',
        stableKey: `14 Mar 2026|9:26:5${index}am`,
        morphSourceKey: '',
        morphSourceName: '',
        hiddenByMerge: false,
        mergedSourceCount: 0,
        maxMix: 100,
        fav: false,
        invalid: false,
        veil: values.mirror,
        levels: { erosion: info(values.erosion), scatter: info(values.scatter), rupture: info(values.rupture), mirror: info(values.mirror), veil: info(values.mirror) },
        engineOrder: [0, 1, 2, 3],
        muted: { erosion: false, scatter: false, rupture: false, mirror: false },
        waveData: new Array(28).fill(29),
        ...values,
        ...overrides,
    };
}
