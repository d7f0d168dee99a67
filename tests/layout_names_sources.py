#!/usr/bin/env python3
"""Checks that the Layout section of CONTRIBUTING.md names every file of src/: by its whole name
(`src/line_end.h`), or, for a header and its source, by the name they share (`src/run`).

    layout_names_sources.py CONTRIBUTING SOURCE-FOLDER
"""
import os
import re
import sys


def layout_section(text):
    """The lines between "## Layout" and the next "## " heading, as one text."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("## "):
            inside = line == "## Layout"
        elif inside:
            lines.append(line)
    return "\n".join(lines)


def names_file(layout, name):
    stem = name.split(".", 1)[0]
    return any(re.search(rf"`src/{re.escape(form)}`", layout) for form in (name, stem))


def main():
    contributing, source_folder = sys.argv[1:3]
    with open(contributing, encoding="utf-8") as file:
        layout = layout_section(file.read())
    if not layout:
        print(f"{contributing} has no Layout section")
        return 1
    missing = sorted(name for name in os.listdir(source_folder)
                     if not names_file(layout, name))
    for name in missing:
        print(f"FAILED: the Layout section does not name src/{name}")
    print(f"layout: {len(os.listdir(source_folder))} files of src/, {len(missing)} not named")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
