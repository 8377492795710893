import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage } from '../test-support/page-harness.mjs';
import { archiveList } from '../test-support/archive-harness.mjs';

useBrowser();

const TIPS = {
    fracture: 'Generate a new Fragment from the four Engines.',
    wave: "Animated Fragment waveform showing Kalmor's current energy and dominant engine colour.",
    scatter: 'Scatter: granular texture and octave fragments. Drag to reorder. Right-click to solo.',
    mix: 'Global dry/wet amount for the whole plugin. Morph Risk can lower this limit.',
    menu: 'Open Kalmor settings, links, and release information.',
    offer: 'Offer the active Fragment to The Keeper. It may be preserved or lost.',
};

// A point relative to an element's box: fx, fy are fractions of its size, dx, dy extra pixels.
function pointIn(page, selector, fx = 0.5, fy = 0.5, dx = 0, dy = 0) {
    return page.evaluate(({ selector, fx, fy, dx, dy }) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        // Whole pixels: the mouse events carry whole-pixel positions.
        return { x: Math.round(r.left + r.width * fx + dx), y: Math.round(r.top + r.height * fy + dy) };
    }, { selector, fx, fy, dx, dy });
}

async function hover(page, at) {
    await page.mouse.move(at.x, at.y);
    await page.clock.runFor(40);
    return page.evaluate(() => {
        const tip = document.getElementById('kalmorTooltip');
        return tip.classList.contains('visible') ? { text: tip.textContent, left: parseFloat(tip.style.left), top: parseFloat(tip.style.top) } : null;
    });
}

const hovers = [
    { name: 'the Fracture glyph', at: ['#fractureBtn .ritual-glyph'], text: TIPS.fracture },
    { name: 'the Offer button outside its glyph', at: ['#offerBtn', 0, 0.5, 4, 0], text: null },
    { name: 'the Archive button below its glyph', at: ['#archiveBtn', 0.5, 1, 0, -3], text: null },
    { name: 'the Archive glyph', at: ['#archiveBtn .ritual-glyph'], text: 'Open the Archive of preserved Remnants.' },
    { name: 'the waveform beside its bars', at: ['#waveBars', 1, 0.5, 8, 0], text: TIPS.wave },
    { name: 'the waveform far from its bars', at: ['#waveArea', 0.02, 0.5], text: null },
    { name: 'an engine cell', at: ['#mScatter'], text: TIPS.scatter },
    { name: 'the global mix', at: ['#globalMixControl'], text: TIPS.mix },
    { name: 'the menu button', at: ['#menuBtn'], text: TIPS.menu },
    { name: 'the Offer glyph', at: ['#offerGlyph'], text: TIPS.offer },
];

test('with Guidance on, a control explains itself under the pointer, and only where the rules say', async () => {
    await withPage({ native: true, storage: { kalmorTooltips: '1' } }, async (page) => {
        await push(page, stateMessage());
        assert.equal(await page.evaluate(() => document.body.classList.contains('tooltips-enabled')), true);
        for (const c of hovers) {
            const shown = await hover(page, await pointIn(page, ...c.at));
            assert.equal(shown?.text ?? null, c.text, c.name);
        }

        // Placement: beside and below the pointer, kept in the window, above for the global mix.
        const menu = await pointIn(page, '#menuBtn');
        const atMenu = await hover(page, menu);
        assert.deepEqual([atMenu.left, atMenu.top], [Math.round(Math.min(menu.x + 14, 980 - 230 - 8)), Math.round(Math.min(420 - 58 - 8, menu.y + 14))]);
        const mix = await pointIn(page, '#globalMixControl');
        const atMix = await hover(page, mix);
        assert.deepEqual([atMix.left, atMix.top], [Math.round(Math.min(mix.x + 14, 980 - 230 - 8)), Math.round(Math.max(8, mix.y - 58 - 14))]);

        // Pressing an engine cell hides it; so does leaving the page.
        await hover(page, await pointIn(page, '#mScatter'));
        await page.mouse.down();
        assert.equal(await hover(page, await pointIn(page, '#mScatter', 0.6)), null, 'hidden while the cell is held');
        await page.mouse.up();
        await page.clock.runFor(300);
        assert.equal((await hover(page, await pointIn(page, '#mScatter', 0.4)))?.text, TIPS.scatter);
        await page.evaluate(() => document.documentElement.dispatchEvent(new MouseEvent('mouseleave')));
        assert.equal(await page.evaluate(() => document.getElementById('kalmorTooltip').classList.contains('visible')), false, 'leaving the page');
    });
});

test('Guidance off shows nothing; the archive overlay never shows guidance; the scale sets the size', async () => {
    await withPage({ native: true, storage: { kalmorUiScale: '200' } }, async (page) => {
        await push(page, stateMessage({ remnants: archiveList(2) }));
        assert.equal(await hover(page, await pointIn(page, '#menuBtn')), null, 'off by default');
        await page.evaluate(() => toggleTooltips());
        const at = await pointIn(page, '#fractureBtn .ritual-glyph');
        const on = await hover(page, at);
        assert.equal(on?.text, TIPS.fracture);
        // g = 2: the tooltip is taken as 460 x 116 when it is kept inside the window.
        assert.equal(on.top, Math.round(Math.min(420 - 116 - 8, at.y + 14)));
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('kalmorTooltip')).fontSize), '16px');
        await page.evaluate(() => openArchive());
        assert.equal(await hover(page, await pointIn(page, '#archiveShuffleBtn')), null, 'the shuffle has a tip but sits in the archive');
        await page.evaluate(() => closeArchive());
        await hover(page, at);
        await page.evaluate(() => toggleTooltips());
        assert.equal(await page.evaluate(() => document.getElementById('kalmorTooltip').classList.contains('visible')), false, 'turned off: hidden at once');
    });
});
