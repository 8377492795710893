import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, sent, stateMessage, pageUrl } from '../test-support/page-harness.mjs';

useBrowser();

const loadedPlayer = (overrides = {}) => ({ loaded: true, playing: false, looping: true, exporting: false, position: 75.9, length: 121, name: 'take 03.wav', status: 'Ready', ...overrides });

async function actions(page) {
    return (await sent(page)).map(({ id, ...rest }) => rest);
}
const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
async function settle(page) {
    await page.clock.runFor(100);
    await clearSent(page);
}
async function press(page, selector) {
    const box = await page.locator(selector).boundingBox();
    assert.ok(box, `${selector} is laid out`);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(400);
}
function panelView(page) {
    return page.evaluate(() => {
        const q = (id) => document.getElementById(id);
        return {
            shown: getComputedStyle(q('veltharPanel')).display !== 'none',
            bodyClass: document.body.classList.contains('velthar-mode'),
            name: q('veltharName').textContent,
            meta: q('veltharMeta').textContent,
            metaCut: q('veltharMeta').scrollWidth > q('veltharMeta').clientWidth,
            loaded: q('veltharDrop').classList.contains('loaded'),
            play: q('veltharPlayBtn').textContent,
            playActive: q('veltharPlayBtn').classList.contains('active'),
            loopActive: q('veltharLoopBtn').classList.contains('active'),
            exportText: q('veltharExportBtn').textContent,
            warning: q('veltharMeta').classList.contains('warning'),
            disabled: ['veltharPlayBtn', 'veltharStopBtn', 'veltharLoopBtn', 'veltharClearBtn', 'veltharExportBtn'].map((id) => q(id).disabled),
        };
    });
}

const NO_OUTPUT = 'No audio output is open: choose one in Options';
const NONE_DISABLED = [false, false, false, false, false];
const ALL_DISABLED = [true, true, true, true, true];
const ONLY_STOP = [true, false, true, true, true];
const IDLE = 'WAV AIFF FLAC MP3 / drops up to 512 MiB / up to 60 min';

const panelCases = [
    { name: 'plug-in edition', msg: { isVelthar: false }, want: { shown: false, bodyClass: false } },
    { name: 'nothing loaded', msg: { isVelthar: true }, want: { shown: true, name: 'DROP AUDIO / LOAD FILE', meta: IDLE, loaded: false, disabled: ALL_DISABLED, warning: false } },
    { name: 'nothing loaded, live input', msg: { isVelthar: true, velthar: { status: 'Live input' } }, want: { meta: IDLE, warning: false } },
    { name: 'nothing loaded after a refusal', msg: { isVelthar: true, velthar: { status: 'Unsupported sample rate: audio files must be 8 to 768 kHz', warning: true } },
        want: { name: 'DROP AUDIO / LOAD FILE', meta: 'Unsupported sample rate: audio files must be 8 to 768 kHz', warning: true } },
    { name: 'loaded and cut', msg: { isVelthar: true, velthar: loadedPlayer({ status: 'Cut to 60:00: the player holds 60 minutes at most', warning: true, length: 3600 }) },
        want: { meta: 'Cut to 60:00: the player holds 60 minutes at most / 1:15 - 60:00', warning: true } },
    { name: 'loaded and stopped', msg: { isVelthar: true, velthar: loadedPlayer() }, want: { name: 'take 03.wav', meta: 'Ready / 1:15 - 2:01', loaded: true, play: 'Play', playActive: false, loopActive: true, disabled: NONE_DISABLED } },
    { name: 'playing, not looping', msg: { isVelthar: true, velthar: loadedPlayer({ playing: true, looping: false }) }, want: { play: 'Playing', playActive: true, loopActive: false } },
    { name: 'exporting', msg: { isVelthar: true, velthar: loadedPlayer({ exporting: true }) }, want: { meta: 'EXPORTING / 1:15 - 2:01', exportText: 'Exporting', disabled: ONLY_STOP } },
    { name: 'exporting, with its progress', msg: { isVelthar: true, velthar: loadedPlayer({ exporting: true, status: 'Exporting 42%: Stop ends it' }) }, want: { meta: 'Exporting 42%: Stop ends it / 1:15 - 2:01', disabled: ONLY_STOP } },
    { name: 'no name, no status, odd times', msg: { isVelthar: true, velthar: loadedPlayer({ name: '', status: '', position: -4, length: 'x' }) }, want: { name: 'AUDIO LOADED', meta: 'Live input / 0:00 - 0:00' } },
    { name: 'an hour and more', msg: { isVelthar: true, velthar: loadedPlayer({ position: 3600, length: 3725.2 }) }, want: { meta: 'Ready / 60:00 - 62:05' } },
    { name: 'a push without the player object after a loaded one', before: { isVelthar: true, velthar: loadedPlayer({ warning: true }) }, msg: { isVelthar: true, velthar: undefined }, want: { name: 'DROP AUDIO / LOAD FILE', meta: IDLE, loaded: false, warning: false } },
    { name: 'no audio output, nothing loaded', msg: { isVelthar: true, velthar: { audioOutput: false } }, want: { name: 'DROP AUDIO / LOAD FILE', meta: NO_OUTPUT, metaCut: false, warning: true } },
    { name: 'no audio output, a file loaded', msg: { isVelthar: true, velthar: loadedPlayer({ audioOutput: false }) }, want: { name: 'take 03.wav', meta: NO_OUTPUT, metaCut: false, warning: true, play: 'Play', playActive: false } },
    { name: 'an output again', before: { isVelthar: true, velthar: loadedPlayer({ audioOutput: false }) }, msg: { isVelthar: true, velthar: loadedPlayer({ audioOutput: true }) }, want: { meta: 'Ready / 1:15 - 2:01', warning: false } },
    { name: 'exporting without an output', msg: { isVelthar: true, velthar: loadedPlayer({ audioOutput: false, exporting: true }) }, want: { meta: 'EXPORTING / 1:15 - 2:01' } },
    { name: 'a push without isVelthar after a Velthar one', before: { isVelthar: true, velthar: loadedPlayer() }, msg: { isVelthar: undefined }, want: { shown: false, bodyClass: false } },
];

test('the panel follows every push', async () => {
    await withPage({ native: true }, async (page) => {
        for (const c of panelCases) {
            if (c.before)
                await push(page, stateMessage(c.before));
            await push(page, stateMessage(c.msg));
            const view = await panelView(page);
            for (const [key, value] of Object.entries(c.want))
                assert.deepEqual(view[key], value, `${c.name}: ${key}`);
        }
    });
});

const buttonCases = [
    { name: 'load button', selector: '#veltharDrop', want: [{ action: 'veltharLoadAudio' }] },
    { name: 'Play', selector: '#veltharPlayBtn', want: [{ action: 'veltharPlay' }] },
    { name: 'Stop', selector: '#veltharStopBtn', want: [{ action: 'veltharStop' }] },
    { name: 'Clear', selector: '#veltharClearBtn', want: [{ action: 'veltharClear' }] },
    { name: 'Loop, on at load', selector: '#veltharLoopBtn', want: [{ action: 'veltharLoop', enabled: false }] },
    { name: 'Loop, off', player: { looping: false }, selector: '#veltharLoopBtn', want: [{ action: 'veltharLoop', enabled: true }] },
    { name: 'Export opens its menu only', selector: '#veltharExportBtn', want: [], open: true },
    { name: 'Loop while nothing is loaded', player: { loaded: false }, selector: '#veltharLoopBtn', want: [] },
    { name: 'Play while exporting', player: { exporting: true }, selector: '#veltharPlayBtn', want: [] },
    { name: 'Stop while exporting ends the export', player: { exporting: true }, selector: '#veltharStopBtn', want: [{ action: 'veltharStop' }] },
];

test('each control sends its action, and only while it may', async () => {
    await withPage({ native: true }, async (page) => {
        for (const c of buttonCases) {
            await push(page, stateMessage({ isVelthar: true, velthar: loadedPlayer(c.player) }));
            await settle(page);
            await press(page, c.selector);
            assert.deepEqual(await actions(page), c.want, c.name);
            const open = await page.evaluate(() => document.getElementById('veltharExportWrap').classList.contains('open'));
            assert.equal(open, !!c.open, `${c.name}: export menu`);
            if (open)
                await press(page, '#veltharExportBtn');
        }
    });
});

test('the export menu sends the chosen mode and closes', async () => {
    await withPage({ native: true }, async (page) => {
        for (const [entry, mode] of [['full', 'full'], ['delta', 'delta']]) {
            await push(page, stateMessage({ isVelthar: true, velthar: loadedPlayer() }));
            await settle(page);
            await press(page, '#veltharExportBtn');
            await press(page, `#veltharExportWrap .velthar-export-item[data-mode="${entry}"]`);
            assert.deepEqual(await actions(page), [{ action: 'veltharExport', mode }]);
            assert.equal(await page.evaluate(() => document.getElementById('veltharExportWrap').classList.contains('open')), false);
        }
    });
});

test('the loop button flips at once, before the next push confirms it', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ isVelthar: true, velthar: loadedPlayer() }));
        await settle(page);
        await press(page, '#veltharLoopBtn');
        await press(page, '#veltharLoopBtn');
        assert.deepEqual(await actions(page), [{ action: 'veltharLoop', enabled: false }, { action: 'veltharLoop', enabled: true }]);
        assert.equal((await panelView(page)).loopActive, true);
    });
});

// Builds the dropped files inside the page (a text file first) and drops them on the waveform.
function dropFiles(page, files) {
    return page.evaluate((list) => {
        const transfer = new DataTransfer();
        for (const f of list) {
            const bytes = new Uint8Array(f.size);
            for (let i = 0; i < f.size; ++i)
                bytes[i] = (i * 31 + 7) & 255;
            transfer.items.add(new File([bytes], f.name));
        }
        const target = document.getElementById('waveArea');
        const results = {};
        for (const type of ['dragenter', 'dragover', 'drop']) {
            const event = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
            target.dispatchEvent(event);
            results[type] = event.defaultPrevented;
        }
        return results;
    }, files);
}

function nodeBytes(size) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; ++i)
        bytes[i] = (i * 31 + 7) & 255;
    return bytes;
}

async function waitForAction(page, action) {
    for (let i = 0; i < 200; ++i) {
        const list = await actions(page);
        if (list.some((a) => a.action === action || a.action === undefined))
            return list;
        if ((await page.evaluate(() => veltharState.status)) === 'Drop failed')
            return list;
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
    return actions(page);
}

test('a dropped WAV is uploaded in order, chunk by chunk, with the standard base64', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ isVelthar: true }));
        await settle(page);
        const prevented = await dropFiles(page, [{ name: 'notes.txt', size: 300 }, { name: 'a.WAV', size: 600000 }]);
        assert.deepEqual(prevented, { dragenter: true, dragover: true, drop: true });
        // Nothing is loaded yet: the status line says what is happening.
        assert.equal(await page.evaluate(() => document.getElementById('veltharMeta').textContent), 'Loading a.WAV');
        await waitForAction(page, 'veltharDropAudioFinish');
        const list = await sent(page);
        const id = list[0].id;
        assert.ok(Number.isInteger(id) && id > 0, 'the upload has an id');
        const bytes = nodeBytes(600000);
        const want = [
            { action: 'veltharDropAudioStart', id, name: 'a.WAV', chunks: 3 },
            { action: 'veltharDropAudioChunk', id, index: 0, data: bytes.subarray(0, 262144).toString('base64') },
            { action: 'veltharDropAudioChunk', id, index: 1, data: bytes.subarray(262144, 524288).toString('base64') },
            { action: 'veltharDropAudioChunk', id, index: 2, data: bytes.subarray(524288).toString('base64') },
            { action: 'veltharDropAudioFinish', id, name: 'a.WAV' },
        ];
        assert.equal(list.length, want.length);
        list.forEach((got, i) => assert.deepEqual(got, want[i], `message ${i}`));
        assert.deepEqual(list.slice(1, 4).map((c) => Buffer.from(c.data, 'base64').length), [262144, 262144, 75712]);
        assert.equal(page.url(), pageUrl);
    });
});

const dropCases = [
    { name: 'only a text file, in Velthar', velthar: true, files: [{ name: 'notes.txt', size: 40 }], captured: false },
    { name: 'a WAV outside Velthar', velthar: false, files: [{ name: 'a.wav', size: 40 }], captured: false },
    { name: 'a name that is only the suffix', velthar: true, files: [{ name: '.mp3', size: 40 }], captured: false },
    { name: 'an empty FLAC', velthar: true, files: [{ name: 'Empty.FLAC', size: 0 }], captured: true,
        want: [{ action: 'veltharDropAudioStart', name: 'Empty.FLAC', chunks: 0 }, { action: 'veltharDropAudioFinish', name: 'Empty.FLAC' }] },
    { name: 'each supported type', velthar: true, files: ['x.aif', 'x.aiff', 'x.Ogg', 'x.mp3'].map((name) => ({ name, size: 3 })), captured: true,
        want: [{ action: 'veltharDropAudioStart', name: 'x.aif', chunks: 1 }, { action: 'veltharDropAudioChunk', index: 0, data: nodeBytes(3).toString('base64') }, { action: 'veltharDropAudioFinish', name: 'x.aif' }] },
];

test('drops the player does not take are still kept from navigating the page', async () => {
    for (const c of dropCases) {
        await withPage({ native: true }, async (page) => {
            await push(page, stateMessage({ isVelthar: c.velthar }));
            await settle(page);
            // The page-wide guard prevents navigation; the player's capture also stops the event.
            const reachedWindow = await page.evaluate(() => {
                window.__reached = 0;
                window.addEventListener('drop', () => { window.__reached += 1; });
            });
            const prevented = await dropFiles(page, c.files);
            assert.equal(prevented.drop, true, `${c.name}: the drop is prevented`);
            const list = c.want ? await waitForAction(page, 'veltharDropAudioFinish') : (await new Promise((r) => setTimeout(r, 150)), await actions(page));
            assert.deepEqual(list, c.want || [], c.name);
            assert.equal(await page.evaluate(() => window.__reached), c.captured ? 0 : 1, `${c.name}: captured by the player`);
            assert.equal(page.url(), pageUrl);
        });
    }
});

test('a file that cannot be read shows "Drop failed" and sends nothing more', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ isVelthar: true }));
        await settle(page);
        await page.evaluate(() => {
            const broken = new File([new Uint8Array(10)], 'bad.wav');
            broken.slice = () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) });
            window.__done = veltharHandleDroppedFiles([broken]);
        });
        assert.equal(await page.evaluate(() => window.__done), false);
        assert.equal(await page.evaluate(() => veltharState.status), 'Drop failed');
        assert.equal(await page.evaluate(() => document.getElementById('veltharMeta').textContent), 'Drop failed');
        assert.deepEqual(await actions(page), []);
    });
});

// A drop the page cannot take says why in the status line and sends nothing; the drop that runs
// goes on whole.
const refusedDropCases = [
    { name: 'a second drop while the first is still being sent', player: { isVelthar: true }, first: true, file: { name: 'b.wav', size: 10 },
        status: 'Wait: the previous drop is still loading' },
    { name: 'a file past 512 MiB', player: { isVelthar: true }, file: { name: 'huge.wav', size: 512 * 1024 * 1024 + 1 },
        status: 'Dropped files are limited to 512 MiB: use Load File' },
    { name: 'a drop while exporting', player: { isVelthar: true, velthar: { loaded: true, exporting: true, name: 'x.wav', status: 'Exporting 3%' } }, file: { name: 'c.wav', size: 10 },
        status: 'Stop the export before dropping a file' },
];

test('a drop the page cannot take shows why and sends nothing', async () => {
    for (const c of refusedDropCases) {
        await withPage({ native: true }, async (page) => {
            await push(page, stateMessage(c.player));
            await settle(page);
            const result = await page.evaluate(async ({ file, first }) => {
                // A file whose size is only claimed: its bytes are never read when it is refused.
                const claimed = (name, size) => ({ name, size, slice: () => new Blob([new Uint8Array(4)]) });
                let release;
                const held = new Promise((resolve) => { release = resolve; });
                let firstDone = null;
                if (first) {
                    const slow = { name: 'a.wav', size: 4, slice: () => ({ arrayBuffer: () => held.then(() => new Uint8Array(4).buffer) }) };
                    firstDone = veltharHandleDroppedFiles([slow]);
                }
                const refused = await veltharHandleDroppedFiles([claimed(file.name, file.size)]);
                const meta = document.getElementById('veltharMeta');
                const shown = { refused: refused === false, meta: meta.textContent, warning: meta.classList.contains('warning') };
                release();
                if (firstDone)
                    shown.firstDone = await firstDone;
                return shown;
            }, { file: c.file, first: !!c.first });
            assert.deepEqual({ refused: result.refused, meta: result.meta.split(' / ')[0], warning: result.warning },
                { refused: true, meta: c.status, warning: true }, c.name);
            const names = (await sent(page)).map((a) => a.action + ':' + (a.name || a.index));
            assert.deepEqual(names, c.first ? ['veltharDropAudioStart:a.wav', 'veltharDropAudioChunk:0', 'veltharDropAudioFinish:a.wav'] : [], c.name);
            if (c.first)
                assert.equal(result.firstDone, true, `${c.name}: the first drop completes`);
        });
    }
});

test('each drop carries an id of its own', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ isVelthar: true }));
        await settle(page);
        await page.evaluate(async () => {
            await veltharHandleDroppedFiles([new File([new Uint8Array(3)], 'one.wav')]);
            await veltharHandleDroppedFiles([new File([new Uint8Array(3)], 'two.wav')]);
        });
        const list = await sent(page);
        assert.equal(list.length, 6);
        const ids = list.map((a) => a.id);
        assert.deepEqual(ids.slice(0, 3), [ids[0], ids[0], ids[0]]);
        assert.deepEqual(ids.slice(3), [ids[3], ids[3], ids[3]]);
        assert.notEqual(ids[0], ids[3]);
    });
});

// The panel and the Offer slot share the strip above the engine row: at every scale both must
// be whole and each press must land on its own control.
test('the panel never covers the Offer slot', async () => {
    for (const viewport of [{ width: 735, height: 315 }, { width: 980, height: 420 }, { width: 1300, height: 560 }, { width: 1960, height: 840 }]) {
        await withPage({ native: true, viewport }, async (page) => {
            await push(page, stateMessage({ isVelthar: true, velthar: loadedPlayer() }));
            await page.clock.runFor(100);
            const found = await page.evaluate(() => {
                const rect = (el) => el.getBoundingClientRect();
                const offer = rect(document.getElementById('offerBtn'));
                const panel = rect(document.getElementById('veltharPanel'));
                const hit = (r) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                const overlap = !(offer.bottom <= panel.top || panel.bottom <= offer.top || offer.right <= panel.left || panel.right <= offer.left);
                return {
                    overlap,
                    offerHit: !!hit(offer)?.closest('#offerBtn'),
                    panelHits: ['veltharDrop', 'veltharPlayBtn', 'veltharExportBtn'].map((id) => !!hit(rect(document.getElementById(id)))?.closest('#' + id)),
                    panelAboveEngines: panel.bottom <= rect(document.getElementById('fragmentProps')).top + 0.5,
                };
            });
            assert.deepEqual(found, { overlap: false, offerHit: true, panelHits: [true, true, true], panelAboveEngines: true }, JSON.stringify(viewport));
        });
    }
});
