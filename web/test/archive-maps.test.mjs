import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage, remnant } from '../test-support/page-harness.mjs';
import { archiveList, openArchiveWith, press, archiveSent } from '../test-support/archive-harness.mjs';

useBrowser();

test('map maths: Stars link counts, Field spread and metrics', async () => {
    await withPage({}, async (page) => {
        const links = await page.evaluate(() => [1, 2, 5, 13, 14, 36, 37, 40, 500].map(constellationLinkCount));
        assert.deepEqual(links, [3, 3, 3, 3, 4, 8, 8, 8, 8]);

        // A spread below 1 places the value near the middle instead of dividing by (almost) zero.
        const coordinates = await page.evaluate(() => [
            heatmapCoordinate(40, 40, 40, 1),
            heatmapCoordinate(40.5, 40, 40.5, 3),
            heatmapCoordinate(40, 40, 41, 1),
            heatmapCoordinate(41, 40, 41, 1),
            heatmapCoordinate(55, 10, 100, 7),
        ]);
        const near = (a, b) => Math.abs(a - b) < 1e-9;
        assert.ok(near(coordinates[0], 50 + Math.sin(1.618) * 4), String(coordinates[0]));
        assert.ok(near(coordinates[1], 50 + Math.sin(3 * 1.618) * 4), String(coordinates[1]));
        assert.deepEqual(coordinates.slice(2), [10, 90, 50]);

        const metrics = await page.evaluate(() => [
            heatmapMetrics({ erosion: 0, scatter: 0, rupture: 0, mirror: 0 }),
            heatmapMetrics({ erosion: 100, scatter: 100, rupture: 100, veil: 100 }),
            heatmapMetrics({ erosion: 50, scatter: 10, rupture: 20, veil: 90, mirror: 0 }),
            heatmapMetrics({}),
        ]);
        // 0.30*50 + 0.22*10 + 0.28*20 + 0.20*90 = 40.8; 0.48*90 + 0.30*10 + 0.14*20 + 0.08*50 = 53.0
        assert.deepEqual(metrics, [{ intensity: 0, spatial: 0 }, { intensity: 100, spatial: 100 }, { intensity: 41, spatial: 53 }, { intensity: 0, spatial: 0 }]);
    });
});

const points = (page, selector) => page.evaluate((s) => Array.from(document.querySelectorAll(s), (p) => ({
    index: +p.dataset.remnantIndex, x: parseFloat(p.style.left), y: parseFloat(p.style.top), selected: p.classList.contains('selected'), title: p.title,
})), selector);

const MAPS = [
    { view: 'heatmap', selector: '#heatmapGrid .heatmap-point', empty: '#heatmapEmpty' },
    { view: 'constellation', selector: '#constellationMap .archive-map-point', empty: '#constellationEmpty' },
    { view: 'engine', selector: '#engineMap .archive-map-point', empty: '#engineEmpty' },
];

for (const map of MAPS) {
    test(`map ${map.view}: one point per shown Remnant with its index, the current one marked; the empty text without`, async () => {
        await withPage({ native: true }, async (page) => {
            await openArchiveWith(page, archiveList(6, { 2: { hiddenByMerge: true }, 4: { invalid: true } }), { currentRemnantIndex: 3 });
            await page.evaluate((v) => switchArchiveView(v), map.view);
            const shown = await points(page, map.selector);
            assert.deepEqual(shown.map((p) => p.index), [5, 4, 3, 1, 0]);
            assert.deepEqual(shown.filter((p) => p.selected).map((p) => p.index), [3]);
            assert.ok(shown.every((p) => p.x >= 4 && p.x <= 96 && p.y >= 4 && p.y <= 96), JSON.stringify(shown));
            assert.equal(await page.isVisible(map.empty), false);

            await page.evaluate(() => setArchiveSearch('nothing matches this'));
            assert.deepEqual(await points(page, map.selector), []);
            assert.equal(await page.isVisible(map.empty), true);
        });
    });
}

test('map Field: equal metrics sit in the middle; titles carry the name and both metrics', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, [remnant(0, { name: '' }), remnant(1, { name: ' Twin ' })]);
        await page.evaluate(() => switchArchiveView('heatmap'));
        const shown = await points(page, '#heatmapGrid .heatmap-point');
        for (const p of shown) {
            const i = p.index;
            const x = 50 + Math.sin((i + 1) * 1.618) * 4 + Math.sin((i + 1) * 12.9898) * 1.2;
            const y = 100 - (50 + Math.sin((i + 3) * 1.618) * 4) + Math.cos((i + 1) * 78.233) * 1.2;
            assert.ok(Math.abs(p.x - x) < 1e-3 && Math.abs(p.y - y) < 1e-3, JSON.stringify({ p, x, y }));
        }
        // remnant(): erosion 40, scatter 10, rupture 70, mirror 20 → intensity 37.8, spatial 25.6.
        assert.deepEqual(shown.map((p) => p.title), ['Twin · Intensity 38 · Spatial 26', 'Remnant · Intensity 38 · Spatial 26']);
    });
});

test('map Stars: 40 shown draw 8 links, 5 draw 3; without a current Remnant the first shown is the reference', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(40), { currentRemnantIndex: 7 });
        await page.evaluate(() => switchArchiveView('constellation'));
        assert.equal(await page.locator('#constellationSvg .constellation-line').count(), 8);
        const centre = (await points(page, '#constellationMap .archive-map-point')).find((p) => p.index === 7);
        assert.deepEqual([centre.x, centre.y], [50, 50]);

        await push(page, stateMessage({ remnants: archiveList(5), currentRemnantIndex: -1 }));
        await page.clock.runFor(10);
        const lines = await page.evaluate(() => Array.from(document.querySelectorAll('#constellationSvg .constellation-line'), (l) => +l.dataset.target));
        assert.equal(lines.length, 3);
        assert.equal(lines[0], 4, 'the nearest link goes to the reference itself, the first shown');
        const reference = (await points(page, '#constellationMap .archive-map-point')).find((p) => p.index === 4);
        assert.notDeepEqual([reference.x, reference.y], [50, 50], 'drawn on its ring');
        assert.match(reference.title, /^Remnant 4 · Distance 0$/);
    });
});

test('map Compass: an all-zero Remnant lies at the centre and names EROSION; a Veil-dominant one names VEIL', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, [
            remnant(0, { erosion: 0, scatter: 0, rupture: 0, mirror: 0 }),
            remnant(1, { erosion: 10, scatter: 10, rupture: 80, mirror: 10 }),
        ]);
        await page.evaluate(() => switchArchiveView('engine'));
        const [veil, zero] = await points(page, '#engineMap .archive-map-point');
        assert.ok(Math.abs(zero.x - (50 + Math.sin(2.13) * 1.8)) < 1e-3 && Math.abs(zero.y - (50 + Math.cos(1.73) * 1.8)) < 1e-3, JSON.stringify(zero));
        assert.equal(zero.title, 'Remnant 0 · EROSION · 0');
        assert.equal(veil.title, 'Remnant 1 · VEIL · 30');
        assert.ok(veil.x > 70, 'Veil pulls to the right');
    });
});

test('map Line: two morph pairs on two rows, one pair in the middle, a lost source leaves no node', async () => {
    await withPage({ native: true }, async (page) => {
        const key = (i) => `14 Mar 2026|9:26:5${i}am`;
        const list = [
            remnant(0), remnant(1),
            remnant(2, { origin: 'MORPHED', morphSourceKey: key(0) }),
            remnant(3, { origin: 'MORPHED', morphSourceKey: key(1) }),
            remnant(4, { origin: 'MORPHED', morphSourceKey: 'deleted|key' }),
        ];
        await openArchiveWith(page, list);
        await page.evaluate(() => switchArchiveView('lineage'));
        const nodes = await points(page, '#lineageMap .lineage-node');
        assert.deepEqual(nodes.map((n) => [n.index, n.x, n.y]), [[0, 14, 12], [1, 14, 88], [2, 86, 12], [3, 86, 88]]);
        assert.equal(await page.locator('#lineageMapSvg .lineage-wire').count(), 2);
        assert.equal(await page.locator('#lineageMapSvg .lineage-wire path').count(), 14);
        assert.equal(await page.isVisible('#lineageEmpty'), false);

        await push(page, stateMessage({ remnants: list.slice(0, 3).concat([remnant(3), list[4]]) }));
        await page.clock.runFor(10);
        const pair = await points(page, '#lineageMap .lineage-node');
        assert.deepEqual(pair.map((n) => [n.index, n.x, n.y]), [[0, 14, 50], [2, 86, 50]]);

        await push(page, stateMessage({ remnants: [remnant(0), list[4]] }));
        await page.clock.runFor(10);
        assert.deepEqual(await points(page, '#lineageMap .lineage-node'), []);
        assert.equal(await page.isVisible('#lineageEmpty'), true);
        assert.equal(await page.textContent('#lineageEmpty'), 'no lineage to trace');
    });
});

test('map Line: a morph cycle and a long chain are placed without exhausting the stack', async () => {
    await withPage({ native: true }, async (page) => {
        // Built in the page: handing 20,000 objects across the protocol costs far more than the test.
        await page.evaluate((template) => {
            const chain = Array.from({ length: 20000 }, (_, i) => ({ ...template, name: 'm' + i, stableKey: 'k' + i, origin: i ? 'MORPHED' : '', morphSourceKey: i ? 'k' + (i - 1) : '' }));
            chain.push({ ...template, stableKey: 'a', origin: 'MORPHED', morphSourceKey: 'b' }, { ...template, stableKey: 'b', origin: 'MORPHED', morphSourceKey: 'a' });
            window.kalmorReceiveState({ remnants: chain });
        }, remnant(0));
        const layout = await page.evaluate(() => {
            const l = lineageLayout(getFiltered());
            const p = (i) => l.positions.get(i);
            return { nodes: l.nodes.length, first: p(0), last: p(19999), cycle: [p(20000), p(20001)].every((q) => q && Number.isFinite(q.x) && Number.isFinite(q.y)) };
        });
        assert.equal(layout.nodes, 20002);
        assert.equal(layout.first.x, 14);
        assert.equal(layout.last.x, 86);
        assert.equal(layout.cycle, true);
    });
});

test('maps: a point press loads and keeps the archive open; hover and unchanged pushes do not redraw', async () => {
    await withPage({ native: true }, async (page) => {
        await openArchiveWith(page, archiveList(4));
        await page.evaluate(() => switchArchiveView('constellation'));
        await press(page, '#constellationMap [data-remnant-index="2"]');
        assert.deepEqual(await archiveSent(page), [{ action: 'loadRemnant', index: 2 }]);
        assert.equal(await page.evaluate(() => isArchiveOpen()), true);
        assert.deepEqual((await points(page, '#constellationMap .archive-map-point')).filter((p) => p.selected).map((p) => p.index), [2]);

        await page.evaluate(() => { document.querySelector('#constellationMap [data-remnant-index="1"]').__mark = 1; });
        await page.clock.runFor(1000);
        const at = await page.evaluate(() => { const r = document.querySelector('#constellationMap [data-remnant-index="1"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
        await page.mouse.move(at.x, at.y);
        await push(page, stateMessage({ remnants: archiveList(4), currentRemnantIndex: 2 }));
        assert.equal(await page.evaluate(() => document.querySelector('#constellationMap [data-remnant-index="1"]').__mark), 1);
        assert.equal(await page.evaluate(() => lineageHoverIndex), 1);
    });
});
