#!/usr/bin/env python3
"""Makes the extension pack files of the pack tests and the fuzz seeds.

  make-test-packs.py OUTDIR

OUTDIR/packs/  the pack files. "Good_Pack-1.0.quil-extpack" is made with the standard tools
               (tar, gzip and "sha256sum --tag"), which shows that they suffice to build a pack;
               every other one with Python's tarfile and gzip, which can write what those tools
               never would (absolute and raw names, links, FIFOs, a size without data).
OUTDIR/tar/    the uncompressed archives of the smaller packs,
OUTDIR/manifest/, OUTDIR/xml/   manifests and descriptors: seeds of the fuzz targets.
"""
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

DESCRIPTOR = b"""<?xml version="1.0" encoding="UTF-8"?>
<QuillstoneExtensionPack version="1.0">
  <Name>Good Pack</Name>
  <Description>A pack for the tests.</Description>
  <Version revision="38065">4.1.0_BETA-2r38065</Version>
  <MainModule>GoodMain</MainModule>
  <QRDEModule>GoodQrde</QRDEModule>
  <ShowLicense/>
</QuillstoneExtensionPack>
"""
LICENSE = "The licence of the test pack: use it for testing. \u00e9\n".encode()
SIGNATURE = b"-----BEGIN PKCS7-----\nnot examined by the pack checks\n-----END PKCS7-----\n"
MODULE = bytes(range(256)) * 16
MTIME = 1700000000


def sha256_line(name, data, word="SHA256", sep=" = "):
    return "%s (%s)%s%s\n" % (word, name, sep, hashlib.sha256(data).hexdigest())


class Pack:
    """Members in archive order; the manifest is computed over the regular members unless given."""

    def __init__(self):
        self.entries = []   # (TarInfo, data or None)

    def add(self, name, data=b"", kind=tarfile.REGTYPE, link="", size=None, mode=0o644):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.linkname = link
        info.mode = mode
        info.mtime = MTIME
        info.size = len(data) if size is None and kind in (tarfile.REGTYPE, tarfile.AREGTYPE) else (size or 0)
        self.entries.append((info, data if size is None else None))
        return self

    def standard(self, xml=DESCRIPTOR, license=LICENSE, signature=True, module=True):
        if xml is not None:
            self.add("ExtPack.xml", xml)
        if license is not None:
            self.add("ExtPack-license.txt", license)
        if module:
            self.add("linux.amd64/", kind=tarfile.DIRTYPE, mode=0o755)
            self.add("linux.amd64/GoodMain.so", MODULE, mode=0o755)
        if signature:
            self.add("ExtPack.signature", SIGNATURE)
        return self

    def auto_manifest(self):
        text = ""
        for info, data in self.entries:
            name = info.name[2:] if info.name.startswith("./") else info.name
            if info.type == tarfile.REGTYPE and data is not None and name not in ("ExtPack.manifest", "ExtPack.signature"):
                text += sha256_line(name, data)
        return text.encode("utf-8", "surrogateescape")

    def tar_bytes(self, manifest="auto", fmt=tarfile.PAX_FORMAT):
        if manifest == "auto":
            manifest = self.auto_manifest()
        if manifest is not None:
            self.add("ExtPack.manifest", manifest)
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=fmt, encoding="utf-8", errors="surrogateescape") as tf:
            for info, data in self.entries:
                if data is None:
                    # A header alone: the data the size promises never follows.
                    buf = info.tobuf(fmt, tf.encoding, tf.errors)
                    tf.fileobj.write(buf)
                    tf.offset += len(buf)
                else:
                    tf.addfile(info, io.BytesIO(data))
        return out.getvalue()


def write_pack(outdir, name, tar):
    with open(os.path.join(outdir, "packs", name), "wb") as f:
        f.write(gzip.compress(tar, mtime=0))
    if len(tar) <= 64 * 1024:
        with open(os.path.join(outdir, "tar", name + ".tar"), "wb") as f:
            f.write(tar)


def good_pack_with_tools(outdir):
    """The good pack, made by the standard tools only."""
    work = tempfile.mkdtemp(prefix="quil-good-pack-")
    try:
        os.makedirs(os.path.join(work, "linux.amd64"))
        for name, data in (("ExtPack.xml", DESCRIPTOR), ("ExtPack-license.txt", LICENSE),
                           ("ExtPack.signature", SIGNATURE), ("linux.amd64/GoodMain.so", MODULE)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        listed = ["ExtPack.xml", "ExtPack-license.txt", "linux.amd64/GoodMain.so"]
        manifest = subprocess.run(["sha256sum", "--tag"] + listed, cwd=work, check=True, capture_output=True).stdout
        with open(os.path.join(work, "ExtPack.manifest"), "wb") as f:
            f.write(manifest)
        tar = subprocess.run(["tar", "-cf", "-", "--owner=0", "--group=0", "--mtime=@%d" % MTIME, "ExtPack.xml",
                              "ExtPack-license.txt", "linux.amd64", "ExtPack.manifest", "ExtPack.signature"],
                             cwd=work, check=True, capture_output=True).stdout
        packed = subprocess.run(["gzip", "-9n"], input=tar, check=True, capture_output=True).stdout
        with open(os.path.join(outdir, "packs", "Good_Pack-1.0.quil-extpack"), "wb") as f:
            f.write(packed)
        with open(os.path.join(outdir, "tar", "Good_Pack-1.0.tar"), "wb") as f:
            f.write(tar)
        with open(os.path.join(outdir, "manifest", "good.manifest"), "wb") as f:
            f.write(manifest)
    finally:
        shutil.rmtree(work)


def hostile_packs():
    """(file name, archive bytes) of every variant."""
    long129 = "lib/" + "n" * 125
    yield "abs.quil-extpack", Pack().standard().add("/abs", b"x").tar_bytes()
    yield "backslash.quil-extpack", Pack().standard().add("a\\b", b"x").tar_bytes()
    yield "colon.quil-extpack", Pack().standard().add("lib:x", b"x").tar_bytes()
    yield "non-ascii.quil-extpack", Pack().standard().add("a\udcc3b", b"x").tar_bytes()
    yield "control.quil-extpack", Pack().standard().add("a\x01b", b"x").tar_bytes()
    yield "dot-dot.quil-extpack", Pack().standard().add("lib/../x", b"x").tar_bytes()
    yield "name-129.quil-extpack", Pack().standard().add(long129, b"x").tar_bytes()
    yield "name-130.quil-extpack", Pack().standard().add(long129 + "n", b"x").tar_bytes()
    yield "name-130-gnu.quil-extpack", Pack().standard().add(long129 + "n", b"x").tar_bytes(fmt=tarfile.GNU_FORMAT)
    yield "symlink.quil-extpack", Pack().standard().add("lib/link", kind=tarfile.SYMTYPE, link="ExtPack.xml").tar_bytes()
    yield "hardlink.quil-extpack", Pack().standard().add("lib/hard", kind=tarfile.LNKTYPE, link="ExtPack.xml").tar_bytes()
    yield "fifo.quil-extpack", Pack().standard().add("lib/fifo", kind=tarfile.FIFOTYPE).tar_bytes()
    yield "dup-xml.quil-extpack", Pack().standard().add("./ExtPack.xml", DESCRIPTOR).tar_bytes()
    yield "dup-member.quil-extpack", Pack().standard().add("lib/x", b"1").add("lib/x", b"2").tar_bytes()
    yield "dup-dot-slash.quil-extpack", Pack().standard().add("x", b"1").add("./x", b"1").tar_bytes()
    yield "license-1048575.quil-extpack", Pack().standard(license=b"L" * 1048575).tar_bytes()
    yield "license-1048576.quil-extpack", Pack().standard(license=b"L" * 1048576).tar_bytes()
    yield "license-bad-utf8.quil-extpack", Pack().standard(license=b"caf\xc3 au lait\n").tar_bytes()
    yield "license-zero-byte.quil-extpack", Pack().standard(license=b"a\0b\n").tar_bytes()
    yield "big-member.quil-extpack", Pack().standard().add("big.bin", size=9663676416).tar_bytes()
    yield "no-manifest-no-signature.quil-extpack", Pack().standard(signature=False).tar_bytes(manifest=None)
    yield "no-descriptor.quil-extpack", Pack().standard(xml=None).tar_bytes()
    other = hashlib.sha256(b"other").hexdigest().encode()
    differs = Pack().standard()
    yield "digest-differs.quil-extpack", differs.tar_bytes(
        manifest=differs.auto_manifest().replace(hashlib.sha256(MODULE).hexdigest().encode(), other))
    extra = Pack().standard()
    manifest = extra.auto_manifest()
    yield "not-in-manifest.quil-extpack", extra.add("extra.txt", b"extra").tar_bytes(manifest=manifest)
    ghost = Pack().standard()
    yield "only-in-manifest.quil-extpack", ghost.tar_bytes(manifest=ghost.auto_manifest() + sha256_line("ghost", b"").encode())
    sizes = Pack().standard()
    yield "size-only.quil-extpack", sizes.tar_bytes(manifest="".join(
        "SIZE (%s) = %d\n" % (info.name, len(data)) for info, data in sizes.entries
        if info.type == tarfile.REGTYPE and info.name != "ExtPack.signature").encode())
    other_form = Pack().standard()
    yield "manifest-other-form.quil-extpack", other_form.tar_bytes(manifest="".join(
        "SHA256 (%s)= %s\r\n" % (info.name, hashlib.sha256(data).hexdigest().upper())
        for info, data in other_form.entries if info.type == tarfile.REGTYPE and info.name != "ExtPack.signature").encode())
    yield "manifest-malformed.quil-extpack", Pack().standard().tar_bytes(manifest=b"SHA256 ExtPack.xml\n")
    yield "descriptor-bad-name.quil-extpack", Pack().standard(
        xml=DESCRIPTOR.replace(b"<Name>Good Pack</Name>", b"<Name>Bad_Pack</Name>")).tar_bytes()
    yield "dot-slash-names.quil-extpack", Pack().add("./ExtPack.xml", DESCRIPTOR).add("./ExtPack-license.txt", LICENSE) \
        .add("./lib/", kind=tarfile.DIRTYPE, mode=0o755).add("./lib/x", b"x").add("./ExtPack.signature", SIGNATURE) \
        .tar_bytes()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    for sub in ("packs", "tar", "manifest", "xml"):
        shutil.rmtree(os.path.join(outdir, sub), ignore_errors=True)
        os.makedirs(os.path.join(outdir, sub))
    good_pack_with_tools(outdir)
    for name, tar in hostile_packs():
        write_pack(outdir, name, tar)
    # A plain tar where a compressed one belongs.
    with open(os.path.join(outdir, "packs", "plain-tar.quil-extpack"), "wb") as f:
        f.write(Pack().standard().tar_bytes())
    with open(os.path.join(outdir, "xml", "good.xml"), "wb") as f:
        f.write(DESCRIPTOR)
    with open(os.path.join(outdir, "xml", "minimal.xml"), "wb") as f:
        f.write(b'<QuillstoneExtensionPack version="1.0"><Name>abc</Name><Description>d</Description>'
                b'<Version>1.0</Version><MainModule>m</MainModule><QRDEModule/></QuillstoneExtensionPack>')
    with open(os.path.join(outdir, "manifest", "mixed.manifest"), "wb") as f:
        f.write(b"SHA256 (a) = " + b"A" * 64 + b"\r\nSIZE (a) = 12\n\nSHA1 (b)= " + b"0" * 40 + b"\nMD5 (c) = "
                + b"f" * 32 + b"\n")


if __name__ == "__main__":
    main()
