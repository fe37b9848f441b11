const SPEEDS = [0.25, 0.5, 1, 1.5, 2];

const el = (tag, props = {}, children = []) => {
    const e = document.createElement(tag);
    Object.assign(e, props);
    for (const c of children) e.appendChild(c);
    return e;
};

export const formatSeconds = (s) => `${(Number.isFinite(s) ? s : 0).toFixed(1)}s`;

/**
 * Playback bar for models with animations: play/pause (also the space bar
 * while the bar is shown), stop, the animated object and track, a scrubber,
 * the time and the speed.
 */
export class AnimationAddon {
    name = 'animation';
    visible = false;
    _targets = [];
    _scrubbing = false;

    init(viewer) {
        this.viewer = viewer;
        this.playButton = el('button', { className: 'anim-play', type: 'button', title: 'Play / pause' });
        this.stopButton = el('button', { className: 'anim-stop', type: 'button', title: 'Stop', textContent: '■' });
        this.objectSelect = el('select', { className: 'anim-object', title: 'Animated object' });
        this.trackSelect = el('select', { className: 'anim-track', title: 'Animation' });
        this.scrubber = el('input', { className: 'anim-scrubber', type: 'range', min: '0', max: '1', step: '0.001', value: '0' });
        this.timeText = el('span', { className: 'anim-time', textContent: '0.0s / 0.0s' });
        this.speedSelect = el('select', { className: 'anim-speed', title: 'Speed' },
            SPEEDS.map((s) => el('option', { value: String(s), textContent: `${s}x`, selected: s === 1 })));
        this.bar = el('div', { className: 'anim-bar hidden' }, [
            this.playButton, this.stopButton, this.objectSelect, this.trackSelect, this.scrubber, this.timeText, this.speedSelect
        ]);
        viewer.wrapper.appendChild(this.bar);

        this.playButton.addEventListener('click', () => this.togglePlay());
        this.stopButton.addEventListener('click', () => this.stop());
        this.objectSelect.addEventListener('change', () => this._fillTracks());
        this.trackSelect.addEventListener('change', () => {
            const anim = this._anim();
            if (anim) {
                anim.baseLayer.play(this.trackSelect.value);
                anim.playing = true;
            }
            this._refresh();
        });
        this.scrubber.addEventListener('input', () => {
            const layer = this._anim()?.baseLayer;
            if (layer) layer.activeStateCurrentTime = Number(this.scrubber.value) * layer.activeStateDuration;
            this.viewer.renderNextFrame();
            this._refresh();
        });
        this.speedSelect.addEventListener('change', () => {
            for (const t of this._targets) t.anim.speed = Number(this.speedSelect.value);
        });
        this._setVisible(false);
    }

    _anim() {
        return this._targets[Number(this.objectSelect.value) || 0]?.anim ?? null;
    }

    _setVisible(on) {
        this.visible = on;
        this.bar.classList.toggle('hidden', !on);
    }

    onSceneReset() {
        this._targets = [];
        this._setVisible(false);
    }

    onSceneLoaded() {
        this._targets = [];
        for (const root of this.viewer.entities) {
            for (const anim of root.findComponents('anim')) {
                const names = anim.entity.animationNames ?? [];
                if (names.length) this._targets.push({ anim, names, label: anim.entity.name });
            }
        }
        this.objectSelect.replaceChildren(...this._targets.map((t, i) => el('option', { value: String(i), textContent: t.label })));
        this.objectSelect.classList.toggle('hidden', this._targets.length < 2);
        const speed = Number(this.speedSelect.value);
        for (const t of this._targets) t.anim.speed = speed;
        this._fillTracks();
        this._setVisible(this._targets.length > 0);
    }

    _fillTracks() {
        const target = this._targets[Number(this.objectSelect.value) || 0];
        const names = target?.names ?? [];
        this.trackSelect.replaceChildren(...names.map((n) => el('option', { value: n, textContent: n })));
        const active = target?.anim.baseLayer.activeState;
        if (active && names.includes(active)) this.trackSelect.value = active;
        this._refresh();
    }

    togglePlay() {
        const anim = this._anim();
        if (!anim) return;
        anim.playing = !anim.playing;
        this.viewer.renderNextFrame();
        this._refresh();
    }

    stop() {
        const anim = this._anim();
        if (!anim) return;
        anim.playing = false;
        anim.baseLayer.activeStateCurrentTime = 0;
        this.viewer.renderNextFrame();
        this._refresh();
    }

    onKeyDown(event) {
        if (!this.visible || event.code !== 'Space') return false;
        event.preventDefault?.();
        this.togglePlay();
        return true;
    }

    update() {
        if (!this.visible) return false;
        this._refresh();
        return false;
    }

    _refresh() {
        const anim = this._anim();
        const layer = anim?.baseLayer;
        const duration = layer?.activeStateDuration ?? 0;
        const time = layer?.activeStateCurrentTime ?? 0;
        const t = duration > 0 ? (time % duration) : 0;
        this.playButton.textContent = anim?.playing ? '❚❚' : '▶';
        if (document.activeElement !== this.scrubber) this.scrubber.value = String(duration > 0 ? t / duration : 0);
        this.timeText.textContent = `${formatSeconds(t)} / ${formatSeconds(duration)}`;
    }
}
