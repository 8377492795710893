import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, sent, stateMessage, remnant, pageUrl } from '../test-support/page-harness.mjs';

useBrowser();

const LATEST = 'https://kalmor.invalid/latest.json';
const DOWNLOADS = 'https://kalmor.invalid/downloads/kalmor/';

async function actions(page) {
    return (await sent(page)).map(({ id, ...rest }) => rest);
}
const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
async function press(page, selector) {
    const box = await page.locator(selector).first().boundingBox();
    assert.ok(box, `${selector} is laid out`);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(400);
}
async function openMenuPage(page, tab) {
    if (!(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open'))))
        await press(page, '#menuBtn');
    await press(page, `#systemMenu .menu-tab[data-menu-value="${tab}"]`);
}
const choice = (action, value) => `#systemMenu [data-menu-action="${action}"]${value ? `[data-menu-value="${value}"]` : ''}`;

const settingCases = [
    { name: 'scale 150', tab: 'interface', selector: choice('scale', '150'), key: 'kalmorUiScale', value: '150', sends: [{ action: 'setUiScale', percent: 150 }] },
    { name: 'guidance on', tab: 'interface', selector: choice('tooltips'), key: 'kalmorTooltips', value: '1', bodyClass: 'tooltips-enabled' },
    { name: 'performance mode on', tab: 'interface', selector: choice('lowPerformance'), key: 'kalmorLowPerformance', value: '1', bodyClass: 'low-performance' },
    { name: 'date MM/DD/YY', tab: 'interface', selector: choice('dateFormat', 'mmddyy'), key: 'kalmorDateFormat', value: 'mmddyy' },
    { name: 'time AM/PM', tab: 'interface', selector: choice('timeFormat', 'ampm'), key: 'kalmorTimeFormat', value: 'ampm' },
    { name: 'density compact', tab: 'archive', selector: choice('density', 'compact'), key: 'kalmorArchiveDensity', value: 'compact' },
    { name: 'default view Stars', tab: 'archive', selector: choice('defaultView', 'constellation'), key: 'kalmorArchiveDefaultView', value: 'constellation' },
    { name: 'confirmation off', tab: 'archive', selector: choice('confirmDestructive'), key: 'kalmorConfirmDestructive', value: '0' },
];

test('each setting stores its key and takes effect', async () => {
    for (const c of settingCases) {
        await withPage({ native: true }, async (page) => {
            await page.clock.runFor(100);
            await clearSent(page);
            await openMenuPage(page, c.tab);
            await press(page, c.selector);
            assert.equal(await page.evaluate((k) => localStorage.getItem(k), c.key), c.value, c.name);
            assert.equal(await page.evaluate((k) => localStorage.getItem('kalmorSettingsTab'), c.key), c.tab);
            if (c.sends)
                assert.deepEqual(await actions(page), c.sends, c.name);
            if (c.bodyClass)
                assert.equal(await page.evaluate((k) => document.body.classList.contains(k), c.bodyClass), true, c.name);
            assert.equal(await page.locator(c.selector).first().evaluate((e) => e.classList.contains('active')), c.value !== '0', `${c.name}: shown active`);
        });
    }
});

// The processor writes "15 Dec 2026"; the mock writes two-digit numbers.
const dateCases = [
    ['ddmmyy', '15 Dec 2026', '3:04:05pm', '15 Dec 2026', '15:04'],
    ['mmddyy', '15 Dec 2026', '3:04:05pm', '15 Dec 2026', '15:04'],
    ['yymmdd', '14/03/26', '09:26', '26/03/14', '09:26'],
    ['mmddyy', '14/03/26', '12:05 AM', '03/14/26', '00:05'],
    ['ddmmyy', '2026-03-14', 'noon', '14/03/26', 'noon'],
];

test('archive dates and times follow the formats, processor dates stay as stored', async () => {
    await withPage({ native: true }, async (page) => {
        for (const [format, date, time, wantDate, want24] of dateCases) {
            const got = await page.evaluate(([f, d, t]) => {
                setDateFormat(f);
                setTimeFormat('24h');
                const h24 = formatArchiveTime(t);
                setTimeFormat('ampm');
                return [formatArchiveDate(d), h24, formatArchiveTime(t)];
            }, [format, date, time]);
            assert.equal(got[0], wantDate, `${format} ${date}`);
            assert.equal(got[1], want24, `${time} 24h`);
        }
        assert.equal(await page.evaluate(() => formatArchiveTime('3:04:05pm')), '3:04 PM');
    });
});

test('hiding archive tabs keeps one and moves the default view back to Last', async () => {
    await withPage({ native: true }, async (page) => {
        await page.evaluate(() => setArchiveDefaultView('heatmap'));
        for (const view of ['all', 'fav', 'heatmap', 'constellation', 'engine', 'lineage'])
            await page.evaluate((v) => toggleArchiveVisibleView(v), view);
        const stored = await page.evaluate(() => ({ views: JSON.parse(localStorage.getItem('kalmorArchiveVisibleViews')), def: localStorage.getItem('kalmorArchiveDefaultView') }));
        assert.deepEqual(Object.entries(stored.views).filter(([, v]) => v).map(([k]) => k), ['lineage']);
        assert.equal(stored.def, 'last');
    });
});

test('a stored "diagnostics" page opens System; Options shows only in Velthar', async () => {
    await withPage({ native: true, storage: { kalmorSettingsTab: 'diagnostics' } }, async (page) => {
        await press(page, '#menuBtn');
        assert.equal(await page.evaluate(() => document.querySelector('#systemMenu .menu-page').dataset.tab), 'system');
        const optionsShown = () => page.evaluate(() => getComputedStyle(document.querySelector('#systemMenu .standalone-options')).display !== 'none');
        assert.equal(await optionsShown(), false);
        await push(page, stateMessage({ isVelthar: true }));
        assert.equal(await optionsShown(), true);
        await clearSent(page);
        await press(page, '#systemMenu .standalone-options');
        assert.deepEqual(await actions(page), [{ action: 'openStandaloneOptions' }]);
        assert.equal(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open')), false);
    });
});

test('a storage that throws still gives a working page with the defaults', async () => {
    const initScript = () => {
        const broken = () => { throw new Error('storage refused'); };
        Object.defineProperty(window, 'localStorage', { get: broken });
    };
    await withPage({ native: true, initScript }, async (page) => {
        await press(page, '#menuBtn');
        await press(page, choice('dateFormat', 'yymmdd'));
        assert.equal(await page.evaluate(() => dateFormat), 'yymmdd');
        assert.equal(await page.evaluate(() => uiScalePercent), 100);
    });
});

const json = (body, status = 200) => ({ status, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: typeof body === 'string' ? body : JSON.stringify(body) });

const updateCases = [
    { name: 'newer version', reply: json({ version: '1.2.0', notes: 'New grains.', url: 'https://dl.example/k.zip' }), state: 'Update Found', text: 'Installed: v1.0.0. Available: v1.2.0. New grains.', link: 'https://dl.example/k.zip' },
    { name: 'only latest', reply: json({ latest: '1.0.1' }), state: 'Update Found', text: 'Installed: v1.0.0. Available: v1.0.1.', link: DOWNLOADS },
    { name: 'same version with a v', reply: json({ version: 'v1.0.0' }), state: 'Up To Date', text: 'Kalmor v1.0.0 is the latest available version.', link: null },
    { name: 'server error', reply: json({ version: '9.0.0' }, 500), state: 'Unavailable', link: DOWNLOADS },
    { name: 'not JSON', reply: { status: 200, headers: { 'Access-Control-Allow-Origin': '*' }, body: '<html>' }, state: 'Unavailable', link: DOWNLOADS },
    { name: 'no version', reply: json({ notes: 'hi' }), state: 'Unavailable', link: DOWNLOADS },
    { name: 'a version with no number', reply: json({ version: 'latest!' }), state: 'Unavailable', link: DOWNLOADS },
    { name: 'a javascript: url', reply: json({ version: '2.0.0', url: 'javascript:window.__pwned=1' }), state: 'Update Found', link: DOWNLOADS },
    { name: 'an http url', reply: json({ version: '2.0.0', url: 'http://dl.example/k.zip' }), state: 'Update Found', link: DOWNLOADS },
    { name: 'hostile notes', reply: json({ version: '2.0.0', notes: '<img src=x onerror="window.__pwned=2">' + 'x'.repeat(5000) }), state: 'Update Found', link: DOWNLOADS, maxText: 400 },
    { name: 'a hanging request', hang: true, state: 'Unavailable', link: DOWNLOADS },
];

test('the update check shows what the document says, safely', async () => {
    for (const c of updateCases) {
        await withPage({ native: true }, async (page) => {
            await page.route(LATEST, (route) => (c.hang ? undefined : route.fulfill(c.reply)));
            await page.route((url) => url.href !== LATEST && !url.href.startsWith('file:'), (route) => route.abort());
            await openMenuPage(page, 'system');
            await press(page, choice('checkUpdates'));
            if (c.hang) {
                await new Promise((r) => setTimeout(r, 200));
                assert.equal(await page.locator('#updateState').textContent(), 'Checking', 'a hanging request waits');
                await page.clock.runFor(10500);
            } else {
                await waitForState(page);
            }
            const shown = await page.evaluate(() => ({
                state: document.getElementById('updateState').textContent,
                text: document.getElementById('updateText').textContent,
                download: !!document.getElementById('updateDownloadBtn'),
                link: updateDownloadUrl,
                foreign: document.querySelectorAll('#updateOverlay img, [onerror]').length,
                pwned: window.__pwned ?? null,
            }));
            assert.equal(shown.state, c.state, c.name);
            if (c.text)
                assert.equal(shown.text, c.text, c.name);
            if (c.maxText)
                assert.ok(shown.text.length <= c.maxText, `${c.name}: notes cut`);
            assert.equal(shown.download, c.link !== null, `${c.name}: download button`);
            if (c.link) {
                assert.equal(shown.link, c.link, c.name);
                await clearSent(page);
                await press(page, '#updateDownloadBtn');
                assert.deepEqual(await actions(page), [{ action: 'openExternalUrl', url: c.link }]);
                assert.ok(c.link.startsWith('https://'));
            }
            assert.equal(shown.foreign, 0);
            assert.equal(shown.pwned, null);
            assert.equal(page.url(), pageUrl);
        });
    }
});

async function waitForState(page) {
    for (let i = 0; i < 100; ++i) {
        const state = await page.locator('#updateState').textContent();
        if (state !== 'Checking')
            return state;
        await new Promise((r) => setTimeout(r, 20));
    }
    return 'Checking';
}

const linkCases = [
    ['https://kalmor.invalid/help/', [{ action: 'openExternalUrl', url: 'https://kalmor.invalid/help/' }]],
    ['  HTTP://example.org/x ', [{ action: 'openExternalUrl', url: 'HTTP://example.org/x' }]],
    ['javascript:alert(1)', []],
    ['file:///etc/passwd', []],
    ['   ', []],
    ['data:text/html,<b>x</b>', []],
];

test('external links leave only as web addresses, and never move the page', async () => {
    await withPage({ native: true }, async (page) => {
        for (const [address, want] of linkCases) {
            await clearSent(page);
            await page.evaluate((a) => openExternal(a), address);
            assert.deepEqual(await actions(page), want, address);
        }
    });
    await withPage({ native: false }, async (page) => {
        await page.evaluate(() => { window.open = () => { throw new Error('blocked'); }; });
        for (const [address] of linkCases)
            await page.evaluate((a) => openExternal(a), address);
        assert.equal(page.url(), pageUrl);
    });
});

const copyCases = [
    { name: 'clipboard works', init: () => { navigator.clipboard.writeText = (t) => { window.__copied = t; return Promise.resolve(); }; }, want: 'Copied' },
    { name: 'clipboard refuses, copy command works', init: () => { navigator.clipboard.writeText = () => Promise.reject(new Error('no')); document.execCommand = () => true; }, want: 'Copied' },
    { name: 'both refuse', init: () => { navigator.clipboard.writeText = () => Promise.reject(new Error('no')); document.execCommand = () => false; }, want: 'Failed' },
    { name: 'no clipboard, copy command throws', init: () => { Object.defineProperty(navigator, 'clipboard', { value: undefined }); document.execCommand = () => { throw new Error('no'); }; }, want: 'Failed' },
];

test('Copy Diagnostic Info reports what happened, then returns to Ready', async () => {
    for (const c of copyCases) {
        await withPage({ native: true }, async (page) => {
            await page.evaluate(c.init);
            await openMenuPage(page, 'system');
            await page.evaluate(() => copyDiagnosticInfo());
            const value = () => page.locator('#diagnosticRow .menu-row-value').textContent();
            assert.equal(await value(), c.want, c.name);
            await page.clock.runFor(1700);
            assert.equal(await value(), 'Ready', c.name);
            if (c.name === 'clipboard works') {
                const text = await page.evaluate(() => window.__copied);
                assert.match(text, /^KALMOR DIAGNOSTIC INFO\nVersion: 1\.0\.0\nNative WebView: Yes\n/);
                assert.match(text, /\nDate Format: ddmmyy\nTime Format: 24h$/);
            }
        });
    }
});

test('a press outside the menu closes it', async () => {
    await withPage({ native: true }, async (page) => {
        await press(page, '#menuBtn');
        assert.equal(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open')), true);
        await press(page, choice('tooltips'));
        assert.equal(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open')), true, 'a press inside keeps it');
        await page.mouse.click(300, 300);
        await page.clock.runFor(400);
        assert.equal(await page.evaluate(() => document.getElementById('systemMenu').classList.contains('open')), false);
    });
});
