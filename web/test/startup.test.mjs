import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, sent } from '../test-support/page-harness.mjs';

useBrowser();

async function loadedFontFamilies(page) {
    return page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')).sort();
    });
}

test('native start-up: no request, both fonts, "ready" once, then "setUiScale" 80 ms later', async () => {
    await withPage({ native: true }, async (page, { requests }) => {
        assert.deepEqual(await sent(page), [{ id: 'kalmorAction', action: 'ready' }]);

        await page.clock.runFor(79);
        assert.deepEqual((await sent(page)).map((e) => e.action), ['ready']);
        await page.clock.runFor(1);
        assert.deepEqual((await sent(page)).slice(1), [{ id: 'kalmorAction', action: 'setUiScale', percent: 100 }]);

        await page.clock.runFor(10_000);
        assert.equal((await sent(page)).filter((e) => e.action === 'ready').length, 1);

        assert.deepEqual(await loadedFontFamilies(page), ['IBM Plex Mono', 'Redaction 50']);
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.plugin-title')).fontFamily.split(',')[0].replace(/"/g, '')), 'Redaction 50');
        assert.deepEqual(requests, []);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('kalmor-native-webview')), true);
    });
});

test('mock start-up: the mode is fixed at load, nothing is ever sent', async () => {
    await withPage({}, async (page, { requests }) => {
        assert.equal(await page.evaluate(() => kalmorNativeAvailable), false);
        // An integration that appears after load must not switch the page to native mode.
        await page.evaluate(() => {
            window.__late = [];
            window.__JUCE__ = { backend: { emitEvent: (id, payload) => window.__late.push(payload) } };
        });
        await page.clock.runFor(10_000);
        assert.equal(await page.evaluate(() => kalmorEmit('fracture')), false);
        assert.deepEqual(await page.evaluate(() => window.__late), []);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('kalmor-native-webview')), false);
        assert.deepEqual(await loadedFontFamilies(page), ['IBM Plex Mono', 'Redaction 50']);
        assert.deepEqual(requests, []);
    });
});

test('the stored interface scale is normalised, written back and sent to the editor', async () => {
    const cases = [
        { stored: '130', percent: 125 },
        { stored: '60', percent: 75 },
        { stored: 'not a number', percent: 100 },
        { stored: '175', percent: 175 },
    ];
    for (const { stored, percent } of cases) {
        await withPage({ native: true, storage: { kalmorUiScale: stored } }, async (page) => {
            await page.clock.runFor(80);
            assert.deepEqual((await sent(page)).map((e) => e.percent).filter(Boolean), [percent], `stored ${stored}`);
            assert.equal(await page.evaluate(() => localStorage.getItem('kalmorUiScale')), String(percent));
        });
    }
});

test('the diagnostics hook reports the mode, scale, viewport and the calibrated Archive button', async () => {
    await withPage({ native: true, viewport: { width: 1225, height: 525 } }, async (page) => {
        await page.clock.runFor(100);
        const d = await page.evaluate(() => window.kalmorDiagnostics());
        assert.equal(d.native, true);
        assert.equal(d.uiScale, '1.25');
        assert.equal(d.renderer, 'unknown', 'only a mac web view asks WebGL for its renderer');
        assert.deepEqual(d.viewport, { width: 1225, height: 525 });
        assert.match(d.archiveNudgeDataset, /^-?\d+\.\d\d$/, 'the calibration ran on the animation frames');
        for (const rect of [d.archiveRect, d.rightRect, d.keeperRect])
            assert.ok(rect.width > 0 && Number.isFinite(rect.left));
        // The button is centred in its column once calibrated.
        const centres = [d.archiveRect.left + d.archiveRect.width / 2, d.rightRect.left + d.rightRect.width / 2];
        assert.ok(Math.abs(centres[0] - centres[1]) < 1, JSON.stringify(centres));
    });
});

test('kalmorEmit puts "action" first and never lets the payload replace it', async () => {
    await withPage({ native: true }, async (page) => {
        const keys = await page.evaluate(() => {
            window.__JUCE__.backend.emitEvent = (id, payload) => { window.__keys = [id, Object.keys(payload), payload.action]; };
            const returned = kalmorEmit('loadRemnant', { index: 3, action: 'deleteRemnant' });
            return [returned, ...window.__keys];
        });
        assert.deepEqual(keys, [true, 'kalmorAction', ['action', 'index'], 'loadRemnant']);
    });
});

test('the error and action logs keep the newest entries, cut and defaulted', async () => {
    await withPage({}, async (page, session) => {
        await page.evaluate(async () => {
            // Errors thrown by event handlers reach window.onerror like any uncaught error.
            for (let i = 0; i < 10; i++) {
                const button = document.createElement('button');
                button.onclick = () => { throw new Error('boom ' + i + ' ' + 'x'.repeat(200)); };
                button.click();
            }
            Promise.reject({ name: 'NamedReason' });
            Promise.reject(new Error('rejected with message'));
            Promise.reject(undefined);
            for (let i = 0; i < 14; i++)
                window.__kalmorRecordAction(i === 13 ? '' : 'a' + i + 'y'.repeat(100));
            await new Promise((resolve) => queueMicrotask(resolve));
        });
        await page.waitForFunction(() => window.__kalmorErrorLog.some((e) => e.message === 'Unhandled rejection'));
        const { errors, actions } = await page.evaluate(() => ({ errors: window.__kalmorErrorLog.slice(), actions: window.__kalmorActionLog.slice() }));
        const messages = errors.map((e) => e.message);
        assert.equal(errors.length, 8);
        assert.ok(messages.every((m) => m.length <= 160));
        assert.deepEqual(messages.slice(5), ['NamedReason', 'rejected with message', 'Unhandled rejection']);
        assert.ok(messages[4].includes('boom 9'), 'the newest thrown error is kept');
        assert.ok(!messages.some((m) => m.includes('boom 4')), 'the oldest entries are dropped');
        assert.ok(errors.slice(0, 5).every((e) => e.line > 0 && e.column > 0));
        assert.deepEqual(errors.slice(5).map((e) => [e.line, e.column]), [[0, 0], [0, 0], [0, 0]]);
        assert.equal(actions.length, 12);
        assert.equal(actions[0].action, 'a2' + 'y'.repeat(78));
        assert.equal(actions[11].action, 'unknown');
        assert.ok(actions.every((a) => !Number.isNaN(Date.parse(a.time))));
        // The logs were filled on purpose here; empty them so the common end-of-test check applies.
        await page.evaluate(() => { window.__kalmorErrorLog.length = 0; });
        session.pageErrors.length = 0;
    });
});

test('a legacy Internet Explorer web view shows only the warning', async () => {
    await withPage({ initScript: () => Object.defineProperty(document, 'documentMode', { value: 11 }) }, async (page) => {
        const view = await page.evaluate(() => ({
            legacy: document.documentElement.classList.contains('kalmor-legacy-webview'),
            mainShown: getComputedStyle(document.getElementById('plugin')).display !== 'none',
            overlaysShown: [...document.querySelectorAll('.overlay')].some((o) => getComputedStyle(o).display !== 'none'),
            warning: document.getElementById('legacyWarning').innerText,
            warningShown: getComputedStyle(document.getElementById('legacyWarning')).display !== 'none',
        }));
        assert.equal(view.legacy, true);
        assert.equal(view.mainShown, false);
        assert.equal(view.overlaysShown, false);
        assert.equal(view.warningShown, true);
        for (const line of [
            'Kalmor needs the Microsoft Edge WebView2 Runtime on Windows.',
            'This host opened the old Internet Explorer web view, which cannot run the plugin interface.',
            'Install Microsoft Edge WebView2 Evergreen Runtime, then close and reopen the plugin.',
        ])
            assert.ok(view.warning.includes(line), line);
    });
});
