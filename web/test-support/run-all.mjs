// Every page test file in one process, in name order, sharing one browser (see useBrowser).
// Run one file alone with `node --test web/test/<name>.test.mjs`.
import { after } from 'node:test';
import { readdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { closeBrowser, sharedBrowser } from './page-harness.mjs';

sharedBrowser.keepOpen = true;
after(closeBrowser);

const testDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'test');
for (const name of readdirSync(testDir).filter((n) => n.endsWith('.test.mjs')).sort())
    await import(pathToFileURL(resolve(testDir, name)).href);
