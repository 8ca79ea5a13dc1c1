#!/usr/bin/env python3
"""Generates the status-code constants and the two message tables from the committed lists.

    gen-err-tables.py STATUS_LIST WINERROR_LIST API_RESULT_LIST INCLUDE_DIR SOURCE_DIR

Writes INCLUDE_DIR/rt/errcodes.h (the public VINF_/VWRN_/VERR_ constants) and, for the
runtime's own use, SOURCE_DIR/winerr-codes.h (the Windows names the conversions use),
SOURCE_DIR/status-table.cpp and SOURCE_DIR/winerr-table.cpp. The API's own result codes
(API_RESULT_LIST) follow the platform's in the Windows table, so that its lookups name them.
"""
import os
import re
import sys

LINE = re.compile(r"^(\S+)\s+(-?(?:0x[0-9A-Fa-f]+|\d+))(?:\s+(.*?))?\s*$")


def read_list(path, value_base=0):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            m = LINE.match(line)
            if not m:
                sys.exit(f"{path}:{number}: cannot read '{line.rstrip()}'")
            rows.append((m.group(1), int(m.group(2), value_base), m.group(3) or "", number))
    return rows


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def short_message(full):
    stop = full.find(".")
    return full if stop < 0 else full[: stop + 1]


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def status_outputs(path):
    rows = read_list(path)
    seen = {}
    consts, table = [], []
    for name, value, message, number in rows:
        if not re.fullmatch(r"V(ERR|INF|WRN)_[A-Z0-9_]+", name):
            sys.exit(f"{path}:{number}: bad status name {name}")
        if (name.startswith("VERR_") and value >= 0 and name != "VERR_SUCCESS") or \
           (not name.startswith("VERR_") and value < 0):
            sys.exit(f"{path}:{number}: {name} has a value of the wrong sign")
        if not message:
            sys.exit(f"{path}:{number}: {name} has no message")
        if name in seen:
            if seen[name] != value:
                sys.exit(f"{path}:{number}: {name} given two values")
        else:
            seen[name] = value
            consts.append(f"inline constexpr int {name} = {value};")
        table.append(f"    {{ {c_string(short_message(message))}, {c_string(message)}, "
                     f"{c_string(name)}, {value} }},")
    header = ("// Generated from status-codes.txt; do not edit.\n#pragma once\n\n"
              + "\n".join(consts) + "\n")
    source = ("// Generated from status-codes.txt; do not edit.\n"
              '#include "status-tables.h"\n\n'
              "namespace rt::err {\n\n"
              f"const RTSTATUSMSG g_aStatusMsgs[{len(table) + 1}] =\n{{\n"
              + "\n".join(table) + "\n    { nullptr, nullptr, nullptr, 0 },\n};\n"
              f"const size_t g_cStatusMsgs = {len(table) + 1};\n\n}} // namespace rt::err\n")
    return header, source


def winerr_outputs(path, api_path):
    rows = read_list(path, 0) + read_list(api_path, 0)
    consts, table, seen = [], [], set()
    for name, value, message, number in rows:
        if value < 0 or value > 0xFFFFFFFF:
            sys.exit(f"{path}:{number}: {name} out of range")
        signed = value - (1 << 32) if value & 0x80000000 else value
        if name not in seen:
            seen.add(name)
            consts.append(f"inline constexpr int32_t {name} = {signed};")
        table.append(f"    {{ {c_string(message)}, {c_string(name)}, {signed} }},")
    header = ("// Generated from winerror-codes.txt; do not edit.\n#pragma once\n\n"
              "#include <cstdint>\n\nnamespace rt::win {\n\n" + "\n".join(consts)
              + "\n\n} // namespace rt::win\n")
    source = ("// Generated from winerror-codes.txt; do not edit.\n"
              '#include "status-tables.h"\n\n'
              "namespace rt::err {\n\n"
              f"const RTWINERRMSG g_aWinMsgs[{len(table) + 1}] =\n{{\n"
              + "\n".join(table) + "\n    { nullptr, nullptr, 0 },\n};\n"
              f"const size_t g_cWinMsgs = {len(table) + 1};\n\n}} // namespace rt::err\n")
    return header, source


def main():
    status_list, winerror_list, api_result_list, include_dir, out = sys.argv[1:6]
    header, source = status_outputs(status_list)
    write_if_changed(os.path.join(include_dir, "rt", "errcodes.h"), header)
    write_if_changed(os.path.join(out, "status-table.cpp"), source)
    header, source = winerr_outputs(winerror_list, api_result_list)
    write_if_changed(os.path.join(out, "winerr-codes.h"), header)
    write_if_changed(os.path.join(out, "winerr-table.cpp"), source)


if __name__ == "__main__":
    main()
