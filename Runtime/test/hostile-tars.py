#!/usr/bin/env python3
"""Writes the hostile archives of the tar tests into the folder given, one file per case,
named after the case: members that are not plain relative files, names seen twice, and
archives cut short or damaged."""
import io
import sys
import tarfile


def member(name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mode = 0o644
    return info, io.BytesIO(data) if kind == tarfile.REGTYPE else None


def archive(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, data)
    return bytearray(out.getvalue())


def main(folder):
    def good():
        return member("a.ovf", data=b"<Envelope/>")

    cases = {
        "good": archive([good(), member("x.vmdk", data=b"disk")]),
        "absolute": archive([good(), member("/etc/x.vmdk", data=b"disk")]),
        "parent": archive([good(), member("../x.vmdk", data=b"disk")]),
        "climbing": archive([good(), member("a/../../x", data=b"disk")]),
        "symlink": archive([good(), member("x.vmdk", tarfile.SYMTYPE, link="/etc/passwd")]),
        "hardlink": archive([good(), member("x.vmdk", tarfile.LNKTYPE, link="a.ovf")]),
        "chardev": archive([good(), member("x.vmdk", tarfile.CHRTYPE)]),
        "directory": archive([good(), member("x.vmdk", tarfile.DIRTYPE)]),
        "duplicate": archive([good(), member("x.vmdk", data=b"one"), member("x.vmdk", data=b"two")]),
    }
    # The disk member claims 5000 bytes; the file ends 1000 bytes into them.
    truncated = archive([good(), member("x.vmdk", data=b"d" * 5000)])
    cases["truncated"] = truncated[:1024 + 512 + 1000]
    # One byte of the second header's name changed: its checksum no longer fits.
    damaged = archive([good(), member("x.vmdk", data=b"disk")])
    damaged[1024] ^= 1
    cases["checksum"] = damaged
    for name, data in cases.items():
        with open(f"{folder}/{name}.ova", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
