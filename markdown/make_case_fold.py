#!/usr/bin/env python3
"""Writes markdown/case_fold.inc, the table of Unicode simple case folding that reference ids use.

    markdown/make_case_fold.py [CaseFolding.txt [OUT]]

Reads the Unicode character database's CaseFolding.txt (Debian's unicode-data package installs it
as /usr/share/unicode/CaseFolding.txt) and keeps the common (C) and simple (S) mappings: each
character to one character. The full (F) mappings, which turn one character into several, and
the Turkic (T) ones are left out. ASCII is folded by the converter itself and left out too. The
output is deterministic: one {from, to} pair per mapping, in ascending order of from.
"""
import pathlib
import sys


def mappings(text):
    for line in text.splitlines():
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        code, status, target = [f.strip() for f in line.split(';')[:3]]
        if status in ('C', 'S'):
            yield int(code, 16), int(target, 16)


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode/CaseFolding.txt')
    root = pathlib.Path(__file__).resolve().parent
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / 'case_fold.inc'
    text = src.read_text(encoding='utf-8')
    version = text.splitlines()[0].lstrip('# ').strip()
    pairs = sorted((a, b) for a, b in mappings(text) if a >= 0x80)
    lines = ['// Unicode simple case folding from %s, characters from U+0080 up.' % version,
             '// Written by markdown/make_case_fold.py; do not edit.',
             '// clang-format off']
    for k in range(0, len(pairs), 4):
        lines.append(' '.join('{0x%04X, 0x%04X},' % p for p in pairs[k:k + 4]))
    lines.append('// clang-format on')
    out.write_text('\n'.join(lines) + '\n', encoding='utf-8')
    print('%d mappings from %s written to %s' % (len(pairs), src, out))


if __name__ == '__main__':
    main()
