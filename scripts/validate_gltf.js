// node scripts/validate_gltf.js VALIDATOR_DIR FILE.glb (through scripts/validate-gltf): runs the Khronos glTF validator on one file and
// prints its issue counts and messages. Exit code 0 when it reports no errors, 1 with errors,
// 3 when the validator itself fails.
const fs = require('fs');
const path = require('path');

const [validatorDir, file] = process.argv.slice(2);
const validator = require(path.resolve(validatorDir, 'node_modules', 'gltf-validator'));
const bytes = new Uint8Array(fs.readFileSync(file));
validator
  .validateBytes(bytes, {uri: path.basename(file), maxIssues: 100})
  .then((report) => {
    const i = report.issues;
    console.log(`errors ${i.numErrors} warnings ${i.numWarnings} infos ${i.numInfos}`);
    for (const m of i.messages) console.log(`${m.severity} ${m.code} ${m.pointer || ''}: ${m.message}`);
    process.exit(i.numErrors === 0 ? 0 : 1);
  })
  .catch((e) => {
    console.error(`validator failed: ${e}`);
    process.exit(3);
  });
