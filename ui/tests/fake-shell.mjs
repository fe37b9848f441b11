// A stand-in for the desktop shell, installed in the page before its scripts
// run: it records every command and answers when the test says so.

/**
 * Runs in the page before its scripts: a shell whose commands wait for the
 * test's answer. With `holdUpdateChecks`, update checks wait too, under the
 * name "checkForUpdate"; otherwise they find no update at once. `studioUrl`
 * is the address the shell gives for the studio link ('' for none). With
 * `preferences`, the shell keeps the page's choices, starting with those;
 * without, it keeps none (as a shell without a store would).
 */
export function installFakeShell({ holdUpdateChecks = false, studioUrl = '', preferences = null } = {}) {
    const pending = [];
    const handlers = new Map();
    const fake = {
        calls: [],
        messages: [],
        /** Commands answered at once, by name. */
        auto: {},
        titles: [],
        invoke(name, args) {
            const bytes = (key, value) => (value instanceof Uint8Array ? Array.from(value) : value);
            fake.calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args, bytes)) });
            if (name === 'cancel_bake') return Promise.resolve(null);
            if (name in fake.auto) return Promise.resolve(fake.auto[name]);
            return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
        },
        answer(name, ok, value) {
            const at = pending.findIndex((p) => p.name === name);
            if (at < 0) throw new Error(`no pending ${name}`);
            const [call] = pending.splice(at, 1);
            if (ok) call.resolve(value);
            else call.reject(value);
        },
        pendingNames: () => pending.map((p) => p.name),
        listen(channel, handler) {
            handlers.set(channel, handler);
            return Promise.resolve(() => handlers.delete(channel));
        },
        emit(channel, payload) {
            handlers.get(channel)?.({ event: channel, payload });
        },
        onDragDropEvent: (handler) => fake.listen('drag-drop', handler),
        convertFileSrc: (path) => `/fixtures/${path.split('/').pop()}`,
        message(text, options = {}) {
            fake.messages.push({ text, title: options.title, ...(options.kind ? { kind: options.kind } : {}) });
            return Promise.resolve();
        },
        asks: [],
        askAnswer: false,
        ask(text, options = {}) {
            fake.asks.push({ text, ...options });
            return Promise.resolve(fake.askAnswer);
        },
        saves: [],
        saveAnswer: null,
        save(options) {
            fake.saves.push(options);
            return Promise.resolve(fake.saveAnswer);
        },
        drags: [],
        startDrag(paths, iconPath) {
            fake.drags.push({ paths, iconPath });
            return Promise.resolve();
        },
        setTitle(title) {
            fake.titles.push(title);
            return Promise.resolve();
        },
        opened: [],
        openUrl(url) {
            fake.opened.push(url);
            return Promise.resolve();
        },
        studioUrl: () => Promise.resolve(studioUrl),
        checkForUpdate() {
            if (!holdUpdateChecks) return Promise.resolve(null);
            return new Promise((resolve, reject) => pending.push({ name: 'checkForUpdate', resolve, reject }));
        },
        relaunches: 0,
        relaunch() {
            fake.relaunches++;
            return Promise.resolve();
        }
    };
    if (preferences) {
        fake.stored = { ...preferences };
        fake.preferences = () => Promise.resolve({ ...fake.stored });
        fake.setPreference = (key, value) => {
            fake.stored[key] = value;
            return Promise.resolve();
        };
    }
    window.__aoBakerShell = fake;
}

/**
 * The test's side of the stand-in shell in the page that `pageOf()` gives
 * (the page may open after the helpers are made): the commands called since
 * the last look (taken), the names still waiting, the messages sent, an
 * answer to the oldest waiting call of a name, an event from the shell.
 */
export function fakeShellOf(pageOf) {
    const run = (fn, arg) => pageOf().evaluate(fn, arg);
    return {
        calls: () => run(() => window.__aoBakerShell.calls.splice(0)),
        pending: () => run(() => window.__aoBakerShell.pendingNames()),
        messages: () => run(() => window.__aoBakerShell.messages.splice(0)),
        answer: (name, ok, value) => run(([n, o, v]) => window.__aoBakerShell.answer(n, o, v), [name, ok, value]),
        emit: (event, payload) => run(([e, p]) => window.__aoBakerShell.emit(e, p), [event, payload])
    };
}
