#!/usr/bin/env python3
"""Makes signing certificates and signed extension pack files for the install tests.

  make-signed-pack.py ca DIR NAME
      DIR/NAME.pem: a new CA's certificate; DIR/NAME-signer.pem and DIR/NAME-signer.key: a
      signer it certified. Keys are made here, for the test's run only.
  make-signed-pack.py pack OUT SOURCE SIGNER [--sizes-only] [--signature TEXT] [--change-manifest]
      OUT: the gzipped tar of the folder SOURCE (modes as they are there) with "ExtPack.manifest"
      (a SHA256 line per file, or with --sizes-only SIZE lines) and "ExtPack.signature", the
      detached CMS signature in PEM form that SIGNER (DIR/NAME-signer of "ca") made over the
      manifest's bytes. --signature puts TEXT there instead; --change-manifest alters the
      manifest after it was signed (its lines reversed).
"""
import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile


def openssl(*args, data=None):
    return subprocess.run(["openssl"] + list(args), input=data, check=True, capture_output=True).stdout


def make_ca(folder, name):
    base = os.path.join(folder, name)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", base + ".key", "-out", base + ".pem", "-days", "2",
            "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *ec, "-keyout", base + "-signer.key", "-out", base + "-signer.csr", "-subj", "/CN=" + name + " signer")
    openssl("x509", "-req", "-in", base + "-signer.csr", "-CA", base + ".pem", "-CAkey", base + ".key",
            "-set_serial", "2", "-out", base + "-signer.pem", "-days", "2")
    os.remove(base + ".key")  # nothing signs with the CA's key again
    os.remove(base + "-signer.csr")


def make_pack(out, source, signer, sizes_only=False, signature=None, change_manifest=False):
    members = []  # (archive name, path)
    for root, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(root, name)
            members.append((os.path.relpath(path, source), path))
    manifest = ""
    for name, path in members:
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                data = f.read()
            if sizes_only:
                manifest += "SIZE (%s) = %d\n" % (name, len(data))
            else:
                manifest += "SHA256 (%s) = %s\n" % (name, hashlib.sha256(data).hexdigest())
    manifest = manifest.encode()
    if signature is None:
        with tempfile.NamedTemporaryFile() as f:
            f.write(manifest)
            f.flush()
            signature = openssl("cms", "-sign", "-binary", "-outform", "PEM", "-in", f.name,
                                "-signer", signer + ".pem", "-inkey", signer + ".key")
    else:
        signature = signature.encode()
    if change_manifest:
        # Still true of every member, but no longer the bytes that were signed.
        manifest = b"".join(reversed(manifest.splitlines(keepends=True)))
    out_tar = io.BytesIO()
    with tarfile.open(fileobj=out_tar, mode="w", format=tarfile.PAX_FORMAT) as tf:
        for name, path in members:
            tf.add(path, arcname=name, recursive=False)
        for name, data in (("ExtPack.manifest", manifest), ("ExtPack.signature", signature)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tf.addfile(info, io.BytesIO(data))
    with open(out, "wb") as f:
        f.write(gzip.compress(out_tar.getvalue(), mtime=0))


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "ca":
        make_ca(args[1], args[2])
    elif len(args) >= 4 and args[0] == "pack":
        opts = {"sizes_only": False, "signature": None, "change_manifest": False}
        rest = args[4:]
        while rest:
            opt = rest.pop(0)
            if opt == "--sizes-only":
                opts["sizes_only"] = True
            elif opt == "--change-manifest":
                opts["change_manifest"] = True
            elif opt == "--signature" and rest:
                opts["signature"] = rest.pop(0)
            else:
                sys.exit(__doc__)
        make_pack(args[1], args[2], args[3], **opts)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
