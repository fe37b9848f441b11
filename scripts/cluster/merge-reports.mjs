// Merges the reports of the tasks of one batch run into one:
//   node scripts/cluster/merge-reports.mjs OUT_DIR/reports/report-*.json > report.json
// Files are listed once each, in input order; totals are summed.
import { readFileSync } from 'node:fs';

const reports = process.argv.slice(2).map((path) => JSON.parse(readFileSync(path, 'utf8')));
const files = reports.flatMap((r) => r.files).sort((a, b) => (a.input < b.input ? -1 : a.input > b.input ? 1 : 0));
const totals = {};
for (const r of reports) {
    for (const [key, value] of Object.entries(r.totals)) {
        // Tasks run side by side: the run took as long as its longest task.
        // Every task walks the same folders, so each saw every unsupported file.
        const once = key === 'seconds' || key === 'unsupported';
        totals[key] = once ? Math.max(totals[key] ?? 0, value) : (totals[key] ?? 0) + value;
    }
}
process.stdout.write(JSON.stringify({ files, totals }, null, 2) + '\n');
