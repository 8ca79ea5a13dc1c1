#!/usr/bin/env python3
"""Generates code and the summary from the API description.

    gen-api.py --out DIR --templates TEMPLATE_DIR [--render NAME]... FILE.qidl...

Reads every FILE.qidl into one model, checks it, and renders each TEMPLATE_DIR/NAME.j2
into DIR/NAME. Without --render it only checks. Problems go to standard error, one per
line with file and line, and the exit status is 1.
"""
import argparse
import os
import sys

# The build runs this from the source tree: leave no byte code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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


def iid_initializer(item):
    """The GUID initializer of an interface id or a class id."""
    d1, d2, d3, d4 = item.clsid_fields() if hasattr(item, "clsid_fields") else item.iid_fields()
    return (f"{{0x{d1:08x}, 0x{d2:04x}, 0x{d3:04x}, {{"
            + ", ".join(f"0x{b:02x}" for b in d4) + "}}")


def render(model, template_dir, names, out_dir):
    import jinja2  # only rendering needs it; checking alone stays quick

    env = jinja2.Environment(loader=jinja2.FileSystemLoader(template_dir),
                             undefined=jinja2.StrictUndefined, trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True)
    env.filters.update(cxx_type=cxx_type, cxx_param_type=cxx_param_type, cxx_param=cxx_param,
                       cxx_params=cxx_params, iid_initializer=iid_initializer)
    os.makedirs(out_dir, exist_ok=True)
    for name in names:
        text = env.get_template(name + ".j2").render(model=model)
        path = os.path.join(out_dir, name)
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
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    try:
        model = qidl.load(args.files)
    except qidl.DescriptionError as error:
        for problem in error.problems:
            print(problem, file=sys.stderr)
        return 1
    render(model, args.templates, args.render, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
