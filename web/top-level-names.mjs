// Lists the names a classic script binds in the page's one global scope: function, class, let
// and const declarations outside every block, and var declarations outside every function. A small
// scanner rather than a parser: it knows comments, strings, templates and regular expressions well
// enough to tell code from text, and which braces open a function, which is all it needs.

const REGEX_AFTER_WORD = new Set(['return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete',
    'void', 'throw', 'instanceof', 'yield', 'await']);
// A "(" after one of these is a condition or loop head, so the "{" after its ")" is a block.
const BLOCK_HEADS = new Set(['if', 'for', 'while', 'switch', 'catch', 'with']);
const STATEMENT_WORDS = new Set(['var', 'let', 'const', 'function', 'class', 'async', 'if', 'for', 'while', 'do',
    'switch', 'try', 'return', 'throw']);
const IDENT_START = /[A-Za-z_$]/;
const IDENT_PART = /[A-Za-z0-9_$]/;

export class ScanError extends Error {
    constructor(message, line) {
        super(message);
        this.line = line;
    }
}

// Splits the text into tokens: {type: 'word' | 'punct', value, line}. Text (strings, template
// text, regular expressions, numbers) becomes one 'text' token; comments vanish.
function tokenize(src) {
    const tokens = [];
    // One entry per open "{": true when it opened a template's "${".
    const braces = [];
    let i = 0;
    let line = 1;
    const last = () => tokens[tokens.length - 1];
    const regexAllowed = () => {
        const t = last();
        if (!t) return true;
        if (t.type === 'word') return REGEX_AFTER_WORD.has(t.value);
        if (t.type === 'text') return false;
        return t.value !== ')' && t.value !== ']';
    };
    const skipTo = (end, what) => {
        const at = src.indexOf(end, i);
        if (at < 0) throw new ScanError(`unterminated ${what}`, line);
        for (let k = i; k < at; k++) if (src[k] === '\n') line++;
        i = at + end.length;
    };
    // Reads template text from i up to its closing "`" or the next "${".
    const templateText = () => {
        const start = line;
        for (;;) {
            if (i >= src.length) throw new ScanError('unterminated template', start);
            const c = src[i];
            if (c === '\\') { i += 2; continue; }
            if (c === '\n') line++;
            if (c === '`') { i++; tokens.push({ type: 'text', value: '`', line: start }); return; }
            if (c === '$' && src[i + 1] === '{') { i += 2; braces.push(true); return; }
            i++;
        }
    };
    while (i < src.length) {
        const c = src[i];
        if (c === '\n') { line++; i++; continue; }
        if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v' || c === '\u00a0' || c === '\ufeff') { i++; continue; }
        if (c === '/' && src[i + 1] === '/') { const end = src.indexOf('\n', i); i = end < 0 ? src.length : end; continue; }
        if (c === '/' && src[i + 1] === '*') { i += 2; skipTo('*/', 'comment'); continue; }
        if (c === '"' || c === "'") {
            const start = line;
            for (i++; ; i++) {
                if (i >= src.length || src[i] === '\n') throw new ScanError('unterminated string', start);
                if (src[i] === '\\') { if (src[i + 1] === '\n') line++; i++; continue; }
                if (src[i] === c) { i++; break; }
            }
            tokens.push({ type: 'text', value: c, line: start });
            continue;
        }
        if (c === '`') { i++; templateText(); continue; }
        if (c === '/' && regexAllowed()) {
            const start = line;
            let inClass = false;
            for (i++; ; i++) {
                if (i >= src.length || src[i] === '\n') throw new ScanError('unterminated regular expression', start);
                if (src[i] === '\\') { i++; continue; }
                if (src[i] === '[') inClass = true;
                else if (src[i] === ']') inClass = false;
                else if (src[i] === '/' && !inClass) { i++; break; }
            }
            while (i < src.length && IDENT_PART.test(src[i])) i++;
            tokens.push({ type: 'text', value: '/', line: start });
            continue;
        }
        if (IDENT_START.test(c)) {
            let j = i + 1;
            while (j < src.length && IDENT_PART.test(src[j])) j++;
            tokens.push({ type: 'word', value: src.slice(i, j), line });
            i = j;
            continue;
        }
        if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(src[i + 1] || ''))) {
            let j = i + 1;
            while (j < src.length && /[0-9A-Za-z_.]/.test(src[j])) j++;
            tokens.push({ type: 'text', value: src.slice(i, j), line });
            i = j;
            continue;
        }
        if (c === '{') braces.push(false);
        if (c === '}' && braces.length && braces.pop()) { templateText(); continue; }
        if (c === '=' && src[i + 1] === '>') { tokens.push({ type: 'punct', value: '=>', line }); i += 2; continue; }
        tokens.push({ type: 'punct', value: c, line });
        i++;
    }
    return tokens;
}

// Returns [{name, line}] in source order. Throws ScanError on text it cannot follow, and on
// destructuring at the top level, whose names it does not collect.
export function topLevelNames(src) {
    const tokens = tokenize(src);
    const names = [];
    // One entry per open bracket: '(' '[' or, for braces, 'function', 'block' or 'object'.
    const stack = [];
    // For each open "(", the word before it, so its ")" knows whether a block follows.
    const parenHeads = [];
    let lastClosedParenHead = null;
    const inFunction = () => stack.includes('function');
    const atTop = () => stack.length === 0;

    const statementStart = (k) => {
        const p = tokens[k - 1];
        // After a line break a complete expression gets its semicolon inserted.
        const ended = p && p.line < tokens[k].line
            && (p.type !== 'punct' || p.value === ')' || p.value === ']');
        return !p || ended || (p.type === 'punct' && (p.value === ';' || p.value === '}' || p.value === '{'))
            || (p.type === 'word' && (p.value === 'else' || p.value === 'do'))
            || (p.type === 'punct' && p.value === ')' && BLOCK_HEADS.has(lastClosedParenHead));
    };
    const take = (k, what) => {
        const t = tokens[k];
        if (t && t.type === 'word') { names.push({ name: t.value, line: t.line }); return; }
        if (t && (t.value === '{' || t.value === '['))
            throw new ScanError(`destructuring in a top-level ${what} is not supported; declare each name on its own`, t.line);
        throw new ScanError(`cannot read the name of a top-level ${what}`, t ? t.line : tokens[k - 1].line);
    };
    // After a var/let/const at k, the names of its list: one after the keyword, one after each
    // comma at the declaration's own depth.
    const takeList = (k, what) => {
        let depth = 0;
        take(k + 1, what);
        for (let j = k + 2; j < tokens.length; j++) {
            const t = tokens[j];
            // A statement on a later line ends a list that leaned on automatic semicolons.
            if (depth === 0 && t.type === 'word' && STATEMENT_WORDS.has(t.value) && tokens[j - 1].line < t.line) return;
            if (t.type !== 'punct') continue;
            if ('([{'.includes(t.value)) depth++;
            else if (')]}'.includes(t.value)) { if (--depth < 0) return; }
            else if (depth === 0 && t.value === ';') return;
            else if (depth === 0 && t.value === ',') take(j + 1, what);
        }
    };

    for (let k = 0; k < tokens.length; k++) {
        const t = tokens[k];
        if (t.type === 'punct') {
            const v = t.value;
            if (v === '(') { stack.push('('); const p = tokens[k - 1]; parenHeads.push(p && p.type === 'word' ? p.value : null); }
            else if (v === '[') stack.push('[');
            else if (v === '{') {
                const p = tokens[k - 1];
                let kind = 'object';
                if (p && p.type === 'punct' && p.value === '=>') kind = 'function';
                else if (p && p.type === 'punct' && p.value === ')') kind = BLOCK_HEADS.has(lastClosedParenHead) ? 'block' : 'function';
                else if (statementStart(k) || (p && p.type === 'word' && (p.value === 'try' || p.value === 'finally'))) kind = 'block';
                else if (p && p.type === 'word' && !REGEX_AFTER_WORD.has(p.value)) kind = 'block'; // class X {, class X extends Y {
                stack.push(kind);
            } else if (v === ')' || v === ']' || v === '}') {
                if (!stack.length) throw new ScanError(`unbalanced "${v}"`, t.line);
                const open = stack.pop();
                if ((v === ')') !== (open === '(') || (v === ']') !== (open === '['))
                    throw new ScanError(`unbalanced "${v}"`, t.line);
                if (v === ')') lastClosedParenHead = parenHeads.pop();
            }
            continue;
        }
        if (t.type !== 'word') continue;
        const prev = tokens[k - 1];
        // A property after a dot ("x.var") is not a keyword.
        if (prev && prev.type === 'punct' && prev.value === '.') continue;
        if (t.value === 'var' && !inFunction()) takeList(k, 'var');
        else if ((t.value === 'let' || t.value === 'const') && atTop() && statementStart(k)) takeList(k, t.value);
        else if (t.value === 'class' && atTop() && statementStart(k)) take(k + 1, 'class');
        else if (t.value === 'function' && atTop()) {
            const declared = statementStart(k)
                || (prev && prev.type === 'word' && prev.value === 'async' && statementStart(k - 1));
            if (declared) take(tokens[k + 1] && tokens[k + 1].value === '*' ? k + 2 : k + 1, 'function');
        }
    }
    if (stack.length) throw new ScanError('unclosed bracket at the end', tokens[tokens.length - 1].line);
    return names;
}
