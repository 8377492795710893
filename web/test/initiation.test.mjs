import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, sent, stateMessage } from '../test-support/page-harness.mjs';
import { archiveList, press, rowPart } from '../test-support/archive-harness.mjs';

useBrowser();

const OPENING = 'Click Fracture. The four Engines will generate a new Fragment from the incoming sound.';
const LOST = 'The Fragment was lost. That is expected. Click Fracture again.';

function shown(page) {
    return page.evaluate(() => {
        const overlay = document.getElementById('initiationOverlay');
        const next = document.getElementById('initiationNextBtn');
        return {
            open: overlay.classList.contains('open'),
            title: document.getElementById('initiationTitle').textContent,
            step: document.getElementById('initiationStep').textContent,
            copy: document.getElementById('initiationCopy').textContent,
            skip: document.getElementById('initiationSkipBtn').textContent,
            next: next.textContent,
            waiting: next.disabled && next.classList.contains('disabled'),
        };
    });
}

// A press, then past the dispatcher's 260 ms swallow and a frame or two.
async function pressAndSettle(page, selector) {
    await press(page, selector);
    await page.clock.runFor(300);
}

// Each step: what the user does, then what the box says.
const list = archiveList(4);
const walk = [
    ['a push opens it on the next frame', async (page) => { await push(page, stateMessage({ remnants: list })); await page.clock.runFor(50); },
        { open: true, title: 'Initiation', step: '1 / 6', skip: 'Skip', next: 'Begin', waiting: false }],
    ['Fracture does not advance step one', (page) => pressAndSettle(page, '#fractureBtn'), { title: 'Initiation', step: '1 / 6' }],
    ['Begin', (page) => pressAndSettle(page, '#initiationNextBtn'), { title: 'Fracture', step: '2 / 6', copy: OPENING, next: 'Waiting', waiting: true }],
    ['a waiting next button does nothing', (page) => pressAndSettle(page, '#initiationNextBtn'), { title: 'Fracture' }],
    ['Fracture', (page) => pressAndSettle(page, '#fractureBtn'), { title: 'Offer', step: '3 / 6', next: 'Waiting' }],
    ['Offer', (page) => pressAndSettle(page, '#offerBtn'), { title: 'The Keeper Decides', step: '4 / 6' }],
    ['the Keeper consumes it', async (page) => { await push(page, stateMessage({ state: 'idle', result: { id: 1, preserved: false } })); await page.clock.runFor(2000); },
        { title: 'Fracture', step: '2 / 6', copy: LOST }],
    ['Fracture again', async (page) => { await push(page, stateMessage({ result: { id: 1, preserved: false } })); await pressAndSettle(page, '#fractureBtn'); }, { title: 'Offer' }],
    ['Offer again', (page) => pressAndSettle(page, '#offerBtn'), { title: 'The Keeper Decides' }],
    ['the Keeper preserves it', async (page) => { await push(page, stateMessage({ state: 'idle', remnants: list, result: { id: 2, preserved: true } })); await page.clock.runFor(2000); },
        { title: 'Archive', step: '5 / 6' }],
    ['the Archive opens', (page) => pressAndSettle(page, '#archiveBtn'), { title: 'Load A Remnant', step: '6 / 6', skip: 'Close', next: 'Waiting' }],
    // The box sits under the first row, over the left half of the next ones: press a row's right end.
    ['a row press loads but does not finish', (page) => pressAndSettle(page, rowPart(2, '.r-date')), { open: true, title: 'Load A Remnant' }],
];

test('the walkthrough follows the real actions, back to Fracture after a loss, finished by a mini waveform', async () => {
    await withPage({ native: true, walkthrough: true }, async (page) => {
        assert.equal((await shown(page)).open, false, 'closed before the first push');
        for (const [name, act, want] of walk) {
            await act(page);
            const now = await shown(page);
            for (const [field, value] of Object.entries(want))
                assert.equal(now[field], value, `${name}: ${field}`);
        }
        const actions = (await sent(page)).map((m) => m.action).filter((a) => !['ready', 'setUiScale', 'setLivePerformanceMode'].includes(a));
        assert.deepEqual(actions, ['fracture', 'fracture', 'offer', 'fracture', 'offer', 'loadRemnant']);
        assert.equal(await page.evaluate(() => localStorage.getItem('kalmorInitiationSeen')), null);

        // The outlined one: the first row shown, the newest Remnant.
        await pressAndSettle(page, '#remnantList .r-wave');
        assert.equal((await shown(page)).open, false);
        assert.equal(await page.evaluate(() => localStorage.getItem('kalmorInitiationSeen')), '1');
        assert.equal(await page.evaluate(() => [selectedRemnantIndex, isArchiveOpen()].join()), '3,false');
    });
});

test('with the flag stored it never opens by itself; the menu row still opens it at step one with the opening text', async () => {
    await withPage({ native: true, storage: { kalmorInitiationSeen: '1' } }, async (page) => {
        await push(page, stateMessage());
        await page.clock.runFor(100);
        assert.equal((await shown(page)).open, false);
        // A lost offer changed step two's text in an earlier run; reopening restores it.
        await page.evaluate(() => { INITIATION_STEPS[1].copy = 'stale'; });
        await pressAndSettle(page, '#menuBtn');
        await pressAndSettle(page, '#systemMenu .menu-tab[data-menu-value="system"]');
        await pressAndSettle(page, '#systemMenu [data-menu-action="initiation"]');
        assert.deepEqual(await shown(page), { open: true, title: 'Initiation', step: '1 / 6', copy: 'A short walk through the real interface. Follow each mark and make the first decision.', skip: 'Skip', next: 'Begin', waiting: false });
        assert.equal(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open')), false);
        await pressAndSettle(page, '#initiationNextBtn');
        assert.equal((await shown(page)).copy, OPENING);
        await pressAndSettle(page, '#initiationSkipBtn');
        assert.equal((await shown(page)).open, false);
    });
});

test('an open overlay postpones it; it opens once per page life even when the flag cannot be stored', async () => {
    const initScript = () => { Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); }; };
    await withPage({ native: true, walkthrough: true, initScript }, async (page) => {
        await page.evaluate(() => openArchive());
        await push(page, stateMessage());
        await page.clock.runFor(100);
        assert.equal((await shown(page)).open, false, 'not over the open archive');
        await page.evaluate(() => closeArchive());
        await push(page, stateMessage());
        await page.clock.runFor(100);
        assert.equal((await shown(page)).open, true, 'the next push opens it');
        await pressAndSettle(page, '#initiationSkipBtn');
        await push(page, stateMessage());
        await page.clock.runFor(100);
        assert.equal((await shown(page)).open, false, 'skipped, and not again in this page');
    });
});

test('the overlay lets presses through to the interface; only the box takes them; a dialog stays above it', async () => {
    await withPage({ native: true, walkthrough: true }, async (page) => {
        await push(page, stateMessage({ remnants: archiveList(2) }));
        await page.clock.runFor(50);
        const at = (id) => page.evaluate((i) => {
            const r = document.getElementById(i).getBoundingClientRect();
            return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[id]')?.id ?? null;
        }, id);
        assert.equal(await at('menuBtn'), 'menuBtn');
        assert.equal(await at('initiationNextBtn'), 'initiationNextBtn');
        // The box sits mid-window on step one, where the confirmation dialog puts its buttons.
        await page.evaluate(() => { openArchive(); deleteRemnant(0); });
        assert.equal((await shown(page)).open, true);
        assert.equal(await at('archiveConfirmProceed'), 'archiveConfirmProceed');
        assert.equal(await at('archiveConfirmCancel'), 'archiveConfirmCancel');
    });
});

// Placement for a target rectangle in a 980 x 420 window: box inside the 14 px margin, above the
// target when its centre is below 54 % of the height, outline 10 px (7 px) around it, clipped at 0.
const placements = [
    { name: 'no target', rect: null, pad: 10, want: { x: 340, y: 127, arrowX: 150, arrowY: -9, highlight: null } },
    { name: 'a target with no size', rect: { left: 10, top: 10, right: 10, bottom: 10, width: 0, height: 0 }, pad: 10, want: { x: 340, y: 127, arrowX: 150, arrowY: -9, highlight: null } },
    { name: 'high target, below it', rect: { left: 400, top: 40, right: 440, bottom: 80, width: 40, height: 40 }, pad: 10, want: { x: 270, y: 98, arrowX: 150, arrowY: -9, highlight: { x: 390, y: 30, w: 60, h: 60 } } },
    { name: 'low target, above it', rect: { left: 400, top: 300, right: 440, bottom: 340, width: 40, height: 40 }, pad: 10, want: { x: 270, y: 116, arrowX: 150, arrowY: 158, highlight: { x: 390, y: 290, w: 60, h: 60 } } },
    { name: 'left edge: clipped outline, pointer kept 22 px in', rect: { left: 2, top: 3, right: 12, bottom: 13, width: 10, height: 10 }, pad: 10, want: { x: 14, y: 31, arrowX: 22, arrowY: -9, highlight: { x: 0, y: 0, w: 22, h: 23 } } },
    { name: 'right edge', rect: { left: 960, top: 200, right: 975, bottom: 215, width: 15, height: 15 }, pad: 7, want: { x: 666, y: 233, arrowX: 278, arrowY: -9, highlight: { x: 953, y: 193, w: 29, h: 29 } } },
    { name: 'bottom: box kept in the window', rect: { left: 100, top: 226.4, right: 180.6, bottom: 236, width: 80.6, height: 9.6 }, pad: 7, want: { x: 14, y: 42, arrowX: 126, arrowY: 158, highlight: { x: 93, y: 219, w: 95, h: 24 } } },
];

test('the box, its pointer and the outline are placed by the rules', async () => {
    await withPage({ native: true }, async (page) => {
        for (const c of placements) {
            const got = await page.evaluate(({ rect, pad }) => initiationPlacement(rect, 980, 420, pad), c);
            assert.deepEqual(got, c.want, c.name);
        }
    });
});

test('step six outlines the first mini waveform, and centres the box when the archive shows a map', async () => {
    await withPage({ native: true, storage: { kalmorInitiationSeen: '1' } }, async (page) => {
        await push(page, stateMessage({ remnants: archiveList(3) }));
        await page.evaluate(() => { openInitiation(); openArchive(); setInitiationStep(5); });
        await page.clock.runFor(50);
        const placed = () => page.evaluate(() => {
            const modal = document.querySelector('.initiation-modal').style;
            const hi = document.getElementById('initiationHighlight').style;
            const wave = document.querySelector('#remnantList .r-wave').getBoundingClientRect();
            const v = (s, n) => s.getPropertyValue(n);
            return { box: [v(modal, '--init-x'), v(modal, '--init-y')], hi: ['x', 'y', 'w', 'h'].map((k) => v(hi, `--init-hi-${k}`)), wave: [wave.left, wave.top, wave.right, wave.bottom] };
        });
        const inList = await placed();
        const [l, t, r, b] = inList.wave;
        assert.deepEqual(inList.hi, [Math.round(l - 7), Math.round(t - 7), Math.round(r + 7) - Math.round(l - 7), Math.round(b + 7) - Math.round(t - 7)].map((n) => `${n}px`));
        await page.evaluate(() => { switchArchiveView('heatmap'); positionInitiation(); });
        const inMap = await placed();
        assert.deepEqual(inMap.box, ['340px', '127px']);
        assert.deepEqual(inMap.hi, ['-9999px', '-9999px', '0px', '0px']);
    });
});
