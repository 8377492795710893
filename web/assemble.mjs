#!/usr/bin/env node
// Builds Source/KalmorWebUI.html, the one self-contained document that the editor embeds,
// from the small sources under web/src. No dependencies: the C++ build consumes the committed
// output, so this only has to run when the page changes (and in the tests, with --check).
//
//   node web/assemble.mjs            write the document
//   node web/assemble.mjs --check    exit 1 when the committed document is not what would be written
//   --src DIR --fonts DIR --out FILE override the default locations (used by the tests)

import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The inline script is one classic script with one shared scope: later files see and may
// replace what earlier ones declared, so this order is part of the program.
export const SCRIPT_ORDER = [
    'script/levels.js',
    'script/model.js',
    'script/settings.js',
    'script/main-view.js',
    'script/glyphs.js',
    'script/keeper.js',
    'script/waveform.js',
    'script/ritual.js',
    'script/engine-controls.js',
    'script/mock.js',
    'script/archive.js',
    'script/archive-list.js',
    'script/archive-views.js',
    'script/archive-edits.js',
    'script/archive-maps.js',
    'script/velthar-panel.js',
    'script/menu.js',
    'script/live.js',
    'script/drop-guard.js',
    'script/bridge.js',
    'script/startup.js',
];

export const STYLE_ORDER = [
    'styles/fonts.css',
    'styles/tokens.css',
    'styles/base.css',
    'styles/frame.css',
    'styles/layout.css',
    'styles/controls.css',
    'styles/keeper.css',
    'styles/animations.css',
    'styles/modes.css',
    'styles/overlays.css',
    'styles/archive.css',
    'styles/archive-maps.css',
    'styles/performance.css',
    'styles/velthar-panel.css',
    'styles/menu.css',
    'styles/legacy.css',
];

const HEAD_SCRIPT = 'head/head-script.js';
const SKELETON = 'page.html';
const FONT_PREFIX = 'kalmor-font:';

class AssemblyError extends Error {}

function readSource(srcDir, rel) {
    const path = join(srcDir, rel);
    if (!existsSync(path))
        throw new AssemblyError(`missing source ${rel}`);
    // Normalise line endings so the output does not depend on the checkout's settings.
    return readFileSync(path, 'utf8').replace(/\r\n?/g, '\n');
}

// A closing tag inside inlined text would end the element early and hand the rest of the
// source to the HTML parser; "<!--" inside a script can switch the parser into a state where a
// later "<script" swallows the real end tag. Refuse rather than escape: the sources are ours.
function refuse(rel, text, patterns) {
    const lower = text.toLowerCase();
    for (const p of patterns) {
        const at = lower.indexOf(p);
        if (at >= 0) {
            const line = text.slice(0, at).split('\n').length;
            throw new AssemblyError(`${rel}:${line}: contains "${p}", which cannot be inlined`);
        }
    }
}

function inlineFonts(css, fontsDir, rel) {
    return css.replace(/url\("kalmor-font:([A-Za-z0-9._-]+)"\)/g, (_, name) => {
        const path = join(fontsDir, name);
        if (!existsSync(path))
            throw new AssemblyError(`${rel}: font ${name} not found in ${fontsDir}`);
        if (!name.endsWith('.woff2'))
            throw new AssemblyError(`${rel}: font ${name} is not a woff2 file`);
        return `url("data:font/woff2;base64,${readFileSync(path).toString('base64')}")`;
    });
}

function withTrailingNewline(text) {
    return text.endsWith('\n') ? text : text + '\n';
}

function expandIncludes(srcDir, rel, text, depth = 0) {
    if (depth > 4)
        throw new AssemblyError(`${rel}: includes nested too deeply`);
    return text.replace(/^([ \t]*)<!-- kalmor:include ([A-Za-z0-9/._-]+) -->\n/gm, (_, indent, inc) => {
        const body = readSource(srcDir, inc);
        refuse(inc, body, ['</script', '</style', '<script', '<style']);
        return withTrailingNewline(expandIncludes(srcDir, inc, body, depth + 1));
    });
}

export function assemble({ srcDir = join(here, 'src'), fontsDir = join(here, 'fonts') } = {}) {
    const head = readSource(srcDir, HEAD_SCRIPT);
    refuse(HEAD_SCRIPT, head, ['</script', '<!--']);

    const styles = STYLE_ORDER.map((rel) => {
        const css = readSource(srcDir, rel);
        refuse(rel, css, ['</style', '</script']);
        return `/* ${rel} */\n` + withTrailingNewline(inlineFonts(css, fontsDir, rel));
    }).join('');
    if (styles.includes(FONT_PREFIX))
        throw new AssemblyError(`a font reference was not in the form url("${FONT_PREFIX}NAME.woff2")`);

    const script = SCRIPT_ORDER.map((rel) => {
        const js = readSource(srcDir, rel);
        refuse(rel, js, ['</script', '</style', '<!--']);
        return `/* ${rel} */\n` + withTrailingNewline(js);
    }).join('');

    let page = readSource(srcDir, SKELETON);
    refuse(SKELETON, page, ['</script', '</style', '<script', '<style']);
    page = expandIncludes(srcDir, SKELETON, page);

    const slots = {
        'head-script': `<script>\n${withTrailingNewline(head)}</script>`,
        styles: `<style>\n${styles}</style>`,
        script: `<script>\n"use strict";\n${script}</script>`,
    };
    for (const [name, value] of Object.entries(slots)) {
        const marker = `<!-- kalmor:${name} -->`;
        const count = page.split(marker).length - 1;
        if (count !== 1)
            throw new AssemblyError(`${SKELETON}: expected one ${marker}, found ${count}`);
        // A function replacement, so "$" sequences in the sources stay literal.
        page = page.replace(marker, () => value);
    }
    return withTrailingNewline(page);
}

function parseArgs(argv) {
    const opts = { check: false, out: resolve(here, '..', 'Source', 'KalmorWebUI.html') };
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        if (a === '--check') opts.check = true;
        else if (a === '--src') opts.srcDir = resolve(argv[++i]);
        else if (a === '--fonts') opts.fontsDir = resolve(argv[++i]);
        else if (a === '--out') opts.out = resolve(argv[++i]);
        else throw new AssemblyError(`unknown argument ${a}`);
    }
    return opts;
}

function main() {
    let opts;
    try {
        opts = parseArgs(process.argv.slice(2));
        const text = assemble(opts);
        if (opts.check) {
            const current = existsSync(opts.out) ? readFileSync(opts.out, 'utf8') : null;
            if (current !== text) {
                console.error(`${opts.out} is out of date with web/src; run: node web/assemble.mjs`);
                process.exit(1);
            }
            console.log(`${opts.out} is up to date`);
            return;
        }
        writeFileSync(opts.out, text);
        console.log(`wrote ${opts.out} (${Buffer.byteLength(text)} bytes)`);
    } catch (err) {
        if (!(err instanceof AssemblyError)) throw err;
        console.error(`assemble: ${err.message}`);
        process.exit(2);
    }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url))
    main();
