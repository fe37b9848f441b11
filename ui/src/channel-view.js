// The result viewport's "Show": a baked result's colours as they are, one of
// their channels as grey, or a map the bake wrote into an attribute of its
// own. It shows what a result file holds, so live passes, whose colours are
// the back end's preview and not the file, hold it until a file shows again.
import { $, show } from './dom.js';
import { viewports } from './viewports.js';
import { setGreyView } from './geometry-view.js';

const select = () => $('show-channel');

/** Shows the chosen view over the result viewport's model. */
function apply() {
    const viewer = viewports.resultViewer;
    if (!viewer) return;
    const view = select().value;
    const shown = !select().disabled && view !== 'color' && viewer.showVertexGreys(view) > 0;
    if (!shown) viewer.showVertexGreys(null);
    setGreyView(viewer, shown);
}

/**
 * A baked result file shows in the result viewport: its maps in attributes
 * are offered beside the channels, and the chosen view is shown again (the
 * colours when the new result lacks it).
 */
export function resultShown() {
    const names = viewports.resultViewer?.vertexMapNames() ?? [];
    for (const option of select().options) {
        if (!option.value.startsWith('_')) continue;
        option.hidden = !names.includes(option.value);
        option.disabled = option.hidden;
    }
    if (select().selectedOptions[0]?.disabled) select().value = 'color';
    select().disabled = false;
    show('show-channel-group', true);
    apply();
}

/**
 * Something other than a result file is about to show (live colours, a
 * result still loading): the colours as they are, "Show" kept but held.
 */
export function holdChannelView() {
    select().disabled = true;
    apply();
}

/** A model or a simplification replaces the baked result: no "Show", and the colours next time. */
export function resetChannelView() {
    select().value = 'color';
    holdChannelView();
    show('show-channel-group', false);
}

export function initChannelView() {
    select().addEventListener('change', apply);
}
