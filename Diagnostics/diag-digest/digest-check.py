#!/usr/bin/env python3
"""The checks of diag-digest: each digest of a file of pseudo-random bytes against python's own,
CRC-64 against its published check value, and the error texts and exit statuses.

Usage: digest-check.py <diag-digest>
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import zlib

program = sys.argv[1]
failures = []


def run(*args):
    done = subprocess.run([program, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as folder:
    data_path = os.path.join(folder, "data.bin")
    data = random.Random(1234).randbytes(200 * 1024)
    with open(data_path, "wb") as f:
        f.write(data)
    check_path = os.path.join(folder, "check.txt")
    with open(check_path, "wb") as f:
        f.write(b"123456789")

    expected = {
        "crc32": f"{zlib.crc32(data):08x}",
        "CRC64": None,
        "md5": hashlib.md5(data).hexdigest(),
        "Sha1": hashlib.sha1(data).hexdigest(),
        "sha256": hashlib.sha256(data).hexdigest(),
        "SHA512": hashlib.sha512(data).hexdigest(),
    }
    for name, digest in expected.items():
        if digest is None:
            continue
        status, out, _ = run("-t", name, data_path)
        check(f"-t {name}: status", status, 0)
        check(f"-t {name}: line", out.lower(), f"{digest}  {data_path}\n")

    # CRC-64: the reflected ISO 3309 polynomial from 0 without a final complement.
    status, out, _ = run("--type", "CRC64", check_path)
    check("CRC-64 of 123456789", (status, out.lower()), (0, f"46a5a9388a5beffe  {check_path}\n"))

    # The options act on the files after them; an option after the last file does nothing.
    status, out, _ = run("-t", "md5", data_path, "-t", "sha1", check_path, "-t", "crc32")
    check("two types in one run", (status, out.splitlines()),
          (0, [f"{hashlib.md5(data).hexdigest()}  {data_path}",
               f"{hashlib.sha1(b'123456789').hexdigest()}  {check_path}"]))

    check("no arguments", run(), (0, "", ""))

    status, out, _ = run("-t", "sha1", "--method", "file", data_path)
    check("sha1 by the file method", (status, out), (0, f"{hashlib.sha1(data).hexdigest()}  {data_path}\n"))

    prefix = "diag-digest: error: "
    refusals = [
        (["-t", "md5", "-m", "FILE", data_path], "The file method isn't implemented for this digest"),
        (["-t", "md5", "-m", "full", data_path], "Full file method is not implemented"),
        (["-t", "sha256", os.path.join(folder, "none")],
         f"RTFileOpen(,{os.path.join(folder, 'none')},) -> VERR_FILE_NOT_FOUND"),
        (["-t", "bogus", data_path], "Invalid digest type: bogus"),
        (["-m", "slow", data_path], "Invalid digest method: slow"),
        ([data_path], "No digest type was specified"),
    ]
    for args, text in refusals:
        status, out, err = run(*args)
        check(" ".join(args), (status, out, err), (1, "", f"{prefix}{text}\n"))

    status, out, _ = run("--help")
    check("--help", (status, out), (1, "syntax: diag-digest -t <digest-type> file [file2 [..]]\n"))
    status, _, _ = run("--bogus")
    check("an unknown option", status, 2)

for failure in failures:
    print(f"digest-check: FAILED: {failure}")
print("digest-check: SUCCESS" if not failures else f"digest-check: FAILURE - {len(failures)} errors")
sys.exit(1 if failures else 0)
