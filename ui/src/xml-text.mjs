// The text of an XML file (COLLADA) from its bytes. Fetch's text() reads
// everything as UTF-8, and a file saved as UTF-16 then reaches the XML
// parser as noise.

const DECLARED = /^\s*<\?xml[^>]*?\sencoding\s*=\s*(["'])([^"']*)\1/;

/** The encoding of XML bytes: by byte order mark, by the pattern of "<?" in UTF-16, else as declared, else UTF-8. */
export function xmlEncoding(bytes) {
    const [a, b, c] = bytes;
    if (a === 0xef && b === 0xbb && c === 0xbf) return 'utf-8';
    if (a === 0xff && b === 0xfe) return 'utf-16le';
    if (a === 0xfe && b === 0xff) return 'utf-16be';
    if (a === 0x3c && b === 0x00) return 'utf-16le';
    if (a === 0x00 && b === 0x3c) return 'utf-16be';
    const head = new TextDecoder('latin1').decode(bytes.subarray(0, 256));
    const declared = DECLARED.exec(head)?.[2].toLowerCase();
    // A declared UTF-16 without its byte pattern is a mistake of the writer; the bytes are what they are.
    if (!declared || declared.startsWith('utf-16')) return 'utf-8';
    try {
        return new TextDecoder(declared).encoding;
    } catch {
        return 'utf-8';
    }
}

/**
 * The file as text, without a byte order mark, its declaration's encoding
 * left out: the text is decoded already, and a parser that believed the
 * declaration would decode it again.
 */
export function xmlText(bytes) {
    const text = new TextDecoder(xmlEncoding(bytes)).decode(bytes);
    return text.replace(/^(\s*<\?xml[^>]*?)\sencoding\s*=\s*(["'])[^"']*\2/, '$1');
}
