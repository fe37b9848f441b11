import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { xmlEncoding, xmlText } from './xml-text.mjs';

const DOCUMENT = '<COLLADA version="1.4.1"><asset><contributor><author>Zoë</author></contributor></asset></COLLADA>\n';

function utf16(text, bigEndian) {
    const out = new Uint8Array(text.length * 2);
    const view = new DataView(out.buffer);
    for (let i = 0; i < text.length; i++) view.setUint16(2 * i, text.charCodeAt(i), !bigEndian);
    return out;
}
const utf8 = (text) => new TextEncoder().encode(text);
const latin1 = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe('XML text by its encoding', () => {
    const declaration = (encoding) => `<?xml version="1.0" encoding="${encoding}"?>\n`;
    const cases = [
        ['UTF-8 without a mark', utf8(declaration('utf-8') + DOCUMENT), 'utf-8'],
        ['UTF-8 with a mark', utf8('\ufeff' + declaration('utf-8') + DOCUMENT), 'utf-8'],
        ['UTF-16 little-endian with a mark', utf16('\ufeff' + declaration('UTF-16') + DOCUMENT, false), 'utf-16le'],
        ['UTF-16 big-endian with a mark', utf16('\ufeff' + declaration('UTF-16') + DOCUMENT, true), 'utf-16be'],
        ['UTF-16 little-endian without a mark', utf16(declaration('UTF-16') + DOCUMENT, false), 'utf-16le'],
        ['UTF-16 big-endian without a mark', utf16(declaration('UTF-16') + DOCUMENT, true), 'utf-16be'],
        ['ISO-8859-1 as declared', latin1(declaration('ISO-8859-1') + DOCUMENT), 'windows-1252'],
        ['UTF-16 declared over bytes that are not', utf8(declaration('UTF-16') + DOCUMENT), 'utf-8'],
        ['an encoding nobody knows', utf8(declaration('x-unknown') + DOCUMENT), 'utf-8'],
        ['no declaration', utf8(DOCUMENT), 'utf-8']
    ];
    for (const [name, bytes, encoding] of cases) {
        it(`reads ${name}`, () => {
            assert.equal(xmlEncoding(bytes), encoding);
            const text = xmlText(bytes);
            assert.ok(text.endsWith(DOCUMENT), text.slice(0, 80));
            // The parser must not decode the text a second time by the declaration, nor see a mark.
            assert.doesNotMatch(text, /encoding|^\ufeff/);
        });
    }

    it('keeps the rest of the declaration', () => {
        assert.equal(xmlText(utf8('<?xml version="1.0" encoding=\'UTF-8\' standalone="yes"?><a/>')), '<?xml version="1.0" standalone="yes"?><a/>');
    });
});
