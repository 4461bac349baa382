#!/usr/bin/env python3
"""Writes the fuzz seed corpus from the converter's case files.

    fuzz/make_corpus.py [CASES_DIR [OUT_DIR]]

Every example in tests/markdown/*.txt (a line of 32 backticks and " example", the Markdown, a
line holding only ".", the HTML, a closing line of 32 backticks) becomes one seed file holding
its Markdown, decoded as the case test decodes it: "→" is a tab, "␍" a CR, "␀" a NUL byte, "␡"
the byte 0xFF, and a last line ending in "⊣" has no final newline. A few bad-input shapes at
small size are added as well. OUT_DIR (fuzz/corpus) is emptied first, so seeds of removed cases
do not linger; the output is deterministic.
"""
import pathlib
import sys

FENCE = '`' * 32
OPEN = FENCE + ' example'
NO_NEWLINE = '\u22a3'
SYMBOLS = [('\u2192', b'\t'), ('\u240d', b'\r'), ('\u2400', b'\x00'), ('\u2421', b'\xff')]

# Small forms of the shapes that trap converters; the benchmarks run them at full size.
SHAPES = {
    'shape-nested-quotes': b'>' * 40 + b' a\n',
    'shape-nested-lists': b'- ' * 40 + b'a\n',
    'shape-open-brackets': b'[' * 200 + b'a\n',
    'shape-emph-openers': b'*a ' * 200 + b'\n',
    'shape-nested-emph': b'*a **a ' * 30 + b'b' + b' a** a*' * 30 + b'\n',
    'shape-unclosed-links': b'[a](b' * 100 + b'\n',
    'shape-backticks': b''.join(b'e' + b'`' * n for n in range(1, 40)) + b'\n',
    'shape-lt-no-gt': b'<a ' * 100 + b'\n',
    'shape-table-amplification': b'|' + b'a|' * 40 + b'\n|' + b'---|' * 40 + b'\n' + b'|b|\n' * 10,
    'shape-dup-heading-ids': b'# h {#x}\n\n' * 20 + b'# h {#x-1}\n',
    'shape-nul-bytes': b'a\x00b *c\x00* `\x00`\n\n\x00\n',
    'shape-invalid-utf8': b'\xff\xfe "q\xc3" \xe2\x81 1\xe2\x81\x842 \xc0\x80\n',
    'shape-crlf': b'# T\r\n\r\n- a\r\n- b\r\n\r\n> q\r\n',
    'shape-no-final-newline': b'a\n===',
}


def decode(md):
    """The bytes a case's Markdown stands for."""
    data = md.encode('utf-8')
    for symbol, byte in SYMBOLS:
        data = data.replace(symbol.encode('utf-8'), byte)
    return data


def examples(text):
    """Yields the Markdown bytes of each example in a case file, in order."""
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        if lines[i] != OPEN:
            i += 1
            continue
        i += 1
        md = []
        while i < len(lines) and lines[i] != '.' and lines[i] != FENCE:
            line = lines[i]
            md.append(line[:-1] if line.endswith(NO_NEWLINE) else line + '\n')
            i += 1
        while i < len(lines) and lines[i] != FENCE:
            i += 1
        yield decode(''.join(md))


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    cases = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / 'tests' / 'markdown'
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / 'fuzz' / 'corpus'
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        if old.is_file():
            old.unlink()
    count = 0
    for case_file in sorted(cases.glob('*.txt')):
        for n, md in enumerate(examples(case_file.read_text(encoding='utf-8')), start=1):
            (out / ('%s-%03d.md' % (case_file.stem, n))).write_bytes(md)
            count += 1
    for name, data in SHAPES.items():
        (out / (name + '.md')).write_bytes(data)
    print('%d seeds from case files in %s, %d shape seeds, written to %s' %
          (count, cases, len(SHAPES), out))


if __name__ == '__main__':
    main()
