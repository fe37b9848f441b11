import { it } from 'node:test';
import assert from 'node:assert/strict';
import { licensesText, COMPONENTS } from './licenses.mjs';

it('opens every section with its component and licence, the three leading ones first', () => {
    const sections = licensesText().split('\n\n---\n\n');
    assert.equal(sections.length, COMPONENTS.length);
    assert.deepEqual(sections.slice(0, 3).map((s) => s.split('\n')[0]), [
        'This application uses PlayCanvas Engine, which is licensed under the MIT License.',
        'This application uses Intel Embree, which is licensed under the Apache License 2.0.',
        'This application uses meshoptimizer, which is licensed under the MIT License.'
    ]);
    assert.match(sections[0], /Copyright \(c\) 2011-\d{4} PlayCanvas Ltd\.[\s\S]*WITHOUT WARRANTY OF ANY KIND/);
    for (const s of sections) assert.match(s, /^This application uses .+, which is licensed under the .+\.\n\n.*Copyright/);
});
