// Writes the package's copyright file in Debian's machine-readable format
// from the credits the licences dialog shows, so the two cannot disagree.
// Usage: node make-copyright.mjs OUTPUT NOTICES_PATH WEBSITE_DOMAIN
import { writeFileSync } from 'node:fs';
import { COMPONENTS, MIT_TEXT } from '../../ui/src/licenses.mjs';

// The components built into the programs: the files they are built from (the
// page's npm packages, header-only libraries) and where they end up.
// Components that the programs link dynamically come from Debian's own
// packages, which carry their copyright files; this package only names them.
const EMBEDDED = new Map([
    ['PlayCanvas Engine', ['node_modules/playcanvas/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['PlayCanvas Observer', ['node_modules/@playcanvas/observer/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['three.js', ['node_modules/three/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['fflate', ['node_modules/fflate/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['Draco', ['node_modules/three/examples/jsm/libs/draco/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['Basis Universal', ['node_modules/three/examples/jsm/libs/basis/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['rhino3dm', ['node_modules/three/examples/jsm/libs/rhino3dm/*', 'the page in /usr/bin/quelt-ao-baker']],
    ['JSON for Modern C++', ['usr/include/nlohmann/*', '/usr/bin/quelt-ao-baker and /usr/bin/quelt-ao-baker-cli']],
    ['CLI11', ['usr/include/CLI/*', '/usr/bin/quelt-ao-baker-cli']]
]);

const LICENSE_IDS = new Map([
    ['MIT License', 'Expat'],
    ['Apache License 2.0', 'Apache-2.0'],
    ['BSD 3-Clause License', 'BSD-3-clause'],
    ['ISC License', 'ISC'],
    ['GNU Lesser General Public License v3', 'LGPL-3']
]);

const BSD_3_CLAUSE = `Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice,
this list of conditions and the following disclaimer.

2. Redistributions in binary form must reproduce the above copyright notice,
this list of conditions and the following disclaimer in the documentation
and/or other materials provided with the distribution.

3. Neither the name of the copyright holder nor the names of its contributors
may be used to endorse or promote products derived from this software
without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.`;

const ISC = `Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`;

const LICENSE_TEXTS = new Map([
    ['Expat', MIT_TEXT],
    ['Apache-2.0', 'On Debian systems, the complete text of the Apache License, Version 2.0\n'
        + 'can be found in "/usr/share/common-licenses/Apache-2.0".'],
    ['BSD-3-clause', BSD_3_CLAUSE],
    ['ISC', ISC],
    ['LGPL-3', 'On Debian systems, the complete text of the GNU Lesser General Public\n'
        + 'License version 3 can be found in "/usr/share/common-licenses/LGPL-3".']
]);

/** A field value over several lines: continuation lines start with a space, blank ones are " .". */
function multiline(text) {
    return text.split('\n').map((line) => (line.trim() === '' ? ' .' : ` ${line}`)).join('\n');
}

/** Strips the "Copyright" word, which the field name already says. */
const holder = (line) => line.replace(/^Copyright\s*(\(c\)|\u00a9|\(C\))?\s*/i, '');

export function copyrightFile({ notices, domain }) {
    const licenseId = (licence) => {
        const id = LICENSE_IDS.get(licence);
        if (!id) throw new Error(`no licence identifier for "${licence}"`);
        return id;
    };
    const linked = COMPONENTS.filter(([name]) => !EMBEDDED.has(name));
    const paragraphs = [[
        'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
        'Upstream-Name: Quelt AO Baker',
        `Upstream-Contact: Quelt <support@${domain}>`,
        `Source: https://${domain}/`,
        'Comment:\n' + multiline(
            `The full licence text of every third-party component is in\n${notices}.\n`
            + 'The programs also link these libraries dynamically from Debian\'s own\n'
            + 'packages, whose copyright files are installed with them:\n'
            + linked.map(([name, licence]) => `${name} (${licence})`).join(',\n') + '.')
    ].join('\n'), [
        'Files: *',
        'Copyright: 2025 Quelt',
        'License: proprietary'
    ].join('\n')];
    const used = new Set();
    for (const [name, licence, copyright] of COMPONENTS) {
        if (!EMBEDDED.has(name)) continue;
        const id = licenseId(licence);
        used.add(id);
        paragraphs.push([
            `Files: ${EMBEDDED.get(name)[0]}`,
            `Copyright: ${holder(copyright)}`,
            `License: ${id}`,
            `Comment: ${name}, built into ${EMBEDDED.get(name)[1]}`
        ].join('\n'));
    }
    paragraphs.push(['License: proprietary', multiline('All rights reserved. The software may be used under the terms of the\nlicence agreement under which it was obtained.')].join('\n'));
    for (const id of [...used].sort()) paragraphs.push(`License: ${id}\n${multiline(LICENSE_TEXTS.get(id))}`);
    return paragraphs.join('\n\n') + '\n';
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split('/').pop())) {
    const [output, notices, domain] = process.argv.slice(2);
    if (!output || !notices || !domain) {
        console.error('usage: node make-copyright.mjs OUTPUT NOTICES_PATH WEBSITE_DOMAIN');
        process.exit(2);
    }
    writeFileSync(output, copyrightFile({ notices, domain }));
}
