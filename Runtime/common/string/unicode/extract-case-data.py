#!/usr/bin/env python3
"""Extracts the simple case mappings of the Unicode 4.1 repertoire into case-mappings.txt.

Run by hand when the data file is to be rebuilt; the build reads only the committed output.
The input is the Unicode Character Database of Debian's unicode-data package: UnicodeData.txt
for the simple upper- and lower-case mappings (fields 12 and 13) and DerivedAge.txt for the
version that assigned each code point. A mapping is kept only when both the character and its
target were assigned by Unicode 4.1, so characters and case partners added later (which would,
among other things, lengthen the UTF-8 form of some 4.1 letters) stay out of the tables.

    extract-case-data.py [UCD-DIR] [OUTPUT]
"""
import os
import sys

MAX_AGE = (4, 1)


def read_ages(path):
    """Code point -> (major, minor) of the version that assigned it."""
    ages = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            cps, age = (x.strip() for x in line.split(';'))
            first, _, last = cps.partition('..')
            major, minor = (int(x) for x in age.split('.'))
            for cp in range(int(first, 16), int(last or first, 16) + 1):
                ages[cp] = (major, minor)
    return ages


def read_mappings(path):
    """(code point, simple upper-case mapping or None, simple lower-case mapping or None)."""
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split(';')
            if len(fields) != 15:
                raise SystemExit(f'{path}: unexpected line: {line!r}')
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            if upper is not None or lower is not None:
                yield int(fields[0], 16), upper, lower


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode'
    here = os.path.dirname(os.path.abspath(__file__))
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, 'case-mappings.txt')

    ages = read_ages(os.path.join(ucd, 'DerivedAge.txt'))
    with open(os.path.join(ucd, 'DerivedAge.txt'), encoding='utf-8') as f:
        source_version = f.readline().strip('# \n')

    def assigned(cp):
        return cp in ages and ages[cp] <= MAX_AGE

    rows = []
    dropped = 0
    for cp, upper, lower in read_mappings(os.path.join(ucd, 'UnicodeData.txt')):
        if not assigned(cp):
            continue
        if upper is not None and not assigned(upper):
            upper, dropped = None, dropped + 1
        if lower is not None and not assigned(lower):
            lower, dropped = None, dropped + 1
        if upper is not None or lower is not None:
            rows.append((cp, upper, lower))

    def hex_or_dash(v):
        return '-' if v is None else f'{v:04X}'

    with open(out_path, 'w', encoding='ascii', newline='\n') as f:
        f.write('# Simple case mappings of the characters assigned by Unicode 4.1, restricted to\n')
        f.write('# targets assigned by Unicode 4.1. Written by extract-case-data.py from\n')
        f.write(f'# UnicodeData.txt and {source_version}; do not edit by hand.\n')
        f.write('# code point; simple upper-case mapping; simple lower-case mapping (- for none)\n')
        for cp, upper, lower in rows:
            f.write(f'{cp:04X};{hex_or_dash(upper)};{hex_or_dash(lower)}\n')
    print(f'{out_path}: {len(rows)} characters, {dropped} mappings to later characters dropped')


if __name__ == '__main__':
    main()
