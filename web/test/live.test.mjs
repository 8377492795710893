import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, sent, stateMessage } from '../test-support/page-harness.mjs';

useBrowser();

const NOTES = [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51];
const CCS = [1, 74, 71];

test('each push reporting live mode on gets exactly one reply, and the page stays off', async () => {
    await withPage({ native: true }, async (page) => {
        await page.clock.runFor(100);
        await page.evaluate(() => { window.__sent.length = 0; });
        for (const on of [true, true, false, true])
            await push(page, stateMessage({ livePerformanceMode: on }));
        const replies = (await sent(page)).filter((e) => e.action === 'setLivePerformanceMode');
        assert.deepEqual(replies.map((e) => e.enabled), [false, false, false]);
        assert.deepEqual(await page.evaluate(() => [livePerformanceMode, document.body.classList.contains('live-mode')]), [false, false]);
        assert.equal(await page.evaluate(() => document.getElementById('liveSetupOverlay').classList.contains('open')), false);
        await page.evaluate(() => openLiveSetup());
        assert.equal(await page.evaluate(() => document.getElementById('liveSetupOverlay').classList.contains('open')), false, 'the dialog is never opened');
        assert.equal(await page.evaluate(() => document.querySelectorAll('#liveSetupGrid input').length), 15);
    });
});

const storedCases = [
    { name: 'nothing stored', storage: {}, notes: NOTES, ccs: CCS },
    { name: 'a non-number, out of range and fractional entries', storage: { kalmorLiveNotes: JSON.stringify([60, 'x', 200, -5, 60.7, 41, 42, 43, 48, 49, 50, 51]) }, notes: [60, 37, 127, 0, 60, 41, 42, 43, 48, 49, 50, 51], ccs: CCS },
    { name: 'wrong length', storage: { kalmorLiveNotes: JSON.stringify([1, 2, 3]), kalmorLiveCcs: JSON.stringify([2, 3]) }, notes: NOTES, ccs: CCS },
    { name: 'not JSON', storage: { kalmorLiveNotes: '[1,', kalmorLiveCcs: '{}' }, notes: NOTES, ccs: CCS },
    { name: 'stored controllers', storage: { kalmorLiveCcs: JSON.stringify([7, null, 11]) }, notes: NOTES, ccs: [7, 74, 11] },
];

test('stored lists load by their rules', async () => {
    for (const c of storedCases) {
        await withPage({ native: true, storage: c.storage }, async (page) => {
            assert.deepEqual(await page.evaluate(() => [liveMidiNotes, liveMidiCcs]), [c.notes, c.ccs], c.name);
        });
    }
});

test('a push with 11 notes keeps the page notes and stores them again', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ liveMidiNotes: NOTES.map((n) => n + 1), liveMidiCcs: [2, 3, 4] }));
        await push(page, stateMessage({ liveMidiNotes: NOTES.slice(1), liveMidiCcs: [9, 9] }));
        const got = await page.evaluate(() => [JSON.parse(localStorage.getItem('kalmorLiveNotes')), JSON.parse(localStorage.getItem('kalmorLiveCcs'))]);
        assert.deepEqual(got, [NOTES.map((n) => n + 1), [2, 3, 4]]);
    });
});

test('Confirm sends the mapping, then the mode; the page flag stays off', async () => {
    await withPage({ native: true }, async (page) => {
        await page.clock.runFor(100);
        await page.evaluate(() => {
            window.__sent.length = 0;
            const fields = document.querySelectorAll('#liveSetupGrid input');
            fields[0].value = '300';
            fields[12].value = 'abc';
            confirmLivePerformance();
        });
        const list = (await sent(page)).map(({ id, ...rest }) => rest);
        assert.deepEqual(list, [
            { action: 'setLivePerformanceMode', enabled: false },
            { action: 'setLiveMidiMappings', notes: [127, ...NOTES.slice(1)], ccs: [0, 74, 71] },
            { action: 'setLivePerformanceMode', enabled: true },
        ]);
        assert.equal(await page.evaluate(() => livePerformanceMode), false);
    });
});
