// Every library the built programs link is credited in the licences dialog,
// and every credited component's full licence text ships with the program.
// The build writes both files (cmake/ThirdParty.cmake); QUELT_THIRD_PARTY_DIR
// names their folder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { COMPONENTS, creditFor } from '../../ui/src/licenses.mjs';

const dir = process.env.QUELT_THIRD_PARTY_DIR;
if (!dir) throw new Error('QUELT_THIRD_PARTY_DIR must name the build\'s third-party folder (ctest sets it)');

const names = new Set(COMPONENTS.map(([name]) => name));

test('every linked library has a credit', () => {
    const linked = readFileSync(join(dir, 'linked-components.txt'), 'utf8').split('\n').filter(Boolean);
    assert.ok(linked.some((l) => l.startsWith('Qt6::')) && linked.includes('embree'), `the walk found the libraries: ${linked}`);
    const uncredited = linked.filter((l) => {
        const credit = creditFor(l);
        return credit === undefined || (credit !== null && !names.has(credit));
    });
    assert.deepEqual(uncredited, [], 'linked without a credit in ui/src/licenses.mjs');
});

test('the full licence text of every credited component ships', () => {
    const notices = readFileSync(join(dir, 'THIRD-PARTY-NOTICES.txt'), 'utf8');
    const headings = new Set([...notices.matchAll(/^={10,}\n(.+)\n={10,}$/gm)].map((m) => m[1].replace(/ \(.*\)$/, '')));
    assert.deepEqual([...names].filter((n) => !headings.has(n)), [], 'credited without a licence text');
    for (const licence of ['Apache License', 'GNU LESSER GENERAL PUBLIC LICENSE', 'Permission is hereby granted']) {
        assert.ok(notices.includes(licence), licence);
    }
});
