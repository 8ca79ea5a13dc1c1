#!/usr/bin/env python3
"""Generates code and the summary from the API description.

    gen-api.py --out DIR --templates TEMPLATE_DIR [--render NAME]... [--render-split NAME:N]...
               FILE.qidl...

Reads every FILE.qidl into one model, checks it, and renders each TEMPLATE_DIR/NAME.j2
into DIR/NAME. A split output is rendered N times, as NAME with "-1" to "-N" before its
suffix, each time with `part` (1 to N) and `parts` set: generated sources too large for one
compiler run. Without --render it only checks. Problems go to standard error, one per
line with file and line, and the exit status is 1.
"""
import argparse
import os
import sys

# The build runs this from the source tree: leave no byte code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guiwrap  # noqa: E402
import qidl  # noqa: E402

CXX_SCALARS = {
    "boolean": "BOOL", "octet": "BYTE", "short": "SHORT", "ushort": "USHORT", "long": "LONG",
    "ulong": "ULONG", "long64": "LONG64", "ulong64": "ULONG64", "wstring": "BSTR",
    "uuid": "BSTR", "guid": "GUID", "octetptr": "BYTE *",
}


def cxx_type(type_):
    """The C++ type of an in parameter."""
    if type_.kind == "sequence":
        return "SAFEARRAY *"
    if type_.kind == "interface":
        return f"{type_.name} *"
    if type_.kind == "enum":
        return type_.name
    if type_.name == "guid":
        return "REFGUID"
    return CXX_SCALARS[type_.name]


def cxx_param_type(param):
    if param.direction == "in":
        return cxx_type(param.type)
    base = "GUID" if param.type.name == "guid" else cxx_type(param.type)
    return base + "*" if base.endswith("*") else base + " *"


def cxx_param(param):
    """A parameter declaration: "BSTR aName", "IHost **aHost"."""
    text = cxx_param_type(param)
    return text + param.name.text if text.endswith("*") else f"{text} {param.name.text}"


def cxx_params(member):
    return ", ".join(cxx_param(p) for p in member.params)


RPC_TYPES = {
    "boolean": "Bool", "octet": "Octet", "short": "Short", "ushort": "UShort", "long": "Long",
    "ulong": "ULong", "long64": "Long64", "ulong64": "ULong64", "wstring": "String",
    "uuid": "String", "guid": "Guid", "octetptr": "OctetPtr",
}
# Array elements the SAFEARRAY stand-in can hold.
RPC_ARRAY_ELEMENTS = ("boolean", "octet", "long", "ulong", "long64", "ulong64", "wstring", "uuid")


def rpc_type(type_):
    """The transport's name of a value's type (of the elements, for an array)."""
    if type_.kind == "sequence":
        type_ = type_.element
    if type_.kind == "interface":
        return "Interface"
    if type_.kind == "enum":
        return "Enum"
    return RPC_TYPES[type_.name]


def rpc_param_desc(param):
    """The marshaller's description of a parameter."""
    type_ = param.type
    is_array = type_.kind == "sequence"
    element = type_.element if is_array else type_
    if is_array and element.kind == "scalar" and element.name not in RPC_ARRAY_ELEMENTS:
        raise ValueError(f"{param.name.text}: arrays of {element.name} cannot be marshalled")
    iid = f"&IID_{element.name}" if element.kind == "interface" else "nullptr"
    direction = "In" if param.direction == "in" else "Out"
    return (f"{{Dir::{direction}, Type::{rpc_type(type_)}, {'true' if is_array else 'false'}, "
            f"{iid}, \"{param.name.text}\"}}")


def rpc_in_process_only(member):
    """True for members that pass addresses of the caller's memory."""
    def is_address(type_):
        return type_.name == "octetptr" or (type_.element is not None and is_address(type_.element))
    return any(is_address(p.type) for p in member.params)


def rpc_proxy_arg(param):
    """How a proxy method hands one argument to the marshaller."""
    return f"inArg({param.name.text})" if param.direction == "in" else param.name.text


def rpc_stub_arg(param, index):
    """How a stub passes unpacked argument number index to the method."""
    if param.direction != "in":
        return f"static_cast<{cxx_param_type(param)}>(a[{index}])"
    if param.type.kind == "scalar" and param.type.name == "guid":
        return f"*static_cast<const GUID *>(a[{index}])"
    return f"*static_cast<{cxx_type(param.type)} *>(a[{index}])"


def iid_initializer(item):
    """The GUID initializer of an interface id or a class id."""
    d1, d2, d3, d4 = item.clsid_fields() if hasattr(item, "clsid_fields") else item.iid_fields()
    return (f"{{0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, {{"
            + ", ".join(f"0x{b:02x}" for b in d4) + "}}")


def split_names(spec):
    """"NAME:N" to [(NAME, output name, part)] for parts 1 to N."""
    name, count = spec.rsplit(":", 1)
    stem, dot, suffix = name.rpartition(".")
    return [(name, f"{stem}-{i}{dot}{suffix}", i, int(count)) for i in range(1, int(count) + 1)]


def split_runs(items, parts, attribute):
    """`items` in `parts` consecutive runs of about equal total length of the list `attribute`
    of each, for parallel compiling."""
    def weight(item):
        return len(getattr(item, attribute)) + 1
    total = sum(weight(i) for i in items)
    runs, run, size = [], [], 0
    for item in items:
        run.append(item)
        size += weight(item)
        if size >= total * (len(runs) + 1) / parts and len(runs) < parts - 1:
            runs.append(run)
            run = []
    runs.append(run)
    while len(runs) < parts:
        runs.append([])
    return runs


def render(model, template_dir, names, out_dir, prefix="QuilAPI", splits=()):
    import jinja2  # only rendering needs it; checking alone stays quick

    env = jinja2.Environment(loader=jinja2.FileSystemLoader(template_dir),
                             undefined=jinja2.StrictUndefined, trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True)
    env.filters.update(cxx_type=cxx_type, cxx_param_type=cxx_param_type, cxx_param=cxx_param,
                       cxx_params=cxx_params, iid_initializer=iid_initializer,
                       rpc_param_desc=rpc_param_desc, rpc_in_process_only=rpc_in_process_only,
                       rpc_proxy_arg=rpc_proxy_arg, rpc_stub_arg=rpc_stub_arg)
    env.globals.update(guiwrap=guiwrap, split_runs=split_runs)
    os.makedirs(out_dir, exist_ok=True)
    jobs = [(name, name, {}) for name in names]
    for spec in splits:
        jobs += [(name, out, {"part": part, "parts": parts})
                 for name, out, part, parts in split_names(spec)]
    for name, out, extra in jobs:
        text = env.get_template(name + ".j2").render(model=model, prefix=prefix, **extra)
        path = os.path.join(out_dir, out)
        # Unchanged outputs keep their time stamps, so nothing that includes them rebuilds.
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=".")
    parser.add_argument("--templates", default=os.path.join(os.path.dirname(__file__), "templates"))
    parser.add_argument("--render", action="append", default=[])
    parser.add_argument("--prefix", default="QuilAPI",
                        help="names the generated registration function (registerPREFIXProxies)")
    parser.add_argument("--render-split", action="append", default=[])
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    try:
        model = qidl.load(args.files)
    except qidl.DescriptionError as error:
        for problem in error.problems:
            print(problem, file=sys.stderr)
        return 1
    render(model, args.templates, args.render, args.out, args.prefix, args.render_split)
    return 0


if __name__ == "__main__":
    sys.exit(main())
