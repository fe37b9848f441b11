const VISIBLE_MS = 3000;
const FADE_MS = 300;
let current = null;

/** Transient notification; a new one replaces any that is showing. */
export function showToast(text, kind = 'info') {
    current?.remove();
    const toast = document.createElement('div');
    toast.className = kind === 'info' ? 'viewer-toast' : `viewer-toast toast-${kind}`;
    toast.textContent = text;
    document.body.appendChild(toast);
    current = toast;
    requestAnimationFrame(() => toast.classList.add('visible'));
    setTimeout(() => {
        toast.classList.remove('visible');
        setTimeout(() => {
            toast.remove();
            if (current === toast) current = null;
        }, FADE_MS);
    }, VISIBLE_MS);
    return toast;
}
