// File sizes of compressed output against the common public glTF packers,
// and what --compress adds to a bake.
//
//   node bench/compression_sizes.mjs CLI [models-folder=../shared/models] [runs=3]
//
// Every model is baked (welded, default settings) into a plain GLB, which
// our writer and the packers then compress at the packers' defaults, the
// bits ours uses too: the glTF packer with -c (meshopt; positions 14 bits,
// normals 8, texture coordinates 12, colours 8), the transform tool's
// `draco` and `meshopt` commands. At its defaults the glTF packer drops
// vertex colours it judges unused, the baked AO included, so it also runs
// with -kv (keep vertex attributes): only that column carries what ours
// carries. The packers come from the lock file's
// development dependencies and are used here only. Bake times are the
// fastest of `runs` runs, with and without --compress meshopt.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [cli, modelsArg, runsArg = '3'] = process.argv.slice(2);
if (!cli) {
    console.error('usage: node bench/compression_sizes.mjs CLI [models-folder] [runs=3]');
    process.exit(2);
}
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const models = resolve(modelsArg ?? join(root, '..', 'shared', 'models'));
const runs = Number(runsArg);
const bin = (name) => join(root, 'node_modules', '.bin', name);
const work = mkdtempSync(join(tmpdir(), 'quelt-compression-bench-'));

function run(command, args) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(command, args, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.stderr || r.stdout}`);
    return Number(process.hrtime.bigint() - t0) / 1e9;
}
const fastest = (fn) => Math.min(...Array.from({ length: runs }, fn));
const size = (file) => statSync(file).size;
const kb = (bytes) => (bytes / 1024).toFixed(1);

const rows = [];
for (const name of readdirSync(models).filter((n) => /\.(obj|3mf|stl|glb)$/i.test(n)).sort()) {
    const model = join(models, name);
    const stem = basename(name).replace(/\.[^.]+$/, '');
    const plain = join(work, `${stem}.glb`);
    const out = (tag) => join(work, `${stem}.${tag}.glb`);
    const bake = fastest(() => run(cli, ['bake', '--weld', '--progress=none', model, plain]));
    const bakeCompressed = fastest(() => run(cli, ['bake', '--weld', '--progress=none', '--compress', 'meshopt', model, out('baked-meshopt')]));
    run(cli, ['convert', '--compress', 'meshopt', plain, out('meshopt')]);
    run(cli, ['convert', '--compress', 'draco', plain, out('draco')]);
    run(bin('gltfpack'), ['-i', plain, '-o', out('gltfpack'), '-c']);
    run(bin('gltfpack'), ['-i', plain, '-o', out('gltfpack-kv'), '-c', '-kv']);
    run(bin('gltf-transform'), ['draco', plain, out('transform-draco')]);
    run(bin('gltf-transform'), ['meshopt', plain, out('transform-meshopt')]);
    rows.push({
        model: name,
        plain: size(plain),
        meshopt: size(out('meshopt')),
        gltfpack: size(out('gltfpack')),
        gltfpackKeep: size(out('gltfpack-kv')),
        transformMeshopt: size(out('transform-meshopt')),
        draco: size(out('draco')),
        transformDraco: size(out('transform-draco')),
        bake,
        bakeCompressed,
    });
}
rmSync(work, { recursive: true, force: true });

console.log('| model | plain KB | ours meshopt | packer -c (drops colours) | packer -c -kv | transform meshopt | ours Draco | transform Draco | bake s | bake --compress meshopt s |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const r of rows) {
    console.log(`| ${r.model} | ${kb(r.plain)} | ${kb(r.meshopt)} | ${kb(r.gltfpack)} | ${kb(r.gltfpackKeep)} | ${kb(r.transformMeshopt)} | ${kb(r.draco)} | ` +
        `${kb(r.transformDraco)} | ${r.bake.toFixed(3)} | ${r.bakeCompressed.toFixed(3)} (${(100 * (r.bakeCompressed / r.bake - 1)).toFixed(1)}%) |`);
}
const failed = rows.filter((r) => r.meshopt > r.gltfpackKeep || r.draco > r.transformDraco).map((r) => r.model);
console.log(failed.length ? `\nLarger than the packers (meshopt against -c -kv, Draco against the transform tool): ${failed.join(', ')}`
    : '\nEvery output is at most the size of the packers\' output that keeps the colours.');
