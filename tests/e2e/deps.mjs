// The npm packages the end-to-end tests need, loaded with a message that says
// what to do when `npm ci` has not been run at the repository root.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

async function load(name) {
  try {
    return await import(name);
  } catch (error) {
    const modules = join(repoRoot, 'node_modules');
    const hint = existsSync(modules)
      ? `${modules} has no usable "${name}"`
      : `${modules} is missing`;
    throw new Error(`${hint}: run "npm ci" in ${repoRoot} first (${error.message})`);
  }
}

export const { zipSync, strToU8 } = await load('fflate');
const validatorModule = await load('gltf-validator');
// The package is CommonJS; its functions arrive on the default export.
export const validator = validatorModule.default ?? validatorModule;
