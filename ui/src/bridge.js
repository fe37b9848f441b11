// The page's way to the desktop shell (the native back end around the page).
//
//   invoke(name, args?)           Promise of a command's result; rejects with
//                                 the command's error string, unchanged.
//   listen(channel, handler)      handler({ event, payload }) for every event
//                                 on the channel ("ao-progress"); resolves to
//                                 a function that unsubscribes.
//   onDragDropEvent(handler)      the window's native file drops, as
//                                 handler({ event, payload }) with payload
//                                 { type: 'enter' | 'over' | 'drop' | 'leave',
//                                 paths?: [native path], position?: { x, y } }.
//   convertFileSrc(path)          a URL that fetch() can read the native file
//                                 from (the temporary folder and the files the
//                                 user dropped or opened; others answer 403).
//   message(text, { title, kind })                       Promise<void>
//   ask(text, { title, kind, okLabel, cancelLabel })     Promise<boolean>
//   save({ title, defaultPath, filters: [{ name, extensions }] })
//                                 Promise of the chosen path, or null.
//   startDrag(paths, iconPath)    native drag of files out of the window.
//   setTitle(title)               the window title.
//   openUrl(url)                  an https or mailto link in the user's browser.
//   checkForUpdate()              Promise of null, or of an update
//                                 { version, currentVersion, notes, date,
//                                   downloadAndInstall() }.
//   relaunch()                    restarts the application.
//
// installFetchShim() makes fetch() work for the application's own URL schemes
// (the page's assets and convertFileSrc URLs): the shell's web engine serves
// them to XMLHttpRequest but not to fetch(). The page installs it at start.
//
// Kinds are "info", "warning" or "error". A byte array in command arguments
// is a plain array of numbers 0 to 255 or a Uint8Array; the command receives
// it as the array of numbers either way.

const PAGE_SCHEME = 'quelt:';
const FILE_SCHEME = 'quelt-file:';
const FILE_ORIGIN = 'quelt-file://localhost';
const CHUNK = 4 * 1024 * 1024;
const CONNECT_TIMEOUT_MS = 5000;

// One channel per page, however many copies of this module are loaded: the
// web channel's transport has room for only one listener.
const STATE = Symbol.for('quelt.shellBridge');

function state() {
    let s = globalThis[STATE];
    if (!s) {
        s = {
            nextId: 0,
            pending: new Map(),
            listeners: new Map(),
            shell: null
        };
        globalThis[STATE] = s;
    }
    return s;
}

function connect() {
    const s = state();
    if (s.shell) return s.shell;
    s.shell = new Promise((resolve, reject) => {
        const started = Date.now();
        const attempt = () => {
            const transport = globalThis.qt && globalThis.qt.webChannelTransport;
            if (transport && typeof globalThis.QWebChannel === 'function') {
                new globalThis.QWebChannel(transport, (channel) => {
                    const shell = channel.objects.shell;
                    shell.answered.connect((id, ok, payload) => {
                        const call = s.pending.get(id);
                        if (!call) return;
                        s.pending.delete(id);
                        if (!ok) {
                            call.reject(payload);
                            return;
                        }
                        try {
                            call.resolve(JSON.parse(payload));
                        } catch (e) {
                            call.reject(String(e));
                        }
                    });
                    shell.shellEvent.connect((channelName, payload) => {
                        const handlers = s.listeners.get(channelName);
                        if (!handlers || handlers.size === 0) return;
                        let data;
                        try {
                            data = JSON.parse(payload);
                        } catch {
                            return;
                        }
                        for (const handler of [...handlers]) {
                            try {
                                handler({ event: channelName, payload: data });
                            } catch (e) {
                                console.error(e);
                            }
                        }
                    });
                    resolve(shell);
                });
            } else if (Date.now() - started > CONNECT_TIMEOUT_MS) {
                s.shell = null;
                reject(new Error('The desktop shell is not available'));
            } else {
                setTimeout(attempt, 20);
            }
        };
        attempt();
    });
    return s.shell;
}

function call(send) {
    const s = state();
    return connect().then((shell) => new Promise((resolve, reject) => {
        const id = `c${++s.nextId}`;
        s.pending.set(id, { resolve, reject });
        send(shell, id);
    }));
}

// Plain arrays of at least this many bytes travel as Base64.
const BYTES_MIN = 4096;

// The bytes of a value that is a byte array (a Uint8Array, or a long plain
// array whose every element is an integer 0 to 255), else null. Anything else
// goes as JSON, so the command itself judges it.
function asBytes(value) {
    if (value instanceof Uint8Array) return value;
    if (!Array.isArray(value) || value.length < BYTES_MIN) return null;
    const bytes = new Uint8Array(value.length);
    for (let i = 0; i < value.length; i++) {
        const v = value[i];
        if (!(Number.isInteger(v) && v >= 0 && v <= 255)) return null;
        bytes[i] = v;
    }
    return bytes;
}

function splitByteArrays(args) {
    const bytes = [];
    if (!args || typeof args !== 'object' || Array.isArray(args)) return { rest: args, bytes };
    let rest = args;
    for (const key of Object.keys(args)) {
        const b = asBytes(args[key]);
        if (!b) continue;
        if (rest === args) rest = { ...args };
        delete rest[key];
        bytes.push([key, b]);
    }
    return { rest, bytes };
}

function sendBytes(shell, id, key, bytes) {
    const block = 3 * 1024 * 1024;  // a multiple of 3: no padding inside
    if (bytes.length === 0) shell.invokeBytes(id, key, '');
    for (let at = 0; at < bytes.length; at += block) {
        const part = bytes.subarray(at, at + block);
        let binary = '';
        for (let i = 0; i < part.length; i += 0x8000) {
            binary += String.fromCharCode.apply(null, part.subarray(i, i + 0x8000));
        }
        shell.invokeBytes(id, key, btoa(binary));
    }
}

export function invoke(name, args) {
    const { rest, bytes } = splitByteArrays(args);
    const text = JSON.stringify(rest === undefined ? {} : rest);
    return call((shell, id) => {
        for (const [key, b] of bytes) sendBytes(shell, id, key, b);
        if (text.length <= CHUNK) {
            shell.invoke(id, name, text);
            return;
        }
        for (let at = 0; at < text.length; at += CHUNK) shell.invokeChunk(id, text.slice(at, at + CHUNK));
        shell.invokeChunked(id, name);
    });
}

function request(service, args) {
    const text = JSON.stringify(args === undefined ? {} : args);
    return call((shell, id) => shell.request(id, service, text));
}

export async function listen(channel, handler) {
    await connect();
    const s = state();
    if (!s.listeners.has(channel)) s.listeners.set(channel, new Set());
    // Wrapped, so the same handler may be registered twice and removed once.
    const entry = (event) => handler(event);
    s.listeners.get(channel).add(entry);
    return () => s.listeners.get(channel).delete(entry);
}

export function onDragDropEvent(handler) {
    return listen('drag-drop', handler);
}

export function convertFileSrc(path) {
    const encoded = String(path).split('/').map(encodeURIComponent).join('/');
    return FILE_ORIGIN + (encoded.startsWith('/') ? '' : '/') + encoded;
}

export function message(text, options = {}) {
    const o = typeof options === 'string' ? { title: options } : options;
    return request('message', { text: String(text), title: o.title, kind: o.kind }).then(() => undefined);
}

export function ask(text, options = {}) {
    const o = typeof options === 'string' ? { title: options } : options;
    return request('ask', {
        text: String(text), title: o.title, kind: o.kind, okLabel: o.okLabel, cancelLabel: o.cancelLabel
    });
}

export function save(options = {}) {
    return request('save', { title: options.title, defaultPath: options.defaultPath, filters: options.filters || [] });
}

export function startDrag(paths, iconPath) {
    return request('startDrag', { items: [].concat(paths), icon: iconPath }).then(() => undefined);
}

export function setTitle(title) {
    return request('setTitle', { title: String(title) }).then(() => undefined);
}

export function openUrl(url) {
    return request('openUrl', { url: String(url) }).then(() => undefined);
}

export async function checkForUpdate() {
    const release = await request('checkUpdate', {});
    if (!release) return null;
    return {
        ...release,
        downloadAndInstall: () => request('downloadAndInstall', {}).then(() => undefined)
    };
}

/** The address behind the studio link, or '' when this build has none. */
export function studioUrl() {
    return request('studioUrl', {});
}

/**
 * The page's remembered choices: yes-or-no ones ({ smoothNormals, ground,
 * live, compressExport, compressDraco, placeNodes, seamless, areaSamples,
 * classicModel, sixteenBit }), the max error, a number, and the maps'
 * places ({ aoTarget, thicknessChannel, curvatureChannel }), names.
 */
export function preferences() {
    return request('preferences', {});
}

export function setPreference(key, value) {
    const kept = typeof value === 'number' || typeof value === 'string' ? value : Boolean(value);
    return request('setPreference', { key: String(key), value: kept }).then(() => undefined);
}

export function relaunch() {
    return request('relaunch', {}).then(() => undefined);
}

// ---- fetch() for the application's schemes ----

function parseHeaders(text) {
    const headers = new Headers();
    for (const line of text.trim().split(/[\r\n]+/)) {
        const at = line.indexOf(':');
        if (at > 0) {
            try {
                headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
            } catch {
                // A header the Headers class refuses is of no use to the page.
            }
        }
    }
    return headers;
}

function abortError() {
    return new DOMException('The operation was aborted.', 'AbortError');
}

// A request the engine could not serve: the shell says why, as the status an
// HTTP server would have sent.
async function failedResponse(url) {
    let status = 404;
    if (url.startsWith(FILE_SCHEME)) {
        try {
            status = await request('fileStatus', { url });
        } catch {
            throw new TypeError('Failed to fetch');
        }
    }
    return bodilessResponse(url, status);
}

function bodilessResponse(url, status) {
    const statusText = status === 200 ? 'OK' : status === 403 ? 'Forbidden' : 'Not Found';
    const response = new Response(null, { status, statusText });
    Object.defineProperty(response, 'url', { value: url });
    return response;
}

// A HEAD request for a local file: the shell answers its status, and the
// file itself (which may be hundreds of MB) does not cross into the page.
async function localFileHead(url) {
    try {
        return bodilessResponse(url, await request('fileStatus', { url }));
    } catch {
        throw new TypeError('Failed to fetch');
    }
}

function xhrFetch(url, input, init) {
    const req = typeof Request !== 'undefined' && input instanceof Request ? input : null;
    const method = (init.method || (req && req.method) || 'GET').toUpperCase();
    const headers = new Headers(init.headers || (req && req.headers) || undefined);
    const signal = init.signal || (req && req.signal);
    if (method === 'HEAD' && url.startsWith(FILE_SCHEME)) return localFileHead(url);
    return new Promise((resolve, reject) => {
        if (signal && signal.aborted) {
            reject(abortError());
            return;
        }
        const xhr = new XMLHttpRequest();
        xhr.open(method, url, true);
        xhr.responseType = 'arraybuffer';
        headers.forEach((value, key) => xhr.setRequestHeader(key, value));
        xhr.onload = () => {
            const status = xhr.status || 200;
            const body = method === 'HEAD' || [204, 205, 304].includes(status) ? null : xhr.response;
            const response = new Response(body, {
                status, statusText: xhr.statusText || 'OK', headers: parseHeaders(xhr.getAllResponseHeaders())
            });
            Object.defineProperty(response, 'url', { value: url });
            resolve(response);
        };
        xhr.onerror = () => failedResponse(url).then(resolve, reject);
        xhr.onabort = () => reject(abortError());
        if (signal) signal.addEventListener('abort', () => xhr.abort(), { once: true });
        xhr.send();
    });
}

const SHIM = Symbol.for('quelt.fetchShim');

/** Routes fetch() of the application's schemes through XMLHttpRequest; once per page. */
export function installFetchShim() {
    const g = globalThis;
    if (typeof g.fetch !== 'function' || g.fetch[SHIM] || typeof XMLHttpRequest === 'undefined') return;
    const nativeFetch = g.fetch.bind(g);
    const shim = function fetch(input, init) {
        let url;
        try {
            const raw = typeof input === 'string' || input instanceof URL ? String(input) : input.url;
            const base = g.document ? g.document.baseURI : g.location && g.location.href;
            url = new URL(raw, base);
        } catch {
            return nativeFetch(input, init);
        }
        if (url.protocol !== PAGE_SCHEME && url.protocol !== FILE_SCHEME) return nativeFetch(input, init);
        return xhrFetch(url.href, input, init || {});
    };
    shim[SHIM] = true;
    g.fetch = shim;
}

