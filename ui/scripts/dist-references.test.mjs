// The built page must ship every file it can ask for: the scripts and styles
// the HTML names, and each runtime file (decoders, the environment image)
// that the bundles name by path. Run after "npm run build:ui".
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { LIBRARIES } from '../src/libraries.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');

// Paths the page resolves against its own folder.
const RUNTIME_PATH = /["'`](?:\.\/)?((?:lib|static|assets)\/[\w@.\/-]*)["'`]/g;

function referencesIn(text) {
    return [...text.matchAll(RUNTIME_PATH)].map((m) => m[1]);
}

test('every file the built page can request is shipped', () => {
    assert.ok(existsSync(join(dist, 'ao-baker.html')), `${dist} has no page: run "npm run build:ui" first`);
    const html = readFileSync(join(dist, 'ao-baker.html'), 'utf8');
    const named = [...html.matchAll(/(?:src|href)="\.\/([^"]+)"/g)].map((m) => m[1]);
    const assets = readdirSync(join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f));
    for (const asset of assets) named.push(...referencesIn(readFileSync(join(dist, 'assets', asset), 'utf8')));
    for (const library of Object.values(LIBRARIES)) {
        for (const file of Object.keys(library.digests)) named.push(library.path.replace(/^\.\//, '') + file);
    }
    const references = [...new Set(named)].sort();
    assert.ok(references.some((r) => r.startsWith('lib/draco/')), `the walk found the decoders: ${references}`);
    const missing = references.filter((r) => {
        const path = join(dist, r);
        return r.endsWith('/') ? !existsSync(path) || !statSync(path).isDirectory() : !existsSync(path);
    });
    assert.deepEqual(missing, [], `referenced but not shipped (of ${references.length})`);
});
