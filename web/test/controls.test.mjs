import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, sent, stateMessage, remnant } from '../test-support/page-harness.mjs';

useBrowser();

// What the page sent since the last clear, without the event name (always "kalmorAction").
async function actions(page) {
    const list = await sent(page);
    list.forEach((e) => assert.equal(e.id, 'kalmorAction'));
    return list.map(({ id, ...rest }) => rest);
}
const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
// Lets the start-up's own "setUiScale" (80 ms after load) leave, then forgets what was sent.
async function settle(page) {
    await page.clock.runFor(100);
    await clearSent(page);
}

async function centre(page, selector) {
    const box = await page.locator(selector).boundingBox();
    assert.ok(box, `${selector} is laid out`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// One real press: pointer and mouse events as a user's click raises them.
async function press(page, selector, options = {}) {
    const at = await centre(page, selector);
    await page.mouse.click(at.x, at.y, options);
}

async function drag(page, fromSelector, toSelector) {
    const from = await centre(page, fromSelector);
    const to = await centre(page, toSelector);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 12, from.y, { steps: 2 });
    await page.mouse.move(to.x, to.y, { steps: 4 });
    // The drop target is recomputed on the next animation frame.
    await page.clock.runFor(20);
    await page.mouse.up();
}

// The strip slides open with a CSS transition, which runs on real time, not the page's clock.
async function openLockStrip(page) {
    await press(page, '#engineLockHubBtn');
    await page.clock.runFor(300);
    const opened = () => page.evaluate(() => {
        const strip = document.querySelector('#engineLockStrip .lock-buttons');
        return getComputedStyle(strip).opacity === '1' && strip.getBoundingClientRect().width >= 62;
    });
    for (let waited = 0; waited < 5000 && !(await opened()); waited += 50)
        await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(await opened(), 'the lock strip opened');
}

const current = [remnant(0, { name: 'Ash Choir' })];

const cases = [
    { name: 'Fracture', act: (p) => press(p, '#fractureBtn .ritual-glyph'), want: [{ action: 'fracture' }] },
    { name: 'Offer, enabled', act: (p) => press(p, '#offerBtn .ritual-glyph'), want: [{ action: 'offer' }] },
    { name: 'Offer while the Keeper refuses an offer', msg: { canOffer: false }, act: (p) => press(p, '#offerBtn .ritual-glyph'), want: [] },
    { name: 'a cell click mutes', act: (p) => press(p, '#mScatter'), want: [{ action: 'setEngineMute', index: 1, muted: true }] },
    { name: 'a cell click on a muted engine unmutes', msg: { muted: { erosion: false, scatter: false, rupture: false, mirror: true } }, act: (p) => press(p, '#mMirror'), want: [{ action: 'setEngineMute', index: 3, muted: false }] },
    { name: 'a right-click solos', act: (p) => press(p, '#mRupture', { button: 'right' }), want: [{ action: 'setEngineSolo', index: 2, soloed: true }] },
    { name: 'a drag of Erosion onto the Veil cell', act: (p) => drag(p, '#mErosion', '#mRupture'), want: [{ action: 'setEngineOrder', order: [1, 2, 0, 3] }] },
    { name: 'a drag of Mirror onto the Scatter cell', act: (p) => drag(p, '#mMirror', '#mScatter'), want: [{ action: 'setEngineOrder', order: [0, 3, 1, 2] }] },
    { name: 'reset order', msg: { engineOrder: [3, 0, 1, 2] }, act: async (p) => { await openLockStrip(p); await press(p, '#engineOrderResetBtn'); }, want: [{ action: 'resetEngineOrder' }] },
    { name: 'Mute Lock', act: async (p) => { await openLockStrip(p); await press(p, '#mutePersistBtn'); }, want: [{ action: 'setMutePersistence', enabled: false }] },
    { name: 'Order Lock, off before', msg: { orderLock: false }, act: async (p) => { await openLockStrip(p); await press(p, '#orderLockBtn'); }, want: [{ action: 'setOrderLock', enabled: true }] },
    { name: 'Morph with a current Remnant', msg: { remnants: current, currentRemnantIndex: 0 }, act: (p) => press(p, '#morphBtn'), want: [{ action: 'setMorphMode', enabled: true }] },
    { name: 'Morph without a current Remnant', act: (p) => p.evaluate(() => toggleMorphMode()), want: [] },
    { name: 'the delta tag', act: (p) => press(p, '#fragTag'), want: [{ action: 'setDeltaMode', enabled: true }] },
    { name: 'the delta tag while bypassed', msg: { hostBypassed: true }, act: (p) => press(p, '#fragTag'), want: [] },
    { name: 'the delta tag without a Fragment', msg: { state: 'idle', fragment: null }, act: (p) => press(p, '#fragTag'), want: [] },
    {
        name: 'a keyboard change of the mix',
        msg: { globalMix: 50 },
        act: async (p) => { await p.focus('#globalMixSlider'); await p.keyboard.press('ArrowRight'); await p.clock.runFor(1); },
        want: [{ action: 'setGlobalMix', value: 51, notifyHost: true }],
    },
];

for (const c of cases) {
    test(`control -> actions: ${c.name}`, async () => {
        await withPage({ native: true }, async (page) => {
            await push(page, stateMessage(c.msg || {}));
            await settle(page);
            await c.act(page);
            assert.deepEqual(await actions(page), c.want);
        });
    });
}

test('a mix drag: begin, at most one unnotified set per 16 ms, a final notified set, end', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ globalMix: 50 }));
        await page.hover('#globalMixControl');
        const track = await page.locator('#globalMixSlider').boundingBox();
        const y = track.y + track.height / 2;
        const at = (f) => track.x + track.width * f;
        await settle(page);
        const value = () => page.evaluate(() => Number(document.getElementById('globalMixSlider').value));

        await page.mouse.move(at(0.2), y);
        await page.mouse.down();
        const v0 = await value();
        await page.clock.runFor(20);
        // Three inputs 5 ms apart fall inside one 16 ms window: one send, with the last value.
        await page.mouse.move(at(0.3), y);
        await page.clock.runFor(5);
        await page.mouse.move(at(0.4), y);
        await page.clock.runFor(5);
        await page.mouse.move(at(0.6), y);
        const v1 = await value();
        await page.clock.runFor(10);
        await page.mouse.move(at(0.7), y);
        const v2 = await value();
        await page.mouse.up();
        assert.ok(v0 < v1 && v1 < v2, `the slider moved: ${v0} ${v1} ${v2}`);
        assert.deepEqual(await actions(page), [
            { action: 'beginGlobalMixGesture' },
            { action: 'setGlobalMix', value: v0, notifyHost: false },
            { action: 'setGlobalMix', value: v1, notifyHost: false },
            { action: 'setGlobalMix', value: v2, notifyHost: true },
            { action: 'endGlobalMixGesture' },
        ]);
        // Nothing is left queued behind the gesture.
        await page.clock.runFor(100);
        assert.equal((await actions(page)).length, 5);
    });
});

test('the mix under a ceiling of 70: a drag to the end shows and sends 70, text 70/70%', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ globalMix: 40, globalMixCeiling: 70 }));
        await page.hover('#globalMixControl');
        const track = await page.locator('#globalMixSlider').boundingBox();
        const y = track.y + track.height / 2;
        await settle(page);
        await page.mouse.move(track.x + track.width * 0.5, y);
        await page.mouse.down();
        await page.mouse.move(track.x + track.width + 20, y, { steps: 3 });
        await page.clock.runFor(20);
        await page.mouse.up();
        const sets = (await actions(page)).filter((a) => a.action === 'setGlobalMix');
        assert.ok(sets.length >= 1);
        assert.deepEqual(sets.at(-1), { action: 'setGlobalMix', value: 70, notifyHost: true });
        assert.ok(sets.every((a) => a.value <= 70), JSON.stringify(sets));
        const shown = await page.evaluate(() => ({
            text: document.getElementById('globalMixValue').textContent,
            limited: document.getElementById('globalMixControl').classList.contains('limited'),
            max: document.getElementById('globalMixSlider').getAttribute('aria-valuemax'),
        }));
        assert.deepEqual(shown, { text: '70/70%', limited: true, max: '70' });
    });
});

test('one real press acts once; a second press within 260 ms is swallowed', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        await settle(page);
        await press(page, '#fragTag');
        await press(page, '#fragTag');
        assert.deepEqual(await actions(page), [{ action: 'setDeltaMode', enabled: true }]);
        await page.clock.runFor(300);
        await press(page, '#fragTag');
        assert.deepEqual(await actions(page), [{ action: 'setDeltaMode', enabled: true }, { action: 'setDeltaMode', enabled: false }]);
    });
});

test('a short press mutes, a drag never does; a click right after a drop is ignored', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        await settle(page);
        const from = await centre(page, '#mErosion');
        // 6 px of movement is still a press.
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + 6, from.y);
        await page.mouse.up();
        // A drag dropped outside every other cell restores the order and sends nothing.
        await page.mouse.down();
        await page.mouse.move(from.x, from.y - 120, { steps: 3 });
        await page.clock.runFor(20);
        await page.mouse.up();
        assert.deepEqual(await actions(page), [{ action: 'setEngineMute', index: 0, muted: true }]);
        const after = await page.evaluate(() => ({ order: engineOrder.join(','), image: document.querySelectorAll('.engine-drag-image').length }));
        assert.deepEqual(after, { order: 'erosion,scatter,rupture,mirror', image: 0 });

        await clearSent(page);
        await drag(page, '#mScatter', '#mMirror');
        await page.evaluate(() => toggleEngineMute('rupture'));
        await page.clock.runFor(230);
        await page.evaluate(() => toggleEngineMute('rupture'));
        assert.deepEqual(await actions(page), [
            { action: 'setEngineOrder', order: [0, 2, 3, 1] },
            { action: 'setEngineMute', index: 2, muted: true },
        ]);
        const cells = await page.evaluate(() => [...document.querySelectorAll('#fragmentProps .engine-cell')].map((c) => c.dataset.engine).join(','));
        assert.equal(cells, 'erosion,rupture,mirror,scatter', 'the row shows the new order');
    });
});

test('solos: two engines, restored mutes, and a cell click that clears every solo', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage({ muted: { erosion: false, scatter: true, rupture: false, mirror: false } }));
        await settle(page);
        const view = () => page.evaluate(() => ({
            muted: ENGINE_KEYS.filter((k) => engineMuted[k]).join(','),
            cells: ENGINE_KEYS.map((k) => ['muted', 'soloed', 'solo-dimmed'].filter((c) => document.getElementById(ENGINE_CELL_IDS[k]).classList.contains(c)).join('+') || '-').join(' '),
        }));
        await page.evaluate(() => { toggleEngineSolo('erosion'); toggleEngineSolo('mirror'); });
        assert.deepEqual(await view(), { muted: 'scatter,rupture', cells: 'soloed muted+solo-dimmed muted+solo-dimmed soloed' });
        await page.evaluate(() => { toggleEngineSolo('erosion'); });
        assert.deepEqual(await view(), { muted: 'erosion,scatter,rupture', cells: 'muted+solo-dimmed muted+solo-dimmed muted+solo-dimmed soloed' });
        await page.evaluate(() => { toggleEngineSolo('mirror'); });
        assert.deepEqual(await view(), { muted: 'scatter', cells: '- muted - -' }, 'the mutes from before the first solo');

        await page.evaluate(() => { toggleEngineSolo('rupture'); toggleEngineMute('erosion'); });
        assert.deepEqual(await view(), { muted: 'erosion,scatter', cells: 'muted muted - -' });
        assert.deepEqual(await actions(page), [
            { action: 'setEngineSolo', index: 0, soloed: true },
            { action: 'setEngineSolo', index: 3, soloed: true },
            { action: 'setEngineSolo', index: 0, soloed: false },
            { action: 'setEngineSolo', index: 3, soloed: false },
            { action: 'setEngineSolo', index: 2, soloed: true },
            { action: 'setEngineSolo', index: 2, soloed: false },
            { action: 'setEngineMute', index: 0, muted: true },
        ]);
    });
});

test('pushes through the DOM: cells, mix text and classes, fate marks, bias, and authority over a local mute', async () => {
    await withPage({ native: true }, async (page) => {
        const dom = () => page.evaluate(() => ({
            mix: document.getElementById('globalMixValue').textContent,
            mixClasses: ['limited', 'extinct'].filter((c) => document.getElementById('globalMixControl').classList.contains(c)).join(' '),
            cells: ['mErosion', 'mScatter', 'mRupture', 'mMirror'].map((id) => {
                const cell = document.getElementById(id);
                return cell.querySelector('.val').className + ':' + cell.querySelector('.val').textContent + (cell.classList.contains('muted') ? ':muted' : '');
            }).join(' '),
            fate: [...document.querySelectorAll('#fragmentFate .fate-mark')].map((m) => m.className.replace('fate-mark ', '') + '=' + m.dataset.glyph).join(' '),
            bias: getComputedStyle(document.getElementById('keeperBias')).getPropertyValue('--keeper-bias-opacity').trim(),
            keeper: document.getElementById('keeperSvg').className,
            reset: document.getElementById('engineOrderResetBtn').classList.contains('visible'),
        }));
        const list = [remnant(0, { origin: 'MERGED', fate: 'EXTINCT' }), remnant(1, { origin: 'MORPHED', fate: 'SCARRED' })];
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 1, globalMix: 40, globalMixCeiling: 70, keeperBias: -2, engineOrder: [1, 0, 2, 3] }));
        assert.deepEqual(await dom(), {
            mix: '40/70%', mixClasses: 'limited', fate: 'morphed=∞ scarred=⌁', bias: '0.227', keeper: 'keeper-svg liminal', reset: true,
            cells: 'val lv-high:HIGH val lv-low:LOW val lv-trace:TRACE val lv-void:VOID',
        });
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 0, globalMix: 40, globalMixCeiling: 0, keeperBias: 9, state: 'deciding' }));
        let got = await dom();
        assert.deepEqual([got.mix, got.mixClasses, got.fate, got.bias, got.keeper, got.reset], ['0/0%', 'limited extinct', 'merged=⧉ extinct=⌁', '0.340', 'keeper-svg deciding-bg', false]);
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 0, hostBypassed: true, keeperBias: 'x' }));
        got = await dom();
        assert.deepEqual([got.mix, got.mixClasses, got.fate, got.bias], ['100%', '', '', '0.000'], 'no marks while the host bypasses');

        await push(page, stateMessage());
        await page.evaluate(() => toggleEngineMute('scatter'));
        assert.match((await dom()).cells, /lv-low:LOW:muted/);
        await push(page, stateMessage());
        assert.doesNotMatch((await dom()).cells, /muted/, 'the next push is the truth');
    });
});

test('the title: four forms, plain-text editing, Enter commits once, Escape restores', async () => {
    await withPage({ native: true }, async (page) => {
        const title = () => page.evaluate(() => ({ text: document.getElementById('fragmentTitle').textContent, editable: document.getElementById('fragmentTitle').dataset.editable }));
        const list = [remnant(0, { name: '  Ash Choir  ' }), remnant(1, { name: '' })];
        await push(page, stateMessage());
        assert.deepEqual(await title(), { text: 'FRAGMENT', editable: '0' });
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 1 }));
        assert.deepEqual(await title(), { text: 'REMNANT', editable: '1' });
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 0, morphMode: true, morphFragmentActive: true }));
        assert.deepEqual(await title(), { text: 'FLOWING', editable: '0' });
        await page.evaluate(() => beginTitleEdit());
        assert.equal(await page.evaluate(() => mainTitleEditing), false, 'FLOWING is not editable');
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 0 }));
        assert.deepEqual(await title(), { text: 'Ash Choir', editable: '1' });

        await settle(page);
        await press(page, '#fragmentTitle');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'fragmentTitle');
        await page.keyboard.type('Veil   of   Salt');
        // A paste that offers markup brings only its text.
        await page.evaluate(() => {
            const data = new DataTransfer();
            data.setData('text/html', '<img src=x onerror="window.__pwned=1"><b>bold</b>');
            data.setData('text/plain', ' and\nmore');
            document.getElementById('fragmentTitle').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        });
        const editing = await page.evaluate(() => ({ children: document.getElementById('fragmentTitle').children.length, name: remnants[0].name, pwned: window.__pwned }));
        assert.deepEqual(editing, { children: 0, name: 'Veil of Salt and more', pwned: undefined });
        await page.keyboard.press('Enter');
        await page.evaluate(() => document.getElementById('fragmentTitle').blur());
        await page.mouse.click(5, 200);
        assert.deepEqual(await actions(page), [{ action: 'renameRemnant', index: 0, name: 'Veil of Salt and more' }], 'one commit');
        assert.deepEqual(await title(), { text: 'Veil of Salt and more', editable: '1' });

        await clearSent(page);
        await page.clock.runFor(300);
        await press(page, '#fragmentTitle');
        await page.keyboard.type('x'.repeat(10));
        await page.keyboard.press('Escape');
        assert.deepEqual(await actions(page), [{ action: 'renameRemnant', index: 0, name: 'Veil of Salt and more' }], 'Escape sends the previous name again');

        await clearSent(page);
        await page.clock.runFor(300);
        await press(page, '#fragmentTitle');
        await page.keyboard.press('Control+A');
        await page.keyboard.type('  ' + 'a b'.repeat(30) + '  ');
        await page.keyboard.press('Enter');
        const long = (await actions(page))[0].name;
        assert.equal(long, ('a b'.repeat(30)).replace(/\s+/g, ' ').slice(0, 64).trim());

        // The Remnant vanished while it was being renamed: nothing is sent for another one.
        await clearSent(page);
        await page.clock.runFor(300);
        await press(page, '#fragmentTitle');
        await push(page, stateMessage({ remnants: [remnant(5, { name: 'Other' })], currentRemnantIndex: 0 }));
        await page.keyboard.press('Enter');
        assert.deepEqual(await actions(page), []);
        assert.deepEqual(await title(), { text: 'FRAGMENT', editable: '0' });
    });
});

test('in native mode the reload keys do nothing; in mock mode they are left alone', async () => {
    const keys = [{ key: 'F5' }, { key: 'r', ctrlKey: true }, { key: 'R', ctrlKey: true, shiftKey: true }, { key: 'r', metaKey: true }, { key: 'a', ctrlKey: true }];
    const prevented = (page) => page.evaluate((list) => list.map((k) => {
        const event = new KeyboardEvent('keydown', { ...k, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
    }), keys);
    await withPage({ native: true }, async (page) => {
        assert.deepEqual(await prevented(page), [true, true, true, true, false]);
    });
    await withPage({}, async (page) => {
        assert.deepEqual(await prevented(page), [false, false, false, false, false]);
    });
});

test('the dispatcher: controls other modules register, the archive guard, disabled controls, text fields', async () => {
    await withPage({ native: true }, async (page) => {
        await page.evaluate(() => {
            window.__ran = [];
            const overlay = document.getElementById('overlay');
            overlay.classList.add('open');
            overlay.style.cssText = 'display:block;position:fixed;inset:0;z-index:400;opacity:1;pointer-events:auto';
            overlay.insertAdjacentHTML('beforeend',
                '<button id="tOk" style="position:fixed;left:10px;top:10px;width:40px;height:20px">ok</button>' +
                '<button id="tOff" class="disabled" style="position:fixed;left:60px;top:10px;width:40px;height:20px">off</button>' +
                '<div id="tRow" style="position:fixed;left:110px;top:10px;width:120px;height:20px"><input id="tName" style="width:60px"><span id="tStar">*</span></div>');
            registerPrimaryPointerAction('#tOk', () => window.__ran.push('ok'));
            registerPrimaryPointerAction('#tOff', () => window.__ran.push('off'));
            registerPrimaryPointerAction('#tRow', () => window.__ran.push('row'));
            registerPrimaryPointerAction('#tStar', () => window.__ran.push('star'), true);
        });
        const start = await page.evaluate(() => performance.now());
        await press(page, '#tOk');
        const guard = await page.evaluate(() => archiveInteractionUntil);
        assert.equal(guard, start + 550, 'a control inside the archive overlay starts its edit guard');
        await page.clock.runFor(300);
        await press(page, '#tOff');
        await press(page, '#tName');
        await page.clock.runFor(300);
        await press(page, '#tStar');
        assert.deepEqual(await page.evaluate(() => window.__ran), ['ok', 'star']);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'tName', 'a text field keeps its ordinary press');
    });
});
