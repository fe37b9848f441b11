// A batch bake as a Slurm array job on a real one-machine cluster (Debian's
// slurm-wlm and munge), started here in a temporary folder and stopped at the
// end. The array's outputs must equal a one-process batch run byte for byte,
// its reports must list every input once, and a resubmission must write
// nothing. When the cluster cannot be started the test fails with the
// daemons' logs.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, hostname, tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { strToU8, zipSync } from '../e2e/deps.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const script = join(repoRoot, 'scripts/cluster/slurm-bake.sh');

const work = mkdtempSync(join(tmpdir(), 'quelt-slurm-'));
const models = join(work, 'models');
const cluster = join(work, 'cluster');
for (const d of [models, join(models, 'props'), cluster, join(cluster, 'state'), join(cluster, 'spool')]) mkdirSync(d);

// ------------------------------------------------------------ models

function grid(n, phase) {
    const positions = [];
    const triangles = [];
    for (let j = 0; j <= n; j++) {
        for (let i = 0; i <= n; i++) {
            positions.push([i / n, 0.1 * Math.sin(7 * i / n + phase) * Math.cos(5 * j / n), j / n]);
        }
    }
    for (let j = 0; j < n; j++) {
        for (let i = 0; i < n; i++) {
            const a = j * (n + 1) + i;
            triangles.push([a, a + n + 1, a + 1], [a + 1, a + n + 1, a + n + 2]);
        }
    }
    return { positions, triangles };
}

const objText = ({ positions, triangles }) =>
    positions.map((p) => `v ${p.join(' ')}`).concat(triangles.map((t) => `f ${t.map((v) => v + 1).join(' ')}`)).join('\n') + '\n';

function binaryStl({ positions, triangles }) {
    const bytes = Buffer.alloc(84 + 50 * triangles.length);
    bytes.writeUInt32LE(triangles.length, 80);
    triangles.forEach((t, k) => {
        const at = 84 + 50 * k;
        t.forEach((v, c) => positions[v].forEach((x, a) => bytes.writeFloatLE(x, at + 12 + 12 * c + 4 * a)));
    });
    return bytes;
}

function threeMf({ positions, triangles }) {
    const model = '<?xml version="1.0"?><model unit="millimeter"><resources><object id="1" type="model"><mesh><vertices>'
        + positions.map(([x, y, z]) => `<vertex x="${x}" y="${y}" z="${z}"/>`).join('')
        + '</vertices><triangles>'
        + triangles.map(([a, b, c]) => `<triangle v1="${a}" v2="${b}" v3="${c}"/>`).join('')
        + '</triangles></mesh></object></resources><build><item objectid="1"/></build></model>';
    return zipSync({ '3D/3dmodel.model': strToU8(model) });
}

// 24 models, six of each format, some in a subfolder.
for (let k = 0; k < 6; k++) {
    const folder = k % 2 ? join(models, 'props') : models;
    const mesh = (offset) => grid(6 + k + offset, k + offset);
    writeFileSync(join(folder, `grid-${k}.obj`), objText(mesh(0)));
    writeFileSync(join(folder, `grid-${k}.stl`.replace('grid', 'plate')), binaryStl(mesh(1)));
    writeFileSync(join(folder, `tile-${k}.3mf`), threeMf(mesh(2)));
    const obj = join(work, `source-${k}.obj`);
    writeFileSync(obj, objText(mesh(3)));
    execFileSync(cli, ['convert', obj, join(folder, `cap-${k}.glb`)]);
}
const bakeOptions = ['--recursive', '--rays', '16'];

const filesUnder = (root) => readdirSync(root, { recursive: true })
    .filter((f) => f.endsWith('.glb') && statSync(join(root, f)).isFile()).sort();

// ------------------------------------------------------------ the cluster

const slurmEnv = { ...process.env, SLURM_CONF: join(cluster, 'slurm.conf') };
let startedMunge = false;

function freePort() {
    return new Promise((resolvePort, reject) => {
        const server = createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolvePort(port));
        });
    });
}

function logs() {
    const names = existsSync(cluster) ? readdirSync(cluster).filter((f) => /\.(log|txt)$/.test(f)) : [];
    return names.map((f) => `--- ${f}\n${readFileSync(join(cluster, f), 'utf8').slice(-3000)}`).join('\n');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(command, args, options = {}) {
    return spawnSync(command, args, { encoding: 'utf8', env: slurmEnv, timeout: 120000, ...options });
}

function mungeWorks() {
    const token = spawnSync('munge', ['-n'], { encoding: 'utf8' });
    if (token.status !== 0) return false;
    return spawnSync('unmunge', [], { input: token.stdout, encoding: 'utf8' }).status === 0;
}

async function startCluster() {
    if (!mungeWorks()) {
        execFileSync('sh', ['-c', 'mkdir -p /run/munge && chown munge:munge /run/munge && su -s /bin/sh munge -c munged']);
        startedMunge = true;
        for (let i = 0; i < 50 && !mungeWorks(); i++) await sleep(100);
        assert.ok(mungeWorks(), 'munged did not start');
    }
    const host = hostname().split('.')[0];
    const memory = Math.floor(Number(readFileSync('/proc/meminfo', 'utf8').match(/MemAvailable:\s+(\d+)/)[1]) / 1024 / 2);
    const [ctldPort, dPort] = [await freePort(), await freePort()];
    writeFileSync(join(cluster, 'slurm.conf'), [
        'ClusterName=quelttest', `SlurmctldHost=${host}`, 'SlurmUser=root', 'SlurmdUser=root', 'AuthType=auth/munge',
        `SlurmctldPort=${ctldPort}`, `SlurmdPort=${dPort}`,
        `StateSaveLocation=${join(cluster, 'state')}`, `SlurmdSpoolDir=${join(cluster, 'spool')}`,
        `SlurmctldPidFile=${join(cluster, 'slurmctld.pid')}`, `SlurmdPidFile=${join(cluster, 'slurmd.pid')}`,
        `SlurmctldLogFile=${join(cluster, 'slurmctld.log')}`, `SlurmdLogFile=${join(cluster, 'slurmd.log')}`,
        'ProctrackType=proctrack/linuxproc', 'TaskPlugin=task/none', 'SelectType=select/cons_tres',
        'SelectTypeParameters=CR_Core', 'ReturnToService=2', 'MpiDefault=none',
        `NodeName=${host} CPUs=${cpus().length} RealMemory=${memory}`,
        `PartitionName=main Nodes=${host} Default=YES MaxTime=INFINITE State=UP`, ''
    ].join('\n'));
    const conf = join(cluster, 'slurm.conf');
    for (const [daemon, args] of [['slurmctld', ['-c', '-f', conf]], ['slurmd', ['-f', conf]]]) {
        const started = run(daemon, args);
        assert.equal(started.status, 0, `${daemon} did not start: ${started.stderr}\n${logs()}`);
    }
    for (let i = 0; i < 150; i++) {
        const state = run('sinfo', ['-h', '-o', '%T']).stdout?.trim();
        if (state === 'idle') return;
        await sleep(200);
    }
    assert.fail(`the node never became idle\n${logs()}`);
}

const alive = (pid) => {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
};

// The daemons save their state as they shut down, so the folder may only be
// removed once they are gone; one that hangs is killed after 10 s.
async function stopCluster() {
    const pids = [];
    for (const name of ['slurmd', 'slurmctld']) {
        const pidFile = join(cluster, `${name}.pid`);
        if (!existsSync(pidFile)) continue;
        const pid = Number(readFileSync(pidFile, 'utf8'));
        try {
            process.kill(pid, 'SIGTERM');
            pids.push(pid);
        } catch {
            // already gone
        }
    }
    for (let i = 0; i < 100 && pids.some(alive); i++) await sleep(100);
    for (const pid of pids.filter(alive)) {
        try {
            process.kill(pid, 'SIGKILL');
        } catch {
            // ended meanwhile
        }
    }
    if (startedMunge && existsSync('/run/munge/munged.pid')) {
        try {
            process.kill(Number(readFileSync('/run/munge/munged.pid', 'utf8')), 'SIGTERM');
        } catch {
            // already gone
        }
    }
}

function submitArray(out) {
    // --wait: sbatch returns when every task has ended, with a failure
    // status when any task failed.
    return run('sbatch', ['--wait', '--array=0-3', `--output=${join(cluster, 'task-%a.txt')}`, script, out, models, '--',
        ...bakeOptions], { env: { ...slurmEnv, QUELT_CLI: cli }, timeout: 600000 });
}

before(startCluster);
after(async () => {
    await stopCluster();
    rmSync(work, { recursive: true, force: true });
});

test('an array job bakes every model once, exactly as one process does, and a resubmission writes nothing', () => {
    const reference = join(work, 'reference');
    const single = spawnSync(cli, ['bake', models, ...bakeOptions, '--out-dir', reference, '--progress=none'], { encoding: 'utf8' });
    assert.equal(single.status, 0, single.stderr);
    assert.equal(filesUnder(reference).length, 24);

    const out = join(work, 'baked');
    const submitted = submitArray(out);
    assert.equal(submitted.status, 0, `sbatch: ${submitted.stdout}${submitted.stderr}\n${logs()}`);

    const produced = filesUnder(out);
    assert.deepEqual(produced, filesUnder(reference));
    for (const file of produced) {
        assert.ok(readFileSync(join(out, file)).equals(readFileSync(join(reference, file))), `${file} differs from the one-process run`);
    }
    const reports = [0, 1, 2, 3].map((i) => JSON.parse(readFileSync(join(out, 'reports', `report-${i}.json`), 'utf8')));
    const inputs = reports.flatMap((r) => r.files.map((f) => relative(models, f.input))).sort();
    assert.equal(inputs.length, 24);
    assert.equal(new Set(inputs).size, 24, 'an input was listed twice');
    assert.ok(reports.every((r) => r.files.every((f) => f.status === 'ok' && f.vertices > 0 && f.triangles > 0)));

    const before = new Map(produced.map((f) => [f, statSync(join(out, f), { bigint: true }).mtimeNs]));
    const again = submitArray(out);
    assert.equal(again.status, 0, `sbatch again: ${again.stderr}\n${logs()}`);
    for (const f of produced) {
        assert.equal(statSync(join(out, f), { bigint: true }).mtimeNs, before.get(f), `${f} was written again`);
    }
    const second = [0, 1, 2, 3].map((i) => JSON.parse(readFileSync(join(out, 'reports', `report-${i}.json`), 'utf8')));
    assert.ok(second.every((r) => r.files.every((f) => f.status === 'skipped')));
});
