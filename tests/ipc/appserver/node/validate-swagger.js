// Validates a Swagger 1.2 resource listing with its API declarations (swagger-tools).
//   node validate-swagger.js LISTING.json DECLARATION.json...
// Prints the errors and warnings; exits 1 when there is an error.
'use strict';
const fs = require('fs');
const swagger12 = require('swagger-tools').specs.v1_2;

const read = (f) => JSON.parse(fs.readFileSync(f, 'utf8'));
const listing = read(process.argv[2]);
const declarations = process.argv.slice(3).map(read);
swagger12.validate(listing, declarations, (err, result) => {
  if (err) {
    console.error(err.stack || String(err));
    process.exit(2);
  }
  if (!result) process.exit(0);
  const failed = (result.errors || []).length > 0 ||
    (result.apiDeclarations || []).some((d) => d && (d.errors || []).length > 0);
  // warnings (an authorization or model defined and not used) only beside errors
  const show = (kind, list, where) => (list || []).forEach((e) =>
    console.log(`${kind} ${where} ${(e.path || []).join('.')}: ${e.code} ${e.message}`));
  show('error', result.errors, 'listing');
  if (failed) show('warning', result.warnings, 'listing');
  (result.apiDeclarations || []).forEach((d, i) => {
    if (!d) return;
    show('error', d.errors, process.argv[3 + i]);
    if (failed) show('warning', d.warnings, process.argv[3 + i]);
  });
  process.exit(failed ? 1 : 0);
});
