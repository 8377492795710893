import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageData } from '../assemble.mjs';
import { useBrowser, openPage, sent } from '../test-support/page-harness.mjs';

useBrowser();

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function valuesOf(text) {
    const values = {};
    for (const [, name, json] of text.matchAll(/^var (\w+) = (.*);$/gm))
        values[name] = JSON.parse(json);
    return values;
}

test('every name the page sends is a row of the editor\'s action table', () => {
    const table = new Set(valuesOf(pageData()).KALMOR_ACTIONS);
    const scripts = join(web, 'src', 'script');
    const unknown = [];
    let calls = 0;
    for (const file of readdirSync(scripts)) {
        const text = readFileSync(join(scripts, file), 'utf8');
        for (const m of text.matchAll(/\bkalmorEmit\(\s*([^,)]*)/g)) {
            if (m[1] === 'action' && file === 'bridge.js')
                continue; // the emit function itself
            calls++;
            const name = /^"(\w+)"$/.exec(m[1]);
            // A computed name could not be checked here, so none is allowed.
            if (!name || !table.has(name[1]))
                unknown.push(`${file}: ${m[1]}`);
        }
    }
    assert.ok(calls > 0, 'the call sites were found');
    assert.deepEqual(unknown, []);
});

test('the page\'s data comes from marked C++ lines and refuses what it cannot read', () => {
    const row = 'action ("go", "", none, run),';
    const cases = [
        { lines: ['action ("go", "", none, run),', 'action ("stop", "index", none, run),'], expect: { KALMOR_ACTIONS: ['go', 'stop'] } },
        { lines: [row, 'static constexpr int chunkBytes = 262144; // page: CHUNK', 'constexpr float lo = -0.5f; // page: LO'], expect: { KALMOR_ACTIONS: ['go'], CHUNK: 262144, LO: -0.5 } },
        { lines: [row, 'const char* names[] = { "A", "B C" }; // page: NAMES', 'int x = 3; // page NOT_MARKED'], expect: { KALMOR_ACTIONS: ['go'], NAMES: ['A', 'B C'] } },
        { lines: [row, 'constexpr float ends[] = { 10.0f, 30.5f }; // page: ENDS', '{ "A", "a", 3 }, // page: ROWS[]', '{ "B", "b", 4 }, // page: ROWS[]'], expect: { KALMOR_ACTIONS: ['go'], ENDS: [10, 30.5], ROWS: [['A', 'a'], ['B', 'b']] } },
        { lines: [row, row], error: /names an action twice/ },
        { lines: [row, 'int a = 1; // page: ROW', '{ "B" }, // page: ROW[]'], error: /ROW is defined twice/ },
        { lines: ['int a = 1; // page: A'], error: /action table is missing/ },
        { lines: [row, 'int a = 1; // page: SAME', 'int b = 2; // page: SAME'], error: /SAME is defined twice/ },
        { lines: [row, 'int a = value; // page: NO_VALUE'], error: /NO_VALUE has no value/ },
    ];
    for (const c of cases) {
        const dir = mkdtempSync(join(tmpdir(), 'kalmor-page-data-'));
        try {
            mkdirSync(join(dir, 'editor'));
            writeFileSync(join(dir, 'editor', 'Table.cpp'), c.lines.join('\n') + '\n');
            if (c.error)
                assert.throws(() => pageData(dir), c.error, c.lines.join(' | '));
            else
                assert.deepEqual(valuesOf(pageData(dir)), c.expect, c.lines.join(' | '));
        } finally {
            rmSync(dir, { recursive: true, force: true });
        }
    }
});

test('the emit function refuses and logs a name outside the table, and sends one inside it', async () => {
    const { context, page } = await openPage({ native: true });
    try {
        const logged = [];
        page.on('console', (message) => {
            if (message.type() === 'error')
                logged.push(message.text());
        });
        await page.evaluate(() => { window.__sent.length = 0; });
        assert.equal(await page.evaluate(() => kalmorEmit('noSuchAction', { index: 1 })), false);
        assert.deepEqual(await sent(page), []);
        assert.equal(await page.evaluate(() => kalmorEmit('selectRemnant', { index: 1 })), true);
        assert.deepEqual(await sent(page), [{ id: 'kalmorAction', action: 'selectRemnant', index: 1 }]);
        assert.deepEqual(logged, ['kalmorEmit: no action named "noSuchAction"']);
    } finally {
        await context.close();
    }
});
