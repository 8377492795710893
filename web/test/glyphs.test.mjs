import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { useBrowser, withPage, push, stateMessage, remnant, repoRoot } from '../test-support/page-harness.mjs';
import { codePointsOf } from '../test-support/font-cmap.mjs';

useBrowser();

// The faces the page embeds: a character shown as text must be in the face that sets it, since
// a user's machine may have no fallback font at all.
const FACES = {
    'Redaction 50': codePointsOf(resolve(repoRoot, 'web/fonts/redaction-10-latin-400-normal.woff2')),
    'IBM Plex Mono': codePointsOf(resolve(repoRoot, 'web/fonts/ibm-plex-mono-regular.woff2')),
};

// Every character of the main view's text with the face that sets it, and every drawn glyph.
function inventory(page) {
    return page.evaluate(() => {
        const text = [];
        const walker = document.createTreeWalker(document.getElementById('plugin'), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const style = getComputedStyle(node.parentElement);
            const face = style.fontFamily.split(',')[0].trim().replace(/^"|"$/g, '');
            const shown = style.textTransform === 'uppercase' ? node.data.toUpperCase() : node.data;
            for (const ch of shown)
                if (ch.trim())
                    text.push({ ch, face, where: node.parentElement.id || node.parentElement.className });
        }
        const drawn = [...document.querySelectorAll('#plugin [data-glyph]')].map((el) => {
            const svg = el.querySelector(':scope > svg.kglyph');
            const box = svg ? svg.getBoundingClientRect() : null;
            const paths = svg ? [...svg.querySelectorAll('path, circle, rect')].map((s) => s.getBBox()) : [];
            return { glyph: el.dataset.glyph, drawn: !!svg, text: el.textContent, size: box ? [box.width, box.height] : null, ink: paths.some((b) => b.width > 0 || b.height > 0) };
        });
        return { text, drawn };
    });
}

test('every glyph of the main view is visible without system fonts', async () => {
    await withPage({ native: true }, async (page) => {
        const seen = new Set();
        const check = async (label) => {
            await page.evaluate(() => document.fonts.ready);
            const { text, drawn } = await inventory(page);
            for (const t of text) {
                assert.ok(FACES[t.face], `${label}: "${t.ch}" in ${t.where} is set in ${t.face}, which the page does not embed`);
                assert.ok(FACES[t.face].has(t.ch.codePointAt(0)), `${label}: "${t.ch}" in ${t.where} is missing from ${t.face}`);
                seen.add(t.ch);
            }
            for (const d of drawn) {
                if (d.drawn) {
                    assert.equal(d.text, '', `${label}: a drawn ${d.glyph} carries no text`);
                    assert.ok(d.ink, `${label}: ${d.glyph} draws something`);
                    if (d.size[0] > 0)
                        assert.ok(d.size[1] > 0, `${label}: ${d.glyph} has a size`);
                } else {
                    assert.equal(d.text, d.glyph);
                }
                seen.add(d.glyph);
            }
        };
        const list = [remnant(0, { origin: 'MERGED', fate: 'SCARRED' }), remnant(1, { origin: 'MORPHED', fate: 'EXTINCT' })];
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 0 }));
        await check('merged and scarred');
        await push(page, stateMessage({ remnants: list, currentRemnantIndex: 1 }));
        await check('morphed and extinct');
        for (const form of ['deciding', 'preserved', 'lost']) {
            await page.evaluate((f) => setOfferSymbol(f), form);
            await check(`Offer ${form}`);
        }
        for (const glyph of ['✴', '⟐', '◇', '◆', '×', '⛓', '∞', '⧉', '⌁', '◎'])
            assert.ok(seen.has(glyph), `${glyph} was shown`);
    });
});
