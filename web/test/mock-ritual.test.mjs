import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage } from '../test-support/page-harness.mjs';

useBrowser();

function view(page) {
    return page.evaluate(() => ({
        ps,
        body: ['fracturing-state', 'deciding-state'].filter((c) => document.body.classList.contains(c)).join(' '),
        fracture: (document.getElementById('fractureBtn').disabled ? 'disabled ' : '') + (document.getElementById('fractureBtn').classList.contains('fracturing') ? 'fracturing' : ''),
        keeper: document.getElementById('keeperSvg').className.replace('keeper-svg', '').trim(),
        offer: document.getElementById('offerGlyph').dataset.glyph + (document.getElementById('offerBtn').classList.contains('enabled') ? ' enabled' : ''),
        cells: ['pErosion', 'pScatter', 'pRupture', 'pVeil'].map((id) => document.getElementById(id).textContent).join(' '),
        tag: document.getElementById('fragTag').textContent,
        waveLive: !document.getElementById('waveArea').classList.contains('no-signal'),
        remnants: remnants.length,
    }));
}

async function pressGlyph(page, id) {
    const box = await page.locator(`#${id} .ritual-glyph`).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

test('mock Fracture: fracturing at once, levels after 380 ms, liminal with Offer after 860 ms', async () => {
    await withPage({}, async (page) => {
        await pressGlyph(page, 'fractureBtn');
        let v = await view(page);
        assert.deepEqual([v.ps, v.body, v.fracture.trim(), v.keeper, v.cells, v.tag], ['fracturing', 'fracturing-state', 'fracturing', 'fracturing-bg', '— — — —', 'NONE']);
        await page.clock.runFor(379);
        assert.equal((await view(page)).cells, '— — — —');
        await page.clock.runFor(1);
        const values = await page.evaluate(() => [cur.erosion, cur.scatter, cur.rupture, cur.veil, cur.mirror]);
        assert.ok(values.every((x) => Number.isInteger(x) && x >= 0 && x <= 100), JSON.stringify(values));
        const names = await page.evaluate((list) => list.slice(0, 4).map((x) => { const n = levelObjectForValue(x).name; return n === 'NULL' ? '—' : n; }).join(' '), values);
        v = await view(page);
        assert.equal(v.cells, names);
        assert.equal(v.tag, 'ACTIVE');
        assert.equal(v.waveLive, values.slice(0, 4).some((x) => x > 0));
        assert.equal(v.ps, 'fracturing');
        await page.clock.runFor(480);
        v = await view(page);
        assert.deepEqual([v.ps, v.body, v.fracture.trim(), v.keeper, v.offer], ['liminal', '', '', 'liminal', '⟐ enabled']);
        const date = await page.evaluate(() => [cur.date, cur.time, cur.id, cur.name]);
        assert.match(date[0], /^\d\d\/\d\d\/\d\d$/);
        assert.match(date[1], /^\d\d:\d\d:\d\d$/);
        assert.deepEqual(date.slice(2), [1, '']);
    });
});

test('mock Offer: deciding for 2.6 s, then a result; a preserved Fragment joins the Remnants', async () => {
    await withPage({}, async (page) => {
        const outcomes = [];
        // At most three losses in a row: the fourth offer is preserved.
        for (let round = 0; round < 4 && !outcomes.includes('preserved'); round++) {
            await pressGlyph(page, 'fractureBtn');
            await page.clock.runFor(900);
            const offered = await page.evaluate(() => ({ erosion: cur.erosion, scatter: cur.scatter, rupture: cur.rupture, mirror: cur.mirror }));
            await page.clock.runFor(300);
            await pressGlyph(page, 'offerBtn');
            let v = await view(page);
            assert.deepEqual([v.ps, v.body, v.fracture, v.keeper, v.offer], ['deciding', 'deciding-state', 'disabled ', 'deciding-bg', '◇']);
            assert.ok(await page.evaluate(() => document.body.classList.contains('offer-ritual-deciding')));
            await page.clock.runFor(2599);
            assert.equal((await view(page)).ps, 'deciding');
            const before = (await view(page)).remnants;
            await page.clock.runFor(1);
            v = await view(page);
            const kept = v.remnants === before + 1;
            outcomes.push(kept ? 'preserved' : 'lost');
            assert.equal(v.offer, kept ? '◆' : '×');
            assert.equal(v.keeper, kept ? 'preserve-bg' : 'lost-bg');
            assert.equal(v.ps, 'idle');
            if (kept) {
                const entry = await page.evaluate(() => remnants[remnants.length - 1]);
                assert.deepEqual({ erosion: entry.erosion, scatter: entry.scatter, rupture: entry.rupture, mirror: entry.mirror }, offered);
                assert.equal(entry.waveData.length, 28);
                assert.ok(entry.waveData.every((h) => Number.isInteger(h) && h >= 0 && h <= 22));
                assert.equal(await page.evaluate(() => document.getElementById('archiveCount').textContent), String(before + 1));
            }
            await page.clock.runFor(1800);
            v = await view(page);
            assert.deepEqual([v.cells, v.tag, v.waveLive, v.offer, v.fracture, v.keeper], ['— — — —', 'NONE', false, '⟐', '', kept ? 'liminal' : '']);
            assert.equal(await page.evaluate(() => cur), null);
        }
        assert.equal(outcomes.at(-1), 'preserved');
        assert.ok(outcomes.includes('lost'), 'the seeded draws take the losing path too');
        assert.ok(outcomes.length <= 4);
    });
});

test('the mock generator: the mean of its draws times a drawn mix; a mix of 0 gives 0', async () => {
    const cases = [
        { n: 2, draws: [0.5, 0.99, 0], want: 0 },
        { n: 2, draws: [0.5, 0.99, 0.999], want: 75 },
        { n: 3, draws: [0, 0, 0, 0.999], want: 0 },
        { n: 6, draws: [0.999, 0.999, 0.999, 0.999, 0.999, 0.999, 0.5], want: 50 },
    ];
    await withPage({}, async (page) => {
        const got = await page.evaluate((rows) => rows.map((row) => {
            const queue = row.draws.slice();
            const saved = Math.random;
            Math.random = () => queue.shift();
            try {
                return mockEngineValue(row.n);
            } finally {
                Math.random = saved;
            }
        }), cases);
        assert.deepEqual(got, cases.map((c) => c.want));
    });
});
