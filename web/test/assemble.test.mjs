import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, writeFileSync, appendFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const script = join(web, 'assemble.mjs');

function run(args) {
    return spawnSync(process.execPath, [script, ...args], { encoding: 'utf8' });
}

function withSources(body) {
    const dir = mkdtempSync(join(tmpdir(), 'kalmor-assemble-'));
    try {
        cpSync(join(web, 'src'), join(dir, 'src'), { recursive: true });
        body(join(dir, 'src'), join(dir, 'out.html'));
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}

test('the committed page is what the sources assemble to, byte for byte, every time', () => {
    withSources((src, out) => {
        assert.equal(run(['--src', src, '--out', out]).status, 0);
        const first = readFileSync(out);
        assert.equal(run(['--src', src, '--out', out]).status, 0);
        assert.ok(first.equals(readFileSync(out)), 'two runs give the same bytes');
        assert.ok(first.equals(readFileSync(resolve(web, '..', 'Source', 'KalmorWebUI.html'))), 'Source/KalmorWebUI.html is up to date');
        const text = first.toString('utf8');
        assert.equal((text.match(/<script>/g) || []).length, 2, 'the head script and one page script');
        assert.equal((text.match(/<style>/g) || []).length, 1);
        assert.equal((text.match(/data:font\/woff2;base64,/g) || []).length, 2);
        assert.ok(!/(src|href)=["']?(https?:)?\/\//i.test(text), 'nothing is loaded from outside');
    });
});

test('--check fails when the output is stale and passes once rewritten', () => {
    withSources((src, out) => {
        writeFileSync(out, 'stale');
        assert.equal(run(['--check', '--src', src, '--out', out]).status, 1);
        assert.equal(run(['--src', src, '--out', out]).status, 0);
        assert.equal(run(['--check', '--src', src, '--out', out]).status, 0);
        appendFileSync(join(src, 'styles', 'base.css'), '\n.x { color: red; }\n');
        assert.equal(run(['--check', '--src', src, '--out', out]).status, 1, 'a changed source makes it stale');
    });
});

test('sources that would end their element early are refused', () => {
    const cases = [
        ['script/bridge.js', '\nvar x = "</SCRIPT>";\n', '</script'],
        ['script/levels.js', '\nvar y = "<!-- x";\n', '<!--'],
        ['styles/base.css', '\n/* </style> */\n', '</style'],
        ['head/head-script.js', '\n// </script\n', '</script'],
        ['body/main-view.html', '\n<script>alert(1)\n', '<script'],
    ];
    for (const [file, addition, pattern] of cases) {
        withSources((src, out) => {
            appendFileSync(join(src, file), addition);
            const result = run(['--src', src, '--out', out]);
            assert.equal(result.status, 2, file);
            assert.match(result.stderr, new RegExp(`${file.replace(/[./]/g, '\\$&')}:\\d+: contains "${pattern}"`));
        });
    }
});
