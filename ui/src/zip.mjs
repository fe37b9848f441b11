// Expanding a dropped archive into the files a model may need.
import { unzipSync } from 'fflate';
import { extensionOf, keepZipEntry } from './formats.mjs';

/**
 * The kept entries of an archive, in directory order, as { name, bytes };
 * nested archives are expanded in place, and one that cannot be read is left
 * out. Entries compressed other than stored or deflated throw.
 */
export function expandZip(bytes) {
    const out = [];
    const entries = unzipSync(bytes, {
        filter: (entry) => !(entry.name.endsWith('/') && entry.originalSize === 0) &&
            (extensionOf(entry.name) === 'zip' ? !skipped(entry.name) : keepZipEntry(entry.name))
    });
    for (const [name, data] of Object.entries(entries)) {
        if (extensionOf(name) === 'zip') {
            try {
                out.push(...expandZip(data));
            } catch {
                // A broken inner archive should not cost the user the rest.
            }
            continue;
        }
        out.push({ name, bytes: data });
    }
    return out;
}

function skipped(name) {
    return name.startsWith('__MACOSX/') || name.split('/').some((s) => s.startsWith('.'));
}
