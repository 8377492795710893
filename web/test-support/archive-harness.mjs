// Helpers for the archive tests: a list of Remnants in the editor's shape, opening the archive,
// and real pointer presses at an element's centre (the archive acts on pointer-down and mouse-up).
import { push, stateMessage, remnant } from './page-harness.mjs';

/** Remnants 0..n-1 with distinct values; per-index overrides from a map { index: {...} }. */
export function archiveList(n, overrides = {}) {
    return Array.from({ length: n }, (_, i) => remnant(i, {
        erosion: (i * 17 + 5) % 100, scatter: (i * 29 + 11) % 100, rupture: (i * 7 + 3) % 100, mirror: (i * 41 + 13) % 100,
        ...(overrides[i] || {}),
    }));
}

export async function openArchiveWith(page, remnants, overrides = {}) {
    await push(page, stateMessage({ remnants, ...overrides }));
    await page.evaluate(() => openArchive());
}

/** Centre of the first element matching selector, scrolled into view; null when there is none. */
export async function centreOf(page, selector) {
    return page.evaluate((s) => {
        const element = document.querySelector(s);
        if (!element)
            return null;
        // CSS transitions run on real time, not on the test's clock: settle them first, or a
        // control that is still sliding in (the merge toolbar grows for 180 ms) is measured where
        // it will not be when the mouse arrives.
        for (const animation of document.getAnimations())
            if (animation instanceof CSSTransition)
                animation.finish();
        element.scrollIntoView({ block: 'center' });
        const r = element.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector);
}

/** A full press (down and up) at the element's centre, with the given mouse button. */
export async function press(page, selector, button = 'left') {
    const at = await centreOf(page, selector);
    if (!at)
        throw new Error(`nothing to press at ${selector}`);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
}

export const rowSel = (index) => `#remnantList .remnant-item[data-remnant-index="${index}"]`;
export const rowPart = (index, part) => `${rowSel(index)} ${part}`;

/** The archive actions sent so far, without the start-up ones. */
export async function archiveSent(page) {
    const all = await page.evaluate(() => window.__sent.map((e) => ({ ...e.payload })));
    return all.filter((m) => m.action !== 'ready' && m.action !== 'setUiScale');
}

export const shownRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#remnantList .remnant-item'), (row) => +row.dataset.remnantIndex));
