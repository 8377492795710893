// Reads the character map of a WOFF2 font: which code points the embedded faces can draw.
// Enough of the format for that one table (it is never transformed), nothing more.
import { readFileSync } from 'node:fs';
import { brotliDecompressSync } from 'node:zlib';

function readBase128(bytes, at) {
    let value = 0;
    for (let i = 0; i < 5; i++) {
        const b = bytes[at.pos++];
        value = value * 128 + (b & 0x7f);
        if ((b & 0x80) === 0)
            return value;
    }
    throw new Error('bad UIntBase128');
}

function tablesOf(file) {
    const bytes = readFileSync(file);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.getUint32(0) !== 0x774f4632)
        throw new Error(`${file}: not WOFF2`);
    const numTables = view.getUint16(12);
    const compressedSize = view.getUint32(20);
    const at = { pos: 48 };
    const entries = [];
    for (let i = 0; i < numTables; i++) {
        const flags = bytes[at.pos++];
        const tagIndex = flags & 0x3f;
        let tag = tagIndex;
        if (tagIndex === 63) {
            tag = bytes.subarray(at.pos, at.pos + 4).toString('latin1');
            at.pos += 4;
        }
        const version = flags >> 6;
        const origLength = readBase128(bytes, at);
        // glyf (10) and loca (11) are transformed at version 0; every other table at a non-zero one.
        const transformed = tagIndex === 10 || tagIndex === 11 ? version === 0 : version !== 0;
        const length = transformed ? readBase128(bytes, at) : origLength;
        entries.push({ tag, length });
    }
    const data = brotliDecompressSync(bytes.subarray(at.pos, at.pos + compressedSize));
    const tables = new Map();
    let offset = 0;
    for (const e of entries) {
        tables.set(e.tag, data.subarray(offset, offset + e.length));
        offset += e.length;
    }
    return tables;
}

/** The set of code points that the font's cmap maps to a glyph other than .notdef. */
export function codePointsOf(file) {
    const cmap = tablesOf(file).get(0);
    const view = new DataView(cmap.buffer, cmap.byteOffset, cmap.byteLength);
    const count = view.getUint16(2);
    const points = new Set();
    for (let i = 0; i < count; i++) {
        const offset = view.getUint32(4 + i * 8 + 4);
        const format = view.getUint16(offset);
        if (format === 4) {
            const segX2 = view.getUint16(offset + 6);
            const ends = offset + 14;
            const starts = ends + segX2 + 2;
            const deltas = starts + segX2;
            const ranges = deltas + segX2;
            for (let s = 0; s < segX2 / 2; s++) {
                const end = view.getUint16(ends + s * 2);
                const start = view.getUint16(starts + s * 2);
                const delta = view.getInt16(deltas + s * 2);
                const rangeOffset = view.getUint16(ranges + s * 2);
                for (let c = start; c <= end && c !== 0xffff; c++) {
                    let glyph;
                    if (rangeOffset === 0) {
                        glyph = (c + delta) & 0xffff;
                    } else {
                        const glyphAt = ranges + s * 2 + rangeOffset + (c - start) * 2;
                        glyph = view.getUint16(glyphAt);
                        if (glyph !== 0)
                            glyph = (glyph + delta) & 0xffff;
                    }
                    if (glyph !== 0)
                        points.add(c);
                }
            }
        } else if (format === 12) {
            const groups = view.getUint32(offset + 12);
            for (let g = 0; g < groups; g++) {
                const base = offset + 16 + g * 12;
                const start = view.getUint32(base);
                const end = view.getUint32(base + 4);
                const glyph = view.getUint32(base + 8);
                for (let c = start; c <= end; c++)
                    if (glyph + (c - start) !== 0)
                        points.add(c);
            }
        }
    }
    return points;
}
