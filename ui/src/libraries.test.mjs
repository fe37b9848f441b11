import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { verifiedLibrary, isRemote } from './libraries.mjs';

const bytes = (s) => new TextEncoder().encode(s);
const hex = (s) => createHash('sha256').update(s).digest('hex');
const served = (files) => async (url) => (url in files
    ? { ok: true, status: 200, arrayBuffer: async () => bytes(files[url]).buffer }
    : { ok: false, status: 404 });

describe('library settings', () => {
    const library = { path: 'https://cdn.example/lib', digests: { 'a.js': hex('code'), 'a.wasm': hex('binary') } };

    it('needs no fetching for the copies shipped with the page', async () => {
        assert.equal(isRemote('./lib/three-draco/'), false);
        assert.equal(await verifiedLibrary({ ...library, path: './lib/x/' }, { fetchFn: () => assert.fail('fetched') }), null);
    });

    it('serves remote files from memory once their digests match', async () => {
        const modify = await verifiedLibrary(library, {
            fetchFn: served({ 'https://cdn.example/lib/a.js': 'code', 'https://cdn.example/lib/a.wasm': 'binary' }),
            makeUrl: (b) => `mem:${new TextDecoder().decode(b)}`
        });
        assert.equal(modify('https://cdn.example/lib/a.js'), 'mem:code');
        assert.equal(modify('https://cdn.example/lib/a.wasm'), 'mem:binary');
        assert.equal(modify('https://cdn.example/lib/other.js'), 'https://cdn.example/lib/other.js');
    });

    it('refuses a file that differs from the known release, and one that cannot be fetched', async () => {
        await assert.rejects(verifiedLibrary(library, {
            fetchFn: served({ 'https://cdn.example/lib/a.js': 'code', 'https://cdn.example/lib/a.wasm': 'tampered' })
        }), /a\.wasm does not match its known digest/);
        await assert.rejects(verifiedLibrary(library, { fetchFn: served({}) }), /Failed to load https:\/\/cdn\.example\/lib\/a\.js: 404/);
    });
});
