// Writes the Unicode 13.0 tables of core::unicode and the plain range lists
// the tests check them against.
//
//   cd tools/unicode && npm ci && node generate.mjs
//
// Outputs (paths relative to the repository root):
//   library/core/src/unicode/unicode_data.hpp   declarations with exact sizes
//   library/core/src/unicode/unicode_data.cpp   the compressed tables
//   tests/core/unicode/unicode_ranges_fixture.cpp  uncompressed range lists
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const PKG = '@unicode/unicode-13.0.0';
const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const REGEN = 'cd tools/unicode && npm ci && node generate.mjs';
const MAX = 0x110000;

const load = async (path) => (await import(`${PKG}/${path}`)).default;

// ------------------------------------------------------------ sets

// Sorted, merged half-open ranges [begin, end) of a set given by a predicate
// over every code point.
function rangesOf(has) {
  const out = [];
  let start = -1;
  for (let c = 0; c <= MAX; ++c) {
    const inside = c < MAX && has(c);
    if (inside && start < 0) start = c;
    if (!inside && start >= 0) {
      out.push([start, c]);
      start = -1;
    }
  }
  return out;
}

function memberTest(ranges) {
  const bits = new Uint8Array(MAX);
  for (const [b, e] of ranges) bits.fill(1, b, e);
  return (c) => bits[c] === 1;
}

async function binaryProperty(name) {
  const rs = await load(`Binary_Property/${name}/ranges.mjs`);
  return rangesOf(memberTest(rs.map((r) => [r.begin, r.end])));
}

// ------------------------------------------------------------ skip search

// One byte per alternating run (outside, inside, outside, ...).  A run that
// does not fit a byte ends a header: the header records where its runs start
// in OFFSETS and the absolute code point after the long run, and the long run
// keeps a placeholder byte so that the parity of the indexes stays right.
function skipSearch(ranges) {
  const deltas = [];
  let pos = 0;
  for (const [b, e] of ranges) {
    deltas.push(b - pos, e - b);
    pos = e;
  }
  deltas.push(MAX); // cannot fit a byte, so it closes the last header
  const offsets = [];
  const headers = [];
  let sum = 0;
  let start = 0;
  for (const d of deltas) {
    sum += d;
    if (d < 256) {
      offsets.push(d);
    } else {
      if (start >= 2048 || sum >= 1 << 21) throw new Error('header overflow');
      headers.push(((start << 21) | sum) >>> 0);
      offsets.push(0);
      start = offsets.length;
    }
  }
  return { headers, offsets };
}

// ------------------------------------------------------------ bitset

const M64 = (1n << 64n) - 1n;
const rotl = (w, r) => ((w << BigInt(r)) | (w >> BigInt(64 - r))) & M64;
const inv = (w) => ~w & M64;

// How `from` is derived from `to`: the transform byte of the lookup (bit 6
// invert, bit 7 shift right instead of rotate left, low six bits the amount),
// or null.
function derivation(to, from) {
  for (let r = 1; r < 64; ++r) if (rotl(to, r) === from) return r;
  if (inv(to) === from) return 1 << 6;
  for (let r = 1; r < 64; ++r) if (rotl(inv(to), r) === from) return (1 << 6) | r;
  for (let s = 1; s < 64; ++s) if (to >> BigInt(s) === from) return (1 << 7) | s;
  return null;
}

// Chooses canonical words greedily: the word that the most other words
// derive from becomes canonical (zero first, so that empty words need no
// transform), and those words become mapped entries.
function canonicalize(unique) {
  const derived = new Map(); // to -> [[from, transform]]
  for (const to of unique) {
    for (const from of unique) {
      if (from === to) continue;
      const t = derivation(to, from);
      if (t === null) continue;
      if (!derived.has(to)) derived.set(to, []);
      derived.get(to).push([from, t]);
    }
  }
  const canonical = [];
  const mapped = []; // [canonical index, transform]
  const index = new Map(); // word -> ['c' | 'm', i]
  const dropSource = (w) => {
    for (const list of derived.values()) {
      for (let i = list.length - 1; i >= 0; --i) if (list[i][0] === w) list.splice(i, 1);
    }
  };
  while (derived.size > 0) {
    let to;
    if (derived.has(0n)) {
      to = 0n;
    } else {
      // the largest list; on ties the largest word
      const keys = [...derived.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
      let best = -1;
      for (const k of keys) {
        if (derived.get(k).length >= best) {
          best = derived.get(k).length;
          to = k;
        }
      }
    }
    const sources = derived.get(to);
    derived.delete(to);
    for (const [from, t] of sources) {
      derived.delete(from);
      if (index.has(from)) throw new Error('word mapped twice');
      index.set(from, ['m', mapped.length]);
      mapped.push([canonical.length, t]);
      dropSource(from);
    }
    index.set(to, ['c', canonical.length]);
    canonical.push(to);
    dropSource(to);
  }
  for (const w of unique) {
    if (!index.has(w)) {
      index.set(w, ['c', canonical.length]);
      canonical.push(w);
    }
  }
  const final = new Map();
  for (const [w, [kind, i]] of index) final.set(w, kind === 'c' ? i : canonical.length + i);
  if (canonical.length + mapped.length > 255) throw new Error('too many words');
  return { canonical, mapped, final };
}

const CHUNK = 16;

function bitset(ranges) {
  const last = ranges[ranges.length - 1][1];
  const words = new Array(Math.floor(last / 64) + 2).fill(0n);
  for (const [b, e] of ranges) {
    for (let c = b; c < e; ++c) words[c >> 6] |= 1n << BigInt(c & 63);
  }
  words.push(0n);
  const unique = [...new Set(words)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const { canonical, mapped, final } = canonicalize(unique);
  const compressed = words.map((w) => final.get(w));
  const zero = final.get(0n);
  const pad = CHUNK - (compressed.length % CHUNK);
  for (let i = 0; i < pad; ++i) compressed.push(zero);
  const chunkKeys = [];
  for (let i = 0; i < compressed.length; i += CHUNK) chunkKeys.push(compressed.slice(i, i + CHUNK));
  const distinct = [...new Set(chunkKeys.map((k) => k.join(',')))].sort((a, b) => {
    const x = a.split(',').map(Number);
    const y = b.split(',').map(Number);
    for (let i = 0; i < CHUNK; ++i) if (x[i] !== y[i]) return x[i] - y[i];
    return 0;
  });
  const chunkIndex = new Map(distinct.map((k, i) => [k, i]));
  const chunkMap = chunkKeys.map((k) => chunkIndex.get(k.join(',')));
  if (distinct.length > 256) throw new Error('too many chunks');
  return {
    chunkMap,
    indexChunks: distinct.map((k) => k.split(',').map(Number)),
    canonical,
    mapped,
  };
}

// ------------------------------------------------------------ printable

// Non-printable: separators other than the space, controls, format
// characters, surrogates, private use and unassigned code points.
const NON_PRINTABLE = new Set([
  'Space_Separator', 'Line_Separator', 'Paragraph_Separator', 'Control', 'Format', 'Surrogate',
  'Private_Use', 'Unassigned',
]);

function printable(category) {
  const hidden = rangesOf((c) => c !== 0x20 && NON_PRINTABLE.has(category(c)));
  const planes = [
    { singletons: [], normal: [] },
    { singletons: [], normal: [] },
  ];
  const extra = [];
  for (const [a, b] of hidden) {
    if (a >= 0x20000) {
      extra.push([a, b]);
      continue;
    }
    const p = planes[a >> 16];
    if (b - a <= 2) {
      for (let c = a; c < b; ++c) p.singletons.push(c & 0xffff);
    } else {
      p.normal.push([a & 0xffff, b - a]);
    }
  }
  for (const p of planes) {
    p.uppers = [];
    p.lowers = [];
    for (const s of p.singletons) {
      const u = s >> 8;
      const top = p.uppers[p.uppers.length - 1];
      if (top && top[0] === u && top[1] < 255) top[1] += 1;
      else p.uppers.push([u, 1]);
      p.lowers.push(s & 0xff);
    }
    // Alternating printable and non-printable run lengths, each one byte
    // below 0x80, else two bytes with the top bit of the first set.
    p.runs = [];
    let prev = 0;
    const put = (n) => {
      if (n >= 0x8000) throw new Error('run too long');
      if (n > 0x7f) p.runs.push(0x80 | (n >> 8), n & 0xff);
      else p.runs.push(n);
    };
    for (const [start, count] of p.normal) {
      put(start - prev);
      put(count);
      prev = start + count;
    }
  }
  return { planes, extra, hidden };
}

// ------------------------------------------------------------ case tables

async function caseTable(simpleName, specialName) {
  const simple = await load(`Simple_Case_Mapping/${simpleName}/code-points.mjs`);
  const special = await load(`Special_Casing/${specialName}/code-points.mjs`);
  const table = new Map();
  for (const [k, v] of simple) table.set(k, [v]);
  for (const [k, v] of special) table.set(k, [...v]);
  const out = [];
  for (const k of [...table.keys()].sort((a, b) => a - b)) {
    const v = table.get(k);
    if (v.length === 1 && v[0] === k) continue;
    out.push([k, v]);
  }
  return { out, simple, special };
}

// ------------------------------------------------------------ output

const hex = (n, w = 0) => '0x' + n.toString(16).toUpperCase().padStart(w, '0');

function wrap(items, indent = '    ', width = 110) {
  const lines = [];
  let line = indent;
  for (const it of items) {
    const piece = it + ',';
    if (line.length + piece.length + 1 > width && line.trim() !== '') {
      lines.push(line.trimEnd());
      line = indent;
    }
    line += piece + ' ';
  }
  if (line.trim() !== '') lines.push(line.trimEnd());
  return lines.join('\n');
}

const gcMap = await load('General_Category/index.mjs');
const category = (c) => gcMap.get(c) ?? 'Unassigned';

const SKIP = [
  ['alphabetic', await binaryProperty('Alphabetic')],
  ['case_ignorable', await binaryProperty('Case_Ignorable')],
  ['cased', await binaryProperty('Cased')],
  ['grapheme_extend', await binaryProperty('Grapheme_Extend')],
  ['n', rangesOf((c) => ['Decimal_Number', 'Letter_Number', 'Other_Number'].includes(category(c)))],
  ['white_space', await binaryProperty('White_Space')],
];
const BITSET = [
  ['lowercase', await binaryProperty('Lowercase')],
  ['uppercase', await binaryProperty('Uppercase')],
];
const lower = await caseTable('Lowercase', 'Lowercase');
const upper = await caseTable('Uppercase', 'Uppercase');
const print = printable(category);

const hpp = [];
const cpp = [];
hpp.push(`// Generated by tools/unicode/generate.mjs from Unicode 13.0; regenerate with: ${REGEN}`);
hpp.push(`//
// The compressed property, printable and case tables of core::unicode.  The
// search routines that read them are in core/src/unicode/mod.hpp.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::core::unicode {
inline constexpr u32 UNICODE_VERSION[3] = {13, 0, 0};
}  // namespace kelm::core::unicode
`);
cpp.push(`// Generated by tools/unicode/generate.mjs from Unicode 13.0; regenerate with: ${REGEN}`);
cpp.push(`#include "core/src/unicode/unicode_data.hpp"

#include "core/src/unicode/mod.hpp"
`);

hpp.push('namespace kelm::core::unicode::unicode_data {\n');
cpp.push('namespace kelm::core::unicode::unicode_data {\n');
for (const [name, ranges] of SKIP) {
  const { headers, offsets } = skipSearch(ranges);
  hpp.push(`namespace ${name} {
extern const u32 SHORT_OFFSET_RUNS[${headers.length}];
extern const u8 OFFSETS[${offsets.length}];
bool lookup(char32_t c);
}  // namespace ${name}
`);
  cpp.push(`namespace ${name} {
const u32 SHORT_OFFSET_RUNS[${headers.length}] = {
${wrap(headers.map((h) => hex(h, 8)))}
};
const u8 OFFSETS[${offsets.length}] = {
${wrap(offsets.map(String))}
};
bool lookup(char32_t c) { return skip_search(static_cast<u32>(c), SHORT_OFFSET_RUNS, OFFSETS); }
}  // namespace ${name}
`);
}
for (const [name, ranges] of BITSET) {
  const b = bitset(ranges);
  const covered = b.chunkMap.length * CHUNK * 64;
  hpp.push(`namespace ${name} {
/// One entry per ${CHUNK * 64} code points; covers code points below ${covered}.
extern const u8 BITSET_CHUNKS_MAP[${b.chunkMap.length}];
extern const u8 BITSET_INDEX_CHUNKS[${b.indexChunks.length}][${CHUNK}];
extern const u64 BITSET_CANONICAL[${b.canonical.length}];
extern const u8 BITSET_MAPPING[${b.mapped.length}][2];
bool lookup(char32_t c);
}  // namespace ${name}
`);
  cpp.push(`namespace ${name} {
const u8 BITSET_CHUNKS_MAP[${b.chunkMap.length}] = {
${wrap(b.chunkMap.map(String))}
};
const u8 BITSET_INDEX_CHUNKS[${b.indexChunks.length}][${CHUNK}] = {
${b.indexChunks.map((k) => '    {' + k.join(', ') + '},').join('\n')}
};
const u64 BITSET_CANONICAL[${b.canonical.length}] = {
${wrap(b.canonical.map((w) => hex(w, 16)), '    ', 100)}
};
const u8 BITSET_MAPPING[${b.mapped.length}][2] = {
${wrap(b.mapped.map(([i, t]) => `{${i}, ${t}}`))}
};
bool lookup(char32_t c) {
  return bitset_search(static_cast<u32>(c), BITSET_CHUNKS_MAP, BITSET_INDEX_CHUNKS, BITSET_CANONICAL, BITSET_MAPPING);
}
}  // namespace ${name}
`);
}

const caseRows = (rows) =>
  rows.map(([k, v]) => `    {${hex(k, 4)}, {${[0, 1, 2].map((i) => hex(v[i] ?? 0, 4)).join(', ')}}},`).join('\n');
hpp.push(`namespace conversions {
/// A key character and its one to three results, NUL after the last.
struct CaseMapping {
  char32_t key;
  char32_t to[3];
};
/// Sorted by key.
extern const CaseMapping LOWERCASE_TABLE[${lower.out.length}];
extern const CaseMapping UPPERCASE_TABLE[${upper.out.length}];
}  // namespace conversions

}  // namespace kelm::core::unicode::unicode_data
`);
cpp.push(`namespace conversions {
const CaseMapping LOWERCASE_TABLE[${lower.out.length}] = {
${caseRows(lower.out)}
};
const CaseMapping UPPERCASE_TABLE[${upper.out.length}] = {
${caseRows(upper.out)}
};
}  // namespace conversions

}  // namespace kelm::core::unicode::unicode_data
`);

const [p0, p1] = print.planes;
hpp.push(`namespace kelm::core::unicode::printable {
/// Per plane: (upper byte, count) pairs of the isolated non-printable code
/// points, their lower bytes, and alternating printable/non-printable run
/// lengths (one byte, or two when the first has its top bit set).
extern const u8 SINGLETONS0U[${p0.uppers.length}][2];
extern const u8 SINGLETONS0L[${p0.lowers.length}];
extern const u8 NORMAL0[${p0.runs.length}];
extern const u8 SINGLETONS1U[${p1.uppers.length}][2];
extern const u8 SINGLETONS1L[${p1.lowers.length}];
extern const u8 NORMAL1[${p1.runs.length}];
}  // namespace kelm::core::unicode::printable`);
cpp.push(`namespace kelm::core::unicode::printable {
const u8 SINGLETONS0U[${p0.uppers.length}][2] = {
${wrap(p0.uppers.map(([u, n]) => `{${hex(u, 2)}, ${n}}`))}
};
const u8 SINGLETONS0L[${p0.lowers.length}] = {
${wrap(p0.lowers.map((x) => hex(x, 2)))}
};
const u8 NORMAL0[${p0.runs.length}] = {
${wrap(p0.runs.map((x) => hex(x, 2)))}
};
const u8 SINGLETONS1U[${p1.uppers.length}][2] = {
${wrap(p1.uppers.map(([u, n]) => `{${hex(u, 2)}, ${n}}`))}
};
const u8 SINGLETONS1L[${p1.lowers.length}] = {
${wrap(p1.lowers.map((x) => hex(x, 2)))}
};
const u8 NORMAL1[${p1.runs.length}] = {
${wrap(p1.runs.map((x) => hex(x, 2)))}
};
}  // namespace kelm::core::unicode::printable`);

writeFileSync(join(ROOT, 'library/core/src/unicode/unicode_data.hpp'), hpp.join('\n') + '\n');
writeFileSync(join(ROOT, 'library/core/src/unicode/unicode_data.cpp'), cpp.join('\n') + '\n');

// ------------------------------------------------------------ test fixture

const fx = [];
fx.push(`// Generated by tools/unicode/generate.mjs from Unicode 13.0; regenerate with: ${REGEN}`);
fx.push(`//
// The same data as the library's tables, uncompressed: sorted half-open code
// point ranges, and the raw case mappings before they are combined.
#include "unicode_ranges.hpp"

namespace unicode_ranges {
`);
const rangeList = (name, ranges) =>
  `static const Range ${name}[] = {\n${wrap(ranges.map(([b, e]) => `{${hex(b, 4)}, ${hex(e, 4)}}`))}\n};`;
const props = [...SKIP, ...BITSET, ['non_printable', print.hidden]];
for (const [name, ranges] of props) fx.push(rangeList(name.toUpperCase(), ranges));
fx.push(`
const Property PROPERTIES[] = {
${props.map(([name]) => `    {"${name}", ${name.toUpperCase()}, sizeof(${name.toUpperCase()}) / sizeof(Range)},`).join('\n')}
};
const usize PROPERTY_COUNT = sizeof(PROPERTIES) / sizeof(Property);
`);
const simpleRows = (m) =>
  wrap([...m].sort((a, b) => a[0] - b[0]).map(([k, v]) => `{${hex(k, 4)}, {${hex(v, 4)}}, 1}`));
const specialRows = (m) =>
  wrap([...m].sort((a, b) => a[0] - b[0]).map(([k, v]) => `{${hex(k, 4)}, {${v.map((x) => hex(x, 4)).join(', ')}}, ${v.length}}`));
fx.push(`const RawMapping SIMPLE_LOWER[] = {\n${simpleRows(lower.simple)}\n};
const usize SIMPLE_LOWER_LEN = sizeof(SIMPLE_LOWER) / sizeof(RawMapping);
const RawMapping SIMPLE_UPPER[] = {\n${simpleRows(upper.simple)}\n};
const usize SIMPLE_UPPER_LEN = sizeof(SIMPLE_UPPER) / sizeof(RawMapping);
const RawMapping SPECIAL_LOWER[] = {\n${specialRows(lower.special)}\n};
const usize SPECIAL_LOWER_LEN = sizeof(SPECIAL_LOWER) / sizeof(RawMapping);
const RawMapping SPECIAL_UPPER[] = {\n${specialRows(upper.special)}\n};
const usize SPECIAL_UPPER_LEN = sizeof(SPECIAL_UPPER) / sizeof(RawMapping);

}  // namespace unicode_ranges`);
writeFileSync(join(ROOT, 'tests/core/unicode/unicode_ranges_fixture.cpp'), fx.join('\n') + '\n');

for (const [name, ranges] of SKIP) {
  const { headers, offsets } = skipSearch(ranges);
  console.log(`${name}: ${headers.length} headers, ${offsets.length} offsets`);
}
for (const [name, ranges] of BITSET) {
  const b = bitset(ranges);
  console.log(`${name}: map ${b.chunkMap.length}, chunks ${b.indexChunks.length}, canonical ${b.canonical.length}, mapped ${b.mapped.length}`);
}
for (const [i, p] of print.planes.entries()) {
  console.log(`plane ${i}: ${p.uppers.length} pairs, ${p.lowers.length} lowers, ${p.runs.length} runs`);
}
console.log('extra', print.extra.map(([a, b]) => `${hex(a)}..${hex(b - 1)}`).join(' '));
console.log(`lower ${lower.out.length}, upper ${upper.out.length}`);
