// The board's grammar engine against the reference tokenizer (vscode-textmate on vscode-oniguruma, both
// pinned in board/grammars/package-lock.json): both tokenize a corpus of real files in a dozen languages
// with the same grammars, and every byte's colour under the board's table of sixteen scope prefixes must
// agree for at least 99% of the bytes of every language. Where they differ the test names the file, the
// line and both sides' scopes.
//
//     node corpus.mjs DUMP_PROGRAM GRAMMARS_DIR            (the test)
//     node corpus.mjs --time PASSES GRAMMARS_DIR [JOBS]     (times the reference alone, for the benchmark)
//     node corpus.mjs --list                                (the corpus: language, scope name, file)
//
// --list prints one line a file, its three fields separated by tabs. --time tokenizes the corpus, or the
// files JOBS lists in the same form, and prints the seconds of one pass in all and for each language.
//
// The corpus is made of files that are on every machine that builds the board: the repository's own,
// the pinned npm trees' and the C library's headers and Python's standard library that the compilers
// and tools bring.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import test from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const modules = path.join(root, 'board/grammars/node_modules');
const require = createRequire(path.join(modules, 'x.js'));
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

export const MAX_LINE = 16 * 1024;

// The table's rows, in order, and the colour each stands for.
const ROWS = [
  ['comment', 'comment'], ['string', 'string'], ['constant.character.escape', 'constant'],
  ['constant', 'constant'], ['entity.name.function', 'function'], ['support.function', 'function'],
  ['variable.function', 'function'], ['entity.name.tag', 'tag'],
  ['entity.other.attribute-name', 'constant'], ['entity.name', 'type'], ['support.type', 'type'],
  ['support.class', 'type'], ['storage.type', 'keyword'], ['storage', 'keyword'],
  ['keyword.operator', 'muted'], ['keyword', 'keyword'],
];
function rowOf(scope) {
  for (let i = 0; i < ROWS.length; i++) {
    const p = ROWS[i][0];
    if (scope.startsWith(p) && (scope.length === p.length || scope[p.length] === '.')) return i;
  }
  return -1;
}
function colourOf(scopes) {
  for (let i = scopes.length - 1; i >= 0; i--) {
    const row = rowOf(scopes[i]);
    if (row >= 0) return ROWS[row][1];
  }
  return null;
}

function listFiles(dir, test, limit) {
  const out = [];
  const walk = (d) => {
    let entries;
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const e of entries) {
      if (out.length >= limit) return;
      const p = path.join(d, e.name);
      if (e.isDirectory()) { if (e.name !== '.git' && !e.name.startsWith('build')) walk(p); }
      else if (e.isFile() && test(e.name, p)) out.push(p);
    }
  };
  walk(dir);
  return out;
}
const ext = (...exts) => (name) => exts.some((x) => name.endsWith(x));
function existing(...paths) { return paths.filter((p) => fs.existsSync(p)); }
function pythonLib() {
  for (const v of ['3.13', '3.12', '3.11', '3.10', '3.9']) {
    const d = `/usr/lib/python${v}`;
    if (fs.existsSync(d)) return d;
  }
  return null;
}

// Language, grammar scope, files.
export function corpus() {
  const nm = path.join(root, 'node/node_modules');
  const fonts = path.join(root, 'board/fonts/node_modules');
  const py = pythonLib();
  return [
    ['C', 'source.c', existing(...['stdio', 'stdlib', 'string', 'pthread', 'signal', 'unistd', 'fcntl', 'regex']
      .map((n) => `/usr/include/${n}.h`))],
    ['C++', 'source.cpp', [...listFiles(path.join(root, 'src/engine'), ext('.cpp', '.hpp'), 8),
      ...listFiles(path.join(root, 'board/src/ui'), ext('.cpp', '.hpp'), 8)]],
    ['CMake', 'source.cmake', existing(path.join(root, 'CMakeLists.txt'), path.join(root, 'board/CMakeLists.txt'),
      path.join(root, 'board/fonts/fonts.cmake'), path.join(root, 'board/grammars/grammars.cmake'))],
    ['Shell', 'source.shell', listFiles(path.join(root, 'scripts'), ext('.sh'), 10)],
    ['Python', 'source.python', [...listFiles(path.join(root, 'board'), (n, p) => n.endsWith('.py') && !p.includes('node_modules'), 5),
      ...(py ? existing(...['textwrap.py', 'json/decoder.py', 'json/encoder.py', 'shlex.py', 'fnmatch.py', 'heapq.py']
        .map((n) => path.join(py, n))) : [])]],
    ['JavaScript', 'source.js', [...listFiles(path.join(root, 'tests/node'), ext('.mjs', '.js'), 6),
      ...listFiles(path.join(nm, '@modelcontextprotocol/sdk/dist/esm/server'), ext('.js'), 6)]],
    ['TypeScript', 'source.ts', listFiles(path.join(nm, '@modelcontextprotocol/sdk/dist/esm/shared'), ext('.d.ts'), 10)],
    ['JSON', 'source.json', existing(path.join(root, 'node/package.json'), path.join(root, 'board/grammars/package-lock.json'),
      path.join(root, 'node/package-lock.json'))],
    ['Markdown', 'text.html.markdown', existing(path.join(root, 'README.md'), path.join(modules, 'vscode-textmate/README.md'),
      path.join(modules, 'vscode-oniguruma/README.md'), path.join(modules, 'tm-grammars/README.md'))],
    ['CSS', 'source.css', listFiles(fonts, ext('.css'), 8)],
    ['SCSS', 'source.css.scss', listFiles(fonts, ext('.scss'), 8)],
    ['INI', 'source.ini', listFiles(nm, (n) => n === '.editorconfig', 4)],
  ];
}

async function reference(grammarsDir) {
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma/release/onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const byScope = new Map();
  for (const f of fs.readdirSync(grammarsDir)) {
    if (!f.endsWith('.json')) continue;
    const text = fs.readFileSync(path.join(grammarsDir, f), 'utf8');
    byScope.set(JSON.parse(text).scopeName, { text, file: f });
  }
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scope) => {
      const g = byScope.get(scope);
      return g ? vsctm.parseRawGrammar(g.text, g.file) : null;
    },
  });
  return (scope) => registry.loadGrammar(scope);
}

// The file's lines as the board cuts them: at "\n", a "\r" before it dropped.
function linesOf(text) {
  const lines = text.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
}

// For each UTF-16 index of the line, the byte offset where its character starts.
function byteOffsets(line) {
  const out = new Array(line.length + 1);
  let bytes = 0;
  for (let i = 0; i < line.length; i++) {
    out[i] = bytes;
    const c = line.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < line.length) { out[i + 1] = bytes; bytes += 4; i++; }
    else bytes += 3;
  }
  out[line.length] = bytes;
  return out;
}

function referenceLines(grammar, lines) {
  let state = vsctm.INITIAL;
  const out = [];
  for (const line of lines) {
    const r = grammar.tokenizeLine(line, state);
    state = r.ruleStack;
    const offs = byteOffsets(line);
    out.push(r.tokens.map((t) => [offs[t.startIndex], offs[Math.min(t.endIndex, line.length)], t.scopes]));
  }
  return out;
}

// The board's tokens of each file, from one run of the dump program per language.
function ourFiles(dump, scope, files) {
  const text = execFileSync(dump, [scope], { input: files.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 30 });
  const out = [];
  let lines = [];
  for (const l of text.split('\n')) {
    if (l.length) lines.push(JSON.parse(l));
    else if (out.length < files.length) { out.push(lines); lines = []; }
  }
  return out;
}

function colourPerByte(tokens, length, ours) {
  const out = new Array(length).fill(null);
  const scopes = new Array(length).fill('');
  for (const t of tokens) {
    const [start, end] = t;
    const colour = ours ? (t[2] >= 0 ? ROWS[t[2]][1] : null) : colourOf(t[2]);
    const names = ours ? t[3] : t[2].join(' ');
    for (let b = start; b < Math.min(end, length); b++) { out[b] = colour; scopes[b] = names; }
  }
  return { colours: out, scopes };
}

if (process.argv[2] === '--list') {
  for (const [language, scope, files] of corpus()) for (const f of files) console.log(`${language}\t${scope}\t${f}`);
} else if (process.argv[2] === '--time') {
  const passes = Number(process.argv[3]);
  const load = await reference(process.argv[4]);
  const listed = process.argv[5]
    ? fs.readFileSync(process.argv[5], 'utf8').split('\n').filter((l) => l.length).map((l) => l.split('\t'))
    : corpus().flatMap(([language, scope, files]) => files.map((f) => [language, scope, f]));
  const jobs = [];
  for (const [language, scope, f] of listed) {
    const grammar = await load(scope);
    if (!grammar) throw new Error(`the reference has no grammar ${scope}`);
    jobs.push([language, grammar, linesOf(fs.readFileSync(f, 'utf8')).map((l) => l.slice(0, MAX_LINE))]);
  }
  for (const [, g, lines] of jobs) referenceLines(g, lines);  // warm: the expressions compiled
  const byLanguage = {};
  let seconds = 0;
  for (let i = 0; i < passes; i++) {
    for (const [language, g, lines] of jobs) {
      const start = process.hrtime.bigint();
      referenceLines(g, lines);
      const took = Number(process.hrtime.bigint() - start) / 1e9;
      byLanguage[language] = (byLanguage[language] ?? 0) + took / passes;
      seconds += took / passes;
    }
  }
  console.log(JSON.stringify({ seconds_per_pass: seconds, by_language: byLanguage, files: jobs.length }));
} else {
  const [dump, grammarsDir] = process.argv.slice(2);
  const load = await reference(grammarsDir);
  test('a line that only opens is dumped in proportion to its length', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dump-'));
    try {
      const file = path.join(dir, 'deep.json');
      fs.writeFileSync(file, '['.repeat(MAX_LINE) + '\n');
      const text = execFileSync(dump, ['source.json', file], { encoding: 'utf8', maxBuffer: 1 << 30 });
      const tokens = JSON.parse(text.split('\n')[0]);
      assert.equal(tokens.length, MAX_LINE);
      // Each token names at most its innermost 64 scopes, the deeper ones after an ellipsis.
      assert.ok(tokens[10][3].startsWith('source.json '), tokens[10][3]);
      const deepest = tokens[MAX_LINE - 1][3].split(' ');
      assert.equal(deepest.length, 65);
      assert.equal(deepest[0], '…');
      assert.ok(text.length < MAX_LINE * 64 * 40, `${text.length} bytes`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  for (const [language, scope, files] of corpus()) {
    test(`${language} is coloured as the reference colours it`, async () => {
      assert.ok(files.length > 0, `no ${language} files found for the corpus`);
      const grammar = await load(scope);
      assert.ok(grammar, `the reference has no grammar ${scope}`);
      let same = 0, total = 0, coloured = 0;
      const differences = [];
      const all = ourFiles(dump, scope, files);
      for (const [n, file] of files.entries()) {
        const text = fs.readFileSync(file, 'utf8');
        const lines = linesOf(text);
        const theirs = referenceLines(grammar, lines);
        const ours = all[n];
        assert.equal(ours.length, lines.length, `${file}: the board gave ${ours.length} lines for ${lines.length}`);
        for (let i = 0; i < lines.length; i++) {
          const length = Math.min(Buffer.byteLength(lines[i]), MAX_LINE);
          if (Buffer.byteLength(lines[i]) > MAX_LINE) continue;  // the board colours only the first part
          const a = colourPerByte(ours[i], length, true);
          const b = colourPerByte(theirs[i], length, false);
          let differs = -1;
          for (let k = 0; k < length; k++) {
            total++;
            if (b.colours[k] !== null) coloured++;
            if (a.colours[k] === b.colours[k]) same++;
            else if (differs < 0) differs = k;
          }
          if (differs >= 0 && differences.length < 20)
            differences.push(`${path.relative(root, file)}:${i + 1} byte ${differs}: ours ${a.colours[differs]} (${a.scopes[differs]}), ` +
              `reference ${b.colours[differs]} (${b.scopes[differs]})`);
        }
      }
      const share = total ? same / total : 1;
      const report = `${language}: ${(share * 100).toFixed(3)}% of ${total} bytes coloured alike ` +
        `(${coloured} of them coloured, in ${files.length} files)`;
      assert.ok(coloured > total / 20, `${language}: hardly anything coloured, the comparison shows nothing`);
      console.log(report);
      if (differences.length) console.log(differences.map((d) => '  ' + d).join('\n'));
      assert.ok(share >= 0.99, report + '\n' + differences.join('\n'));
    });
  }
}
