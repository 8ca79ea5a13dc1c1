#!/usr/bin/env python3
"""Generates the 3D headers and the summary from the call description.

    gen-gl.py --registry gl.xml --out DIR --templates TEMPLATE_DIR [--render NAME]... FILE.gld...

Reads every FILE.gld and the registry into one model, checks it, and renders each
TEMPLATE_DIR/NAME.j2 into DIR/NAME (NAME may start with a folder, which only the output takes). Without --render it only checks. Problems go to standard
error, one per line with file and line, and the exit status is 1.
"""
import argparse
import os
import sys

# The build runs this from the source tree: leave no byte code there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glcalls  # noqa: E402


def render(model, template_dir, names, out_dir):
    import jinja2  # only rendering needs it; checking alone stays quick

    env = jinja2.Environment(loader=jinja2.FileSystemLoader(template_dir),
                             undefined=jinja2.StrictUndefined, trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True)
    os.makedirs(out_dir, exist_ok=True)
    for name in names:
        # NAME may carry a folder: wire/cr_opcodes.h renders templates/cr_opcodes.h.j2.
        text = env.get_template(os.path.basename(name) + ".j2").render(model=model)
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Unchanged outputs keep their time stamps, so nothing that includes them rebuilds.
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--registry", required=True)
    parser.add_argument("--out", default=".")
    parser.add_argument("--templates", default=os.path.join(os.path.dirname(__file__), "templates"))
    parser.add_argument("--render", action="append", default=[])
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    try:
        model = glcalls.load(args.files, args.registry)
    except glcalls.DescriptionError as error:
        for problem in error.problems:
            print(problem, file=sys.stderr)
        return 1
    render(model, args.templates, args.render, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
