// Written by write_page_constants from the back end's definitions; the
// test page_constants_current fails when the two differ. To change a
// value, change its C++ definition, build, then run
//   build/app/page_constants/write_page_constants > ui/src/back-end-constants.mjs

/** File extensions the back end reads itself, lower case, in the order its messages list them. */
export const READABLE_EXTENSIONS = ['glb', 'stl', 'obj', '3mf'];

/** The lowest brightness factor of a bake when none is given. */
export const DEFAULT_AO_MIN = 0.05;

/** The angle up to which smoothed normals shade edges smoothly, when none is given. */
export const DEFAULT_SMOOTH_NORMALS_DEGREES = 30;

/** The largest error, in levels of 255, at which adaptive sampling may stop a vertex's rays. */
export const MAX_AO_ERROR = 64;
