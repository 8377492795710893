import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { useBrowser, withPage, push, stateMessage, fragment, remnant, pageUrl } from '../test-support/page-harness.mjs';

useBrowser();

// Each tries a different way out of a text node or attribute value; any success sets __pwned,
// adds an element, or makes a request.
const HOSTILE = [
    '<img src="x" onerror="window.__pwned=1">',
    '"><svg onload="window.__pwned=2"></svg>',
    "'><iframe srcdoc=\"<script>parent.__pwned=3</script>\"></iframe>",
    '</span><b id="injected">bold</b>',
    'javascript:window.__pwned=5',
    '&lt;b&gt;entity&amp;',
    '${window.__pwned=6}',
];

function elementCensus(page) {
    return page.evaluate(() => ({
        count: document.getElementsByTagName('*').length,
        foreign: document.querySelectorAll('img, iframe, svg[onload], #injected, [onerror], [onload]').length,
        pwned: window.__pwned ?? null,
    }));
}

test('outside texts go into the page as text, in every field that carries them', async () => {
    await withPage({ native: true }, async (page, { requests }) => {
        // The scope's grains are made on first use: let a harmless push make them first.
        await push(page, stateMessage());
        await page.clock.runFor(50);
        const before = await elementCensus(page);
        for (const evil of HOSTILE) {
            const hostileLevel = { name: evil, cls: `lv-high ${evil}` };
            const named = remnant(0, {
                name: evil, date: evil, time: evil, collection: evil, origin: evil, fate: evil, stableKey: evil,
                morphSourceKey: evil, morphSourceName: evil,
                levels: { erosion: hostileLevel, scatter: { name: 'high', cls: evil }, rupture: hostileLevel, mirror: hostileLevel, veil: hostileLevel },
            });
            const live = fragment(55, 12, 3, 91);
            live.levels = { erosion: { name: 'HIGH', cls: evil }, scatter: hostileLevel, rupture: hostileLevel, mirror: { name: 'void', cls: evil }, veil: hostileLevel };
            await push(page, stateMessage({
                state: evil,
                remnants: [named],
                currentRemnantIndex: 0,
                remnantName: evil,
                fragment: live,
                isVelthar: true,
                velthar: { loaded: true, playing: false, looping: true, exporting: false, position: 75.9, length: 120, name: evil, status: evil },
            }));
            await page.clock.runFor(50);

            const shown = await page.evaluate(() => ({
                title: document.getElementById('fragmentTitle').textContent,
                veltharName: document.getElementById('veltharName').textContent,
                veltharMeta: document.getElementById('veltharMeta').textContent,
                cells: ['pErosion', 'pScatter', 'pRupture', 'pVeil'].map((id) => [document.getElementById(id).className, document.getElementById(id).textContent]),
                stored: remnants[0],
            }));
            assert.equal(shown.title, evil.trim(), 'the Remnant name is shown literally');
            assert.equal(shown.veltharName, evil);
            assert.equal(shown.veltharMeta, `${evil} / 1:15 - 2:00`);
            assert.deepEqual(shown.cells, [['val lv-high', 'HIGH'], ['val lv-low', 'LOW'], ['val lv-trace', 'TRACE'], ['val lv-void', 'VOID']]);
            assert.equal(shown.stored.collection, 'DEFAULT');
            assert.equal(shown.stored.origin, '');
            assert.equal(shown.stored.fate, '');
            assert.equal(shown.stored.levels.erosion.cls, 'lv-medium', 'an unknown level name falls back to the value');
            assert.equal(shown.stored.levels.scatter.cls, 'lv-high');
            assert.equal(shown.stored.morphSourceName, evil, 'kept as text for the archive to show');
            assert.equal(await page.evaluate(() => ps), 'idle');

            const after = await elementCensus(page);
            assert.deepEqual(after, before, `no element and no script came from ${evil}`);
        }
        assert.deepEqual(requests, []);
    });
});

test('malformed pushes leave a sane page and never throw out of the receivers', async () => {
    const huge = Array.from({ length: 30000 }, (_, i) => ({ name: 'r' + i }));
    const cases = [
        null, undefined, 42, 'state', true, [], {},
        { state: null, remnants: null, fragment: null, muted: null, velthar: null, result: null, engineOrder: null },
        { state: 5, hostBypassed: 'yes', currentRemnantIndex: '0', globalMix: '50', globalMixCeiling: 'NaN' },
        { globalMix: Number.NaN, globalMixCeiling: Number.NaN, stereoCorrelation: Number.NaN, keeperBias: Number.NaN },
        { globalMix: Number.POSITIVE_INFINITY, globalMixCeiling: -Number.POSITIVE_INFINITY, currentRemnantIndex: Number.POSITIVE_INFINITY },
        { remnants: [null, 5, 'x', [], { erosion: 'abc', maxMix: Number.NaN, engineOrder: '0,1', muted: 'all', levels: 'HIGH', name: { toString: 1 } }] },
        { remnants: huge, currentRemnantIndex: 29999 },
        { fragment: { valid: true, erosion: '90', scatter: null, rupture: {}, mirror: [], levels: null, enginesAtMax: 'many' } },
        { fragment: { valid: true, levels: { erosion: { name: 5 }, scatter: null, rupture: 'x', mirror: [] } } },
        { fragment: { valid: 'true', erosion: 50 } },
        { soloStates: new Array(1000).fill(true), soloIndex: 99 },
        { soloStates: 'all', soloIndex: 2.5 },
        { liveMidiNotes: new Array(5000).fill(60), liveMidiCcs: [null, 'cc', -9] },
        { livePerformanceMode: 'true', morphMode: 'yes', deltaMode: 1, mutePersistence: 0, orderLock: null },
        { result: { id: '7', preserved: 'yes' } },
        { result: { id: 1.5 } },
        { result: 'id' },
        { engineOrder: { length: 4, 0: 3 }, muted: [true, true, true, true] },
        { velthar: 'x' },
        { velthar: { name: 5, status: null, position: '1', length: -4, loaded: 'yes' } },
        { velthar: { loaded: true, name: null, status: null, position: Number.NaN, length: Number.POSITIVE_INFINITY } },
        { canOffer: 'no', fromArchive: 'true', isVelthar: 1 },
    ];
    const meterCases = [null, undefined, 3, 'x', {}, { stereoCorrelation: 'x' }, { stereoCorrelation: 1e9 }, { stereoCorrelation: Number.NaN }];

    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ remnants: [remnant(0)] }));
        for (const message of cases) {
            const label = JSON.stringify(message)?.slice(0, 80);
            await page.evaluate((m) => { window.kalmorReceiveState(m); }, message);
            const check = await page.evaluate(() => {
                const keys = ['erosion', 'scatter', 'rupture', 'mirror'];
                const finite01 = (v, lo, hi) => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;
                return {
                    ps: ['idle', 'fracturing', 'liminal', 'deciding'].includes(ps),
                    mix: finite01(globalMix, 0, 100) && finite01(globalMixCeiling, 0, 100) && globalMix <= globalMixCeiling,
                    order: engineOrder.length === 4 && keys.every((k) => engineOrder.includes(k)),
                    index: Number.isInteger(selectedRemnantIndex) && selectedRemnantIndex >= -1,
                    remnants: Array.isArray(remnants) && remnants.every((r, i) => r.index === i
                        && typeof r.name === 'string' && keys.every((k) => finite01(r[k], 0, 100)) && finite01(r.maxMix, 0, 100)
                        && r.waveData.length === 28 && keys.every((k) => /^lv-[a-z]+$/.test(r.levels[k].cls))),
                    fragment: cur === null || (keys.every((k) => finite01(cur[k], 0, 100)) && keys.every((k) => /^lv-[a-z]+$/.test(cur.levels[k].cls))),
                    live: liveMidiNotes.length === 12 && liveMidiCcs.length === 3 && [...liveMidiNotes, ...liveMidiCcs].every((n) => Number.isInteger(n) && n >= 0 && n <= 127) && livePerformanceMode === false,
                    solos: soloEngines.size <= 4 && [...soloEngines].every((k) => keys.includes(k)),
                    correlation: nativeStereoCorrelation === null || finite01(nativeStereoCorrelation, -1, 1),
                    velthar: typeof veltharState.name === 'string' && typeof veltharState.status === 'string'
                        && finite01(veltharState.position, 0, Infinity) && typeof veltharState.loaded === 'boolean',
                    resultId: Number.isInteger(kalmorLastResultId),
                    texts: !/NaN|undefined|\[object/.test(document.getElementById('plugin').innerText),
                };
            });
            for (const [name, ok] of Object.entries(check))
                assert.equal(ok, true, `${name} after ${label}`);
            // Every Remnant sent is kept, the newest (and current) one included: none is cut.
            if (message && Array.isArray(message.remnants))
                assert.equal(await page.evaluate(() => remnants.length), message.remnants.length, `all Remnants kept after ${label}`);
        }
        for (const message of meterCases) {
            await page.evaluate((m) => { window.kalmorReceiveMeters(m); }, message);
            const correlation = await page.evaluate(() => nativeStereoCorrelation);
            assert.ok(correlation === null || (correlation >= -1 && correlation <= 1), JSON.stringify(message));
        }

        // The page is still whole: a good push after all of that is applied normally.
        await push(page, stateMessage({ remnants: [remnant(0), remnant(1)], currentRemnantIndex: 1, globalMix: 30, globalMixCeiling: 50 }));
        assert.deepEqual(await page.evaluate(() => [remnants.length, selectedRemnantIndex, globalMix, ps]), [2, 1, 30, 'liminal']);
    });
});

test('archive sinks take outside texts as text: rows, map titles, lineage nodes, the confirmation dialog', async () => {
    await withPage({ native: true }, async (page, { requests }) => {
        const before = await elementCensus(page);
        await page.evaluate(() => openArchive());
        for (const evil of HOSTILE) {
            const hostileLevel = { name: evil, cls: `lv-high ${evil}` };
            const source = remnant(0, {
                name: evil, date: evil, time: evil, collection: evil, stableKey: evil, morphSourceName: evil,
                levels: { erosion: hostileLevel, scatter: { name: 'high', cls: evil }, rupture: hostileLevel, mirror: hostileLevel, veil: hostileLevel },
            });
            const morph = remnant(1, { name: evil, origin: 'MORPHED', morphSourceKey: evil, morphSourceName: evil });
            const merged = remnant(2, { name: evil, origin: 'MERGED', mergedSourceCount: 2, stableKey: `${evil}|merged` });
            await push(page, stateMessage({ remnants: [source, morph, merged], currentRemnantIndex: 1 }));
            await page.evaluate(() => switchTab('all'));
            const display = evil.trim() || 'Remnant';

            const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#remnantList .remnant-item'), (row) => ({
                name: row.querySelector('.r-name-input').value,
                date: row.querySelector('.r-date').textContent,
                cells: Array.from(row.querySelectorAll('.r-cell .val'), (v) => v.className),
                vessel: row.querySelector('.r-vessel').value,
            })));
            assert.equal(rows.length, 3);
            for (const row of rows) {
                assert.equal(row.name, evil);
                assert.ok(row.cells.every((cls) => /^val lv-[a-z]+$/.test(cls)), row.cells.join());
                assert.equal(row.vessel, 'DEFAULT');
            }
            assert.equal(rows[2].date, evil + evil, 'date and time shown literally');

            const titles = {};
            for (const view of ['heatmap', 'constellation', 'engine', 'lineage']) {
                await page.evaluate((v) => switchArchiveView(v), view);
                titles[view] = await page.evaluate((v) => Array.from(document.querySelectorAll(`#${{ heatmap: 'heatmapGrid', constellation: 'constellationMap', engine: 'engineMap', lineage: 'lineageMap' }[v]} [data-remnant-index]`), (p) => p.title), view);
            }
            for (const view of ['heatmap', 'constellation', 'engine'])
                assert.ok(titles[view].length === 3 && titles[view].every((t) => t.startsWith(display + ' · ')), `${view}: ${titles[view]}`);
            const lineage = await page.evaluate(() => Array.from(document.querySelectorAll('#lineageMap .lineage-node .lineage-name'), (n) => n.textContent));
            assert.deepEqual(lineage, [display, display]);

            await page.evaluate(() => { switchTab('all'); deleteRemnant(2); });
            const dialog = await page.evaluate(() => document.getElementById('archiveConfirmOverlay').innerText.replace(/\s+/g, ' ').trim());
            assert.equal(dialog, '× DELETE REMNANT THIS REMNANT WILL BE REMOVED FROM THE ARCHIVE. THE ACTION CANNOT BE UNDONE. CANCEL DELETE');
            await page.evaluate(() => cancelArchiveConfirm());

            const after = await elementCensus(page);
            assert.equal(after.foreign, before.foreign, `no element came in through ${evil}`);
            assert.equal(after.pwned, null);
        }
        await page.evaluate(() => { switchTab('all'); closeArchive(); });
        assert.deepEqual(requests, []);
    });
});

test('a dropped file or link never navigates the page; text still lands in a field', async () => {
    await withPage({ native: true }, async (page, { context }) => {
        const url = page.url();
        await push(page, stateMessage({ remnants: [remnant(0), remnant(1)] }));
        await page.evaluate(() => {
            window.__drags = [];
            for (const type of ['dragover', 'drop'])
                window.addEventListener(type, (e) => window.__drags.push([type, e.defaultPrevented]));
        });
        const cdp = await context.newCDPSession(page);
        const drags = {
            file: { items: [], files: [fileURLToPath(pageUrl)], dragOperationsMask: 1 },
            link: { items: [{ mimeType: 'text/uri-list', data: 'https://example.invalid/x.html' }, { mimeType: 'text/plain', data: 'https://example.invalid/x.html' }], dragOperationsMask: 1 | 2 | 16 },
        };
        const dragAt = async (x, y, data) => {
            await page.evaluate(() => { window.__drags = []; });
            for (const type of ['dragEnter', 'dragOver', 'drop'])
                await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
            return page.evaluate(() => window.__drags);
        };
        // The main view, then a row of the open archive.
        for (const [x, y] of [[490, 200], [60, 300]]) {
            for (const data of Object.values(drags)) {
                const seen = await dragAt(x, y, data);
                assert.ok(seen.length > 0 && seen.every(([, prevented]) => prevented), JSON.stringify(seen));
            }
        }
        await page.evaluate(() => openArchive());
        const row = await page.evaluate(() => { const r = document.querySelector('#remnantList .remnant-item .r-num').getBoundingClientRect(); return [r.left + 2, r.top + 2]; });
        for (const data of Object.values(drags)) {
            const seen = await dragAt(row[0], row[1], data);
            assert.ok(seen.length > 0 && seen.every(([, prevented]) => prevented), JSON.stringify(seen));
        }

        // A drop event itself is cancelled anywhere but in an editable field, which keeps text drops.
        const drops = await page.evaluate(() => {
            const drop = (target, file) => {
                const data = new DataTransfer();
                if (file)
                    data.items.add(new File(['<script>parent.__pwned=9</script>'], 'x.html', { type: 'text/html' }));
                else
                    data.setData('text/uri-list', 'https://example.invalid/');
                const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
                target.dispatchEvent(event);
                return event.defaultPrevented;
            };
            const search = document.getElementById('archiveSearchInput');
            return [drop(document.getElementById('plugin'), true), drop(document.querySelector('.remnant-item'), false), drop(search, true), drop(search, false)];
        });
        assert.deepEqual(drops, [true, true, true, false]);
        assert.equal(page.url(), url);
        assert.equal(await page.evaluate(() => typeof window.kalmorReceiveState), 'function');
    });
});

test('update texts and stored tag counts go into the page as text', async () => {
    await withPage({ native: true }, async (page, { requests }) => {
        // The update document: whatever the version and notes say is shown literally, cut short.
        let reply = null;
        await page.route('https://kalmor.invalid/latest.json', (route) => route.fulfill({
            status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(reply),
        }));
        await page.route((url) => !url.href.startsWith('file:') && url.href !== 'https://kalmor.invalid/latest.json', (route) => route.abort());
        const before = await elementCensus(page);
        for (const evil of HOSTILE) {
            reply = { version: `9.${evil}`, notes: evil, url: evil };
            await page.evaluate(() => checkForUpdates());
            let shown = null;
            for (let i = 0; i < 100 && !shown; i++) {
                shown = await page.evaluate(() => (document.getElementById('updateState').textContent === 'Checking' ? null : {
                    state: document.getElementById('updateState').textContent,
                    text: document.getElementById('updateText').textContent,
                    link: updateDownloadUrl,
                }));
                if (!shown)
                    await new Promise((r) => setTimeout(r, 20));
            }
            const version = `9.${evil}`.length > 32 ? `9.${evil}`.slice(0, 31) + '…' : `9.${evil}`;
            assert.deepEqual(shown, { state: 'Update Found', text: `Installed: v1.0.0. Available: v${version}. ${evil}`, link: 'https://kalmor.invalid/downloads/kalmor/' }, evil);
            const after = await elementCensus(page);
            assert.equal(after.foreign, before.foreign, `no element came in through ${evil}`);
            assert.equal(after.pwned, null);
            await page.evaluate(() => closeUpdateDialog());
        }

        // Stored tag counts are outside text to the page: their keys are listed as text.
        await page.evaluate((tags) => {
            archiveSeenTagCounts = {};
            tags.forEach((tag, i) => { archiveSeenTagCounts[tag] = 10 + i; });
        }, HOSTILE);
        await push(page, stateMessage({ remnants: [remnant(0, { name: HOSTILE[0] })], currentRemnantIndex: 0, fragment: null }));
        await page.evaluate(() => { openArchive(); toggleArchiveMarksPanel(); });
        const active = await page.evaluate(() => [...document.querySelectorAll('#archiveMarksPanel .stats-row')].map((r) => r.textContent));
        assert.ok(active.includes(`Active Remnant01 / ${HOSTILE[0]}`), active.join(' | '));
        await page.evaluate(() => setArchiveStatsTab('engines'));
        const tags = await page.evaluate(() => {
            const rows = [...document.querySelectorAll('#archiveMarksPanel .stats-row')];
            const at = rows.findIndex((r) => r.textContent.startsWith('Mirror')) + 5;
            return rows.slice(at).map((r) => [r.querySelector('.stats-row-label').textContent, r.querySelector('.stats-row-value').textContent]);
        });
        assert.deepEqual(tags, HOSTILE.map((tag, i) => [tag, String(10 + i)]).reverse().slice(0, 6));
        const after = await elementCensus(page);
        assert.equal(after.foreign, before.foreign);
        assert.equal(after.pwned, null);
        assert.deepEqual(requests.filter((u) => u !== 'https://kalmor.invalid/latest.json'), []);
    });
});

test('the page reaches no server but its update address', async () => {
    // A local server that would answer anyone who asked.
    const hits = [];
    const server = createServer((request, response) => {
        hits.push(request.url);
        response.setHeader('Access-Control-Allow-Origin', '*');
        response.end('read');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const local = `http://127.0.0.1:${server.address().port}`;
    try {
        await withPage({ native: true }, async (page, { policyRefusals: refusals }) => {

            // The policy names the update check's site, and only it, as a place to connect to.
            const policy = await page.evaluate(() => ({
                content: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
                site: new URL(KALMOR_SITE_URL).origin,
                latest: KALMOR_LATEST_URL,
            }));
            assert.match(policy.content, new RegExp(`connect-src ${policy.site}(;|$)`));
            assert.ok(policy.site.startsWith('https://') && policy.latest.startsWith(policy.site + '/'), policy.site);

            const ways = [
                { name: 'fetch', directive: 'connect-src', run: (u) => fetch(u).then((r) => r.text()).then((t) => `read ${t}`, (e) => `failed ${e.name}`) },
                { name: 'XMLHttpRequest', directive: 'connect-src', run: (u) => new Promise((resolve) => {
                    const request = new XMLHttpRequest();
                    request.onload = () => resolve(`read ${request.responseText}`);
                    request.onerror = () => resolve('failed');
                    try { request.open('GET', u); request.send(); } catch (e) { resolve(`failed ${e.name}`); }
                }) },
                { name: 'image', directive: 'img-src', run: (u) => new Promise((resolve) => {
                    const image = new Image();
                    image.onload = () => resolve('read');
                    image.onerror = () => resolve('failed');
                    image.src = u;
                }) },
            ];
            for (const way of ways) {
                const before = refusals.length;
                const outcome = await page.evaluate(`(${way.run})(${JSON.stringify(`${local}/${way.name}`)})`);
                assert.match(outcome, /^failed/, way.name);
                const url = `${local}/${way.name}`;
                await expect(() => refusals.slice(before).some((text) => text.includes(url)), `${way.name}: the policy refused it`);
            }
            assert.deepEqual(hits, [], 'the local server was asked');

            // The page's own log has them too (where the web host's page shows them).
            const logged = await page.evaluate(() => window.__kalmorErrorLog.map((e) => e.message));
            assert.deepEqual(logged, ways.map((way) => `Refused by the page's policy: ${way.directive} ${local}/${way.name}`));
            refusals.length = 0; // refused as they should be
            await page.evaluate(() => { window.__kalmorErrorLog.length = 0; });
        });
    } finally {
        await new Promise((resolve) => server.close(resolve));
    }
});

/** Waits (in real time: the page's clock is paused, the console's is not) until done(). */
async function expect(done, what) {
    for (let waited = 0; !done(); waited += 10) {
        assert.ok(waited < 5000, what);
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
}
