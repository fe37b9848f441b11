// The third-party components the application ships, for the licences dialog.

const MIT_TEXT = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`;

/** [name, licence, copyright line, extra text]; the first three lead, as the product presents them. */
export const COMPONENTS = [
    ['PlayCanvas Engine', 'MIT License', 'Copyright (c) 2011-2026 PlayCanvas Ltd.', MIT_TEXT],
    ['Intel Embree', 'Apache License 2.0', 'Copyright 2009-2018 Intel Corporation',
        'The licence text is at https://www.apache.org/licenses/LICENSE-2.0'],
    ['meshoptimizer', 'MIT License', 'Copyright (c) 2016-2022 Arseny Kapoulkine'],
    ['Qt', 'GNU Lesser General Public License v3', 'Copyright (C) The Qt Company Ltd. and other contributors'],
    ['oneTBB', 'Apache License 2.0', 'Copyright 2005-2021 Intel Corporation'],
    ['JSON for Modern C++', 'MIT License', 'Copyright (c) 2013-2022 Niels Lohmann'],
    ['libzip', 'BSD 3-Clause License', 'Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner'],
    ['PlayCanvas Observer', 'MIT License', 'Copyright (c) 2011-2026 PlayCanvas Ltd.'],
    ['three.js', 'MIT License', 'Copyright \u00a9 2010-2025 three.js authors'],
    ['fflate', 'MIT License', 'Copyright (c) 2026 Arjun Barrett'],
    ['Draco', 'Apache License 2.0', 'Copyright 2017 The Draco Authors'],
    ['Basis Universal', 'Apache License 2.0', 'Copyright (C) 2019-2021 Binomial LLC'],
    ['rhino3dm', 'MIT License', 'Copyright (c) Robert McNeel & Associates']
];

export function licensesText(components = COMPONENTS) {
    return components.map(([name, licence, copyright, extra]) =>
        [`This application uses ${name}, which is licensed under the ${licence}.`, copyright, extra].filter(Boolean).join('\n\n'))
        .join('\n\n---\n\n');
}
