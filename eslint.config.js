// The page's JavaScript and the tests' scripts, by ESLint's recommended
// rules (./run format check runs it; the packages sit in build-web/eslint).
const path = require('path');
const from = (name) => require(path.join(__dirname, 'build-web/eslint/node_modules', name));
const js = from('@eslint/js');
const globals = from('globals');

module.exports = [
  js.configs.recommended,
  // Lines of at most 120 characters, as the C++ keeps them; a text is kept
  // whole on its line, as clang-format keeps a string literal.
  { rules: { 'max-len': ['error', { code: 120, ignoreStrings: true, ignoreTemplateLiterals: true, ignoreUrls: true }] } },
  {
    files: ['src/web/site/app.js'],
    // SettingToolCore: the module's factory, from settingtool-core.js, which
    // index.html loads before app.js.
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, SettingToolCore: 'readonly' } },
    // A catch that drops its error names it all the same: a matter of style
    // (the binding could be left out), not a fault.
    rules: { 'no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
  {
    files: ['src/web/site/sw.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.serviceworker } },
  },
  {
    files: ['eslint.config.js'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
  {
    files: ['tests/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
];
