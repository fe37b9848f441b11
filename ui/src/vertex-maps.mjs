// The maps a bake writes and where: AO alone into the colours, one of their
// channels or an attribute of its own, or AO with thickness and curvature
// packed into the colours' channels. The panel's three choices, kept
// consistent, and the bake_ao arguments they make.

/** The channels of COLOR_0 as the panel names them, in the order a pack lists them. */
export const CHANNELS = ['red', 'green', 'blue', 'alpha'];

/**
 * Where "Write to" may put AO: multiplied into the colours (the default),
 * one channel, an attribute of its own, or, beside other maps, nowhere.
 */
export const AO_TARGETS = ['color', ...CHANNELS, 'attribute', 'none'];

/** What a map beside AO may be set to: off (the default) or a channel. */
export const EXTRA_MAP_CHOICES = ['off', ...CHANNELS];

/** The choices at first start: AO multiplied into the colours, nothing beside it. */
export const DEFAULT_MAPS = Object.freeze({ target: 'color', thickness: 'off', curvature: 'off' });

const LETTERS = { red: 'r', green: 'g', blue: 'b', alpha: 'a' };
const isChannel = (value) => CHANNELS.includes(value);

/** Whether the choices make a pack: a map beside AO is on. */
export function isPacked({ thickness, curvature }) {
    return isChannel(thickness) || isChannel(curvature);
}

/**
 * The choices made whole: an unknown value is its default; two maps never
 * share a channel (AO keeps its channel first, then thickness); in a pack AO
 * has a channel or none, since the colours as a whole and an attribute are
 * not channels, and it takes the first free channel rather than vanish from
 * the bake; outside a pack AO goes somewhere.
 */
export function mapChoices({ target, thickness, curvature } = {}) {
    const maps = {
        target: AO_TARGETS.includes(target) ? target : DEFAULT_MAPS.target,
        thickness: EXTRA_MAP_CHOICES.includes(thickness) ? thickness : 'off',
        curvature: EXTRA_MAP_CHOICES.includes(curvature) ? curvature : 'off'
    };
    if (maps.thickness === maps.target) maps.thickness = 'off';
    if (maps.curvature === maps.target || maps.curvature === maps.thickness) maps.curvature = 'off';
    if (isPacked(maps)) {
        if (maps.target === 'color' || maps.target === 'attribute') {
            maps.target = CHANNELS.find((c) => c !== maps.thickness && c !== maps.curvature);
        }
    } else if (maps.target === 'none') {
        maps.target = DEFAULT_MAPS.target;
    }
    return maps;
}

/**
 * The options each choice must not offer, so that no map takes a channel
 * another holds: for AO also the colours and the attribute in a pack, and
 * "none" outside one.
 */
export function unavailableChoices(choices) {
    const maps = mapChoices(choices);
    const packed = isPacked(maps);
    const taken = (...values) => values.filter(isChannel);
    return {
        target: [...taken(maps.thickness, maps.curvature), ...(packed ? ['color', 'attribute'] : ['none'])],
        thickness: taken(maps.target, maps.curvature),
        curvature: taken(maps.target, maps.thickness)
    };
}

/**
 * The bake_ao arguments of the choices and of 16-bit output. Each is sent
 * only when it is not the default, so that a bake of the defaults is the
 * call it always was: a pack as aoPack (never with aoTarget), a single AO
 * elsewhere than the colours as aoTarget, 16 bits as aoPrecision.
 */
export function mapArgs(choices, sixteenBit = false) {
    const maps = mapChoices(choices);
    const args = {};
    if (isPacked(maps)) {
        const mapIn = (channel) => (maps.target === channel ? 'ao' : maps.thickness === channel ? 'thickness'
            : maps.curvature === channel ? 'curvature' : null);
        args.aoPack = CHANNELS.filter(mapIn).map((c) => `${LETTERS[c]}=${mapIn(c)}`).join(',');
    } else if (maps.target !== DEFAULT_MAPS.target) {
        args.aoTarget = maps.target;
    }
    if (sixteenBit === true) args.aoPrecision = 16;
    return args;
}

/** The choices as the shell keeps them, under these keys; anything else stored is the default. */
export const MAP_PREFERENCES = { target: 'aoTarget', thickness: 'thicknessChannel', curvature: 'curvatureChannel' };

/** The choices a start finds in the shell's preferences. */
export function storedMapChoices(preferences) {
    const stored = {};
    for (const [choice, key] of Object.entries(MAP_PREFERENCES)) stored[choice] = preferences?.[key];
    return mapChoices(stored);
}
