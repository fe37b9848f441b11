// The page's two DOM helpers, shared by the modules that own elements.

/** The element with this id. */
export const $ = (id) => document.getElementById(id);

/** Shows or hides an element through the "hidden" class. */
export const show = (id, on) => $(id).classList.toggle('hidden', !on);
