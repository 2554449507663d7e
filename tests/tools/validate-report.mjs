// Validates kavrel-check reports against docs/report-schema.json.
// node validate-report.mjs SCHEMA REPORT... ; exit status 1 with the errors when one fails.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'package.json'));
const Ajv = require('ajv');
const [schemaFile, ...reports] = process.argv.slice(2);
const validate = new Ajv({ allErrors: true }).compile(JSON.parse(readFileSync(schemaFile, 'utf8')));
let failed = false;
for (const report of reports) {
  if (!validate(JSON.parse(readFileSync(report, 'utf8')))) {
    failed = true;
    console.error(`${report}: ${JSON.stringify(validate.errors, null, 1)}`);
  }
}
process.exit(failed ? 1 : 0);
