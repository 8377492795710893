import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, writeFileSync, appendFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { topLevelNames, ScanError } from '../top-level-names.mjs';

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

// Each case declares one name twice; both places must be named, with their lines.
test('a name declared twice at the top level of the page scripts is refused, naming both places', () => {
    const cases = [
        [['script/levels.js', 'function kalmorTwice() {}'], ['script/bridge.js', 'function kalmorTwice(a) { return a; }']],
        [['script/model.js', 'var kalmorOnce = 1, kalmorTwice = 2;'], ['script/startup.js', 'let kalmorTwice;']],
        [['head/head-script.js', 'class kalmorTwice {}'], ['script/mock.js', 'const kalmorTwice = () => 1;']],
        [['script/menu.js', 'async function kalmorTwice() {}'], ['script/menu.js', 'if (true) { var kalmorTwice = 3; }']],
    ];
    for (const [first, second] of cases) {
        withSources((src, out) => {
            const places = [first, second].map(([file, declaration]) => {
                appendFileSync(join(src, file), `\n${declaration}\n`);
                return `${file}:${readFileSync(join(src, file), 'utf8').trimEnd().split('\n').length}`;
            });
            for (const args of [['--src', src, '--out', out], ['--check', '--src', src, '--out', out]]) {
                const result = run(args);
                assert.equal(result.status, 2, `${second[1]} ${args[0]}`);
                assert.ok(result.stderr.includes(`"kalmorTwice" is declared twice in the page's global scope: ${places[0]} and ${places[1]}`),
                    result.stderr);
            }
        });
    }
});

test('a script may not declare again a value the page takes from the C++ sources', () => {
    withSources((src, out) => {
        appendFileSync(join(src, 'script', 'bridge.js'), '\nvar KALMOR_ACTIONS = ["ready"];\n');
        const result = run(['--src', src, '--out', out]);
        assert.equal(result.status, 2);
        assert.match(result.stderr, /"KALMOR_ACTIONS" is declared twice in the page's global scope: \(values from the C\+\+ sources\):\d+ and script\/bridge\.js:\d+/);
    });
});

test('the scan sees only what the global scope binds', () => {
    const cases = [
        // Inside functions, blocks, text and expressions: nothing of these is global.
        ['function outer() { function inner() {} var local = 1; let b; }', ['outer']],
        ['var f = function named() { var x; }, g = (a, b) => { var y = a / b; return y; };', ['f', 'g']],
        ['var o = { m() { var z; }, get p() { var q; return 1; }, n: function () { var r; } };', ['o']],
        ['if (a) { function inBlock() {} let l = 1; const c = 2; class K {} }', []],
        ['for (const k of list) {} for (let i = 0; i < 2; i++) {}', []],
        // Strings, templates, comments and regular expressions hide braces and keywords.
        ['var s = "function notA() {", t = \'}\', u = `${ { a: "}" }.a } function notB() {}`;', ['s', 't', 'u']],
        ['// function notC() {}\n/* var notD; { */ var v = /[/{]+}/g.test(x) ? a / b / c : 0;', ['v']],
        ['class C { m() { var w; } }\nfunction* gen() {}\nasync function later() {}', ['C', 'gen', 'later']],
        // var is global outside every function, whatever blocks or loop heads hold it.
        ['if (x) { var hoisted = 1; } for (var i = 0, n = 2; i < n; i++) {} try {} catch (e) { var caught; }', ['hoisted', 'i', 'n', 'caught']],
        // A list left to automatic semicolons ends at the next statement.
        ['var a = 1\nvar b = [1, 2]\nfunction c() {}', ['a', 'b', 'c']],
    ];
    for (const [source, want] of cases)
        assert.deepEqual(topLevelNames(source).map((n) => n.name), want, source);
});

test('text the scan cannot follow is refused with its line, not guessed at', () => {
    const cases = [
        ['var ok = 1;\nvar { a, b } = pair;', 2, /destructuring/],
        ['var ok = 1;\n\nvar s = "open;\n', 3, /unterminated string/],
        ['function f() {\n  if (x) {\n}\n', 3, /unclosed bracket/],
        ['var t = `a ${b}\n', 1, /unterminated template/],
    ];
    for (const [source, line, message] of cases) {
        assert.throws(() => topLevelNames(source), (err) => err instanceof ScanError && err.line === line && message.test(err.message), source);
    }
});
