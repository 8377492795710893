#!/usr/bin/env node
// Archive browser timings in Debian's Chromium, for 2,000 and 20,000 Remnants. Prints one line
// per case, "<case> <milliseconds>" (the median of several runs, scripting plus the style and
// layout it forces), then the fastest run and the target. Not a test: the machine is shared and times drift.
// The push cases hand the receiver a new message object each time, as the editor's script does,
// so no case gains from the page seeing the very same objects again; pushUnchangedScript runs
// the script text itself, the engine's parse of the message included.
import { chromium } from 'playwright-core';
import { remnant, stateMessage, pageUrl } from '../test-support/page-harness.mjs';

const CHROMIUM = process.env.KALMOR_CHROMIUM || '/usr/bin/chromium';
const SIZES = [2000, 20000];
const RUNS = 7;

// Runs in the page (handing 20,000 objects across the protocol would take longer than the work).
function buildArchive({ template, message, n }) {
    const key = (i) => `k${i}`;
    message.remnants = Array.from({ length: n }, (_, i) => ({
        ...template,
        index: i,
        name: i % 7 ? `Remnant ${i}` : '',
        stableKey: key(i),
        erosion: (i * 17 + 5) % 100, scatter: (i * 29 + 11) % 100, rupture: (i * 7 + 3) % 100, mirror: (i * 41 + 13) % 100,
        fav: i % 5 === 0,
        origin: i % 11 === 3 ? 'MORPHED' : i % 13 === 4 ? 'MERGED' : '',
        morphSourceKey: i % 11 === 3 && i > 20 ? key(i - 20) : '',
        mergedSourceCount: i % 13 === 4 ? 2 : 0,
        fate: i % 17 === 0 ? 'SCARRED' : '',
        collection: ['DEFAULT', 'VOCALS', 'DRUMS', 'PADS'][i % 4],
    }));
    message.currentRemnantIndex = Math.floor(n / 2);
    window.__benchMessage = message;
    window.kalmorReceiveState(message);
}

// Runs in the page: each measurement is the median of RUNS.
function measure(runs) {
    // The median, and the fastest run (the cost of the code itself on a machine that others load).
    const median = (list) => { list.sort((a, b) => a - b); return [list[Math.floor(list.length / 2)], list[0]]; };
    const body = document.getElementById('modalBody');
    const settle = () => body.offsetHeight + document.getElementById('remnantList').offsetHeight;
    const time = (fn) => { const t0 = performance.now(); fn(); settle(); return performance.now() - t0; };
    const out = {};

    const opens = [];
    for (let k = 0; k < runs; k++) {
        closeArchive();
        archiveCardHtmlCache.clear();
        settle();
        opens.push(time(() => openArchive()));
    }
    out.open = median(opens);

    const message = window.__benchMessage;
    const text = JSON.stringify(message);
    const withoutList = Object.assign({}, message);
    delete withoutList.remnants;
    const textWithoutList = JSON.stringify(withoutList);
    // Each figure is the mean over a batch of pushes (one push is near the clock's resolution),
    // each push a copy made before the clock starts and each followed by the style and layout it
    // forces, as pushes that arrive frames apart are.
    const batch = Math.max(1, Math.min(10, Math.round(20000 / message.remnants.length)));
    const timeBatch = (source, receive) => {
        const copies = Array.from({ length: batch }, () => JSON.parse(source));
        return copies.reduce((sum, copy) => sum + time(() => receive(copy)), 0) / batch;
    };
    const receive = (m) => window.kalmorReceiveState(m);
    window.kalmorReceiveState(JSON.parse(text));
    archiveInteractionUntil = 0;
    const before = remnants;
    const pushes = [], partial = [], checks = [], scripts = [];
    const script = 'window.kalmorReceiveState && window.kalmorReceiveState(' + text + ');';
    for (let k = 0; k < runs; k++) {
        pushes.push(timeBatch(text, receive));
        partial.push(timeBatch(textWithoutList, receive));
        checks.push(time(() => { if (archiveSignature() !== archiveRenderSignature) throw new Error('signature moved'); refreshArchiveRowStates(); syncMergeToolbar(); updateSelectedJump(); }));
        scripts.push(time(() => (0, eval)(script)));
    }
    if (remnants !== before)
        throw new Error('an unchanged list was built again');
    // A full push carrying the same list, and the usual push that carries no list.
    out.pushUnchanged = median(pushes);
    out.pushUnchangedScript = median(scripts);
    closeArchive();
    const closed = [];
    for (let k = 0; k < runs; k++)
        closed.push(timeBatch(textWithoutList, receive));
    out.pushWithoutListClosed = median(closed);
    openArchive();
    out.pushWithoutList = median(partial);
    out.archiveCheck = median(checks);

    const field = document.querySelector('#remnantList .r-name-input');
    field.focus();
    const keys = [];
    for (let k = 0; k < runs; k++) {
        keys.push(time(() => {
            field.value += 'x';
            field.dispatchEvent(new InputEvent('input', { bubbles: true, data: 'x', inputType: 'insertText' }));
        }));
    }
    out.keystroke = median(keys);
    field.blur();

    for (const view of ['heatmap', 'constellation', 'engine', 'lineage']) {
        const draws = [];
        for (let k = 0; k < runs; k++) {
            switchArchiveView('all');
            draws.push(time(() => switchArchiveView(view)));
        }
        out[view] = median(draws);
    }
    switchArchiveView('all');
    return out;
}

const TARGETS = { open: 150, pushUnchanged: 2, pushUnchangedScript: 2, pushWithoutList: 2, pushWithoutListClosed: 2, archiveCheck: 2, keystroke: 16, heatmap: 200, constellation: 200, engine: 200, lineage: 200 };

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
    for (const n of SIZES) {
        const context = await browser.newContext({ viewport: { width: 980, height: 420 } });
        await context.addInitScript(() => { window.__JUCE__ = { backend: { emitEvent() {} } }; });
        const page = await context.newPage();
        await page.goto(pageUrl);
        await page.evaluate(buildArchive, { template: remnant(0), message: stateMessage(), n });
        const result = await page.evaluate(measure, RUNS);
        const errors = await page.evaluate(() => window.__kalmorErrorLog.length);
        for (const [name, [ms, fastest]] of Object.entries(result))
            console.log(`archive_${name}_${n} ${ms.toFixed(2)} (fastest ${fastest.toFixed(2)}; target < ${TARGETS[name]} ms)`);
        if (errors)
            console.log(`archive_errors_${n} ${errors}`);
        await context.close();
    }
} finally {
    await browser.close();
}
