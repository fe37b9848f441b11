// The third-party components the application ships, for the licences dialog.

export const MIT_TEXT = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`;

/** [name, licence, copyright line, extra text]; the first three lead, as the product presents them. */
export const COMPONENTS = [
    ['PlayCanvas Engine', 'MIT License', 'Copyright (c) 2011-2026 PlayCanvas Ltd.', MIT_TEXT],
    ['Intel Embree', 'Apache License 2.0', 'Copyright 2009-2018 Intel Corporation',
        'The licence text is at https://www.apache.org/licenses/LICENSE-2.0'],
    ['meshoptimizer', 'MIT License', 'Copyright (c) 2016-2022 Arseny Kapoulkine'],
    ['Qt', 'GNU Lesser General Public License v3', 'Copyright (C) The Qt Company Ltd. and other contributors',
        'The application links the Qt libraries dynamically: you may replace them with your own build of the same ' +
        'version. The Qt source code is available from https://download.qt.io/ and, for the version this build uses, ' +
        'as the Debian source packages qt6-base, qt6-webengine and qt6-webchannel.'],
    ['oneTBB', 'Apache License 2.0', 'Copyright 2005-2021 Intel Corporation'],
    ['JSON for Modern C++', 'MIT License', 'Copyright (c) 2013-2022 Niels Lohmann'],
    ['libzip', 'BSD 3-Clause License', 'Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner'],
    ['libsodium', 'ISC License', 'Copyright (c) 2013-2023 Frank Denis'],
    ['CLI11', 'BSD 3-Clause License', 'Copyright (c) 2017-2022 University of Cincinnati, developed by Henry Schreiner',
        'Used by the command-line tool.'],
    ['PlayCanvas Observer', 'MIT License', 'Copyright (c) 2011-2026 PlayCanvas Ltd.'],
    ['three.js', 'MIT License', 'Copyright \u00a9 2010-2025 three.js authors'],
    ['fflate', 'MIT License', 'Copyright (c) 2026 Arjun Barrett'],
    ['Draco', 'Apache License 2.0', 'Copyright 2017 The Draco Authors'],
    ['Basis Universal', 'Apache License 2.0', 'Copyright (C) 2019-2021 Binomial LLC'],
    ['rhino3dm', 'MIT License', 'Copyright (c) Robert McNeel & Associates']
];

/**
 * What each library the programs link (as the build names it) is credited
 * as; null marks a part of the operating system's C runtime, which needs no
 * credit. The build writes the list of linked libraries, and a test holds
 * every entry of it against these rules and the components above.
 */
export const LINKED_CREDITS = [
    [/^Qt6::/, 'Qt'],
    [/^embree$/, 'Intel Embree'],
    [/^TBB::/, 'oneTBB'],
    [/^meshoptimizer::/, 'meshoptimizer'],
    [/^draco::/, 'Draco'],
    [/^nlohmann_json::/, 'JSON for Modern C++'],
    [/^PkgConfig::LIBZIP$/, 'libzip'],
    [/^PkgConfig::SODIUM$/, 'libsodium'],
    [/^CLI11::/, 'CLI11'],
    [/^Threads::Threads$/, null]
];

/** The credited component of a linked library: a name, null for none needed, undefined when unknown. */
export function creditFor(linked) {
    const rule = LINKED_CREDITS.find(([pattern]) => pattern.test(linked));
    return rule ? rule[1] : undefined;
}

export function licensesText(components = COMPONENTS) {
    return components.map(([name, licence, copyright, extra]) =>
        [`This application uses ${name}, which is licensed under the ${licence}.`, copyright, extra].filter(Boolean).join('\n\n'))
        .join('\n\n---\n\n');
}
