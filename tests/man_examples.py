#!/usr/bin/env python3
"""Renders the manual pages as a reader sees them and runs the examples they show.

Each page is rendered by man -l in a UTF-8 locale, 80 columns wide (mandoc -T utf8 where man is
missing). Each example block of its source (.EX to .EE) must be shown with the lines of its
source, and is then checked as it is shown, with the harness of tests/readme_examples.py:
- a block that starts with "$ COMMAND" is a terminal: the command runs, given the answers the
  block shows, and must print the block's other lines;
- a block that calls firstline.exe holds command prompt lines, which must call the program as
  it takes it and rewrite the file they name;
- the failure report is compared with the one the program writes without standard input, the
  code location aside;
- any other block that starts with a command or an assignment is shell: bash -n must accept it,
  and run it must end with status 0;
- the rest (a line the program writes that cannot be made here) only keeps its lines.
No word of a page may be hyphenated at a line's end.
The shell blocks and terminals of a page run in turn in one scratch folder holding a copy of the
sample as hello.pl, as a reader following the page would. Every page must show the same examples
as the first one, but for the comments of shell lines, and have the sections of SECTIONS in the
same order, each in its language, with as many subsections under each as the first page.

    man_examples.py PROGRAM SAMPLE PAGE...
"""
import os
import re
import shutil
import subprocess
import sys

import readme_examples as harness

# The troff escapes the examples use, as the reader sees them.
ESCAPES = {r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\e": "\\", r"\&": "", r"\:": "",
           r"\%": "", r"\fB": "", r"\fI": "", r"\fR": "", r"\fP": ""}
ESCAPE = re.compile("|".join(re.escape(escape) for escape in ESCAPES))

# Blocks that show what a command writes to standard error, by the start of their first line:
# the command, and the code location that differs from one build to another.
SHOWN_ERRORS = {"EInOutError": "firstline 0<&-"}
CODE_LOCATION = re.compile(r"\b[0-9A-F]{8}\b")

# The sections of a manual page in their order, in English and in Japanese.
SECTIONS = [
    ("NAME", "名前"), ("SYNOPSIS", "書式"), ("DESCRIPTION", "説明"), ("OPTIONS", "オプション"),
    ("EXIT STATUS", "終了ステータス"), ("MESSAGES", "メッセージ"),
    ("IN SCRIPTS", "スクリプトでの使い方"), ("ENVIRONMENT", "環境変数"), ("FILES", "ファイル"),
    ("EXAMPLES", "例"), ("NOTES", "注意"), ("SEE ALSO", "関連項目"),
    ("REPORTING BUGS", "バグの報告"), ("COPYRIGHT", "著作権"),
]


def source_blocks(page):
    """The example blocks of the page's source, as the lines a reader should see."""
    blocks, block = [], None
    for line in page.splitlines():
        if line.startswith(".EX"):
            block = ""
        elif line.startswith(".EE"):
            blocks.append(block.splitlines())
            block = None
        elif block is not None and not line.startswith("."):
            text = ESCAPE.sub(lambda match: ESCAPES[match.group(0)], line)
            # \c joins the next input line to this one.
            block += text[:-2] if text.endswith(r"\c") else text + "\n"
    return blocks


def outline(page):
    """The page's sections, each as its heading and the number of its subsections."""
    sections = []
    for line in page.splitlines():
        heading = line[4:].strip().strip('"')
        if line.startswith(".SH "):
            sections.append([heading, 0])
        elif line.startswith(".SS ") and sections:
            sections[-1][1] += 1
    return sections


def check_outline(sections, first_sections):
    """The page's sections must be those of SECTIONS, in order and in one language, with as many
    subsections each as the first page's. Returns the failures, as texts."""
    headings = [heading for heading, _ in sections]
    languages = [[section[column] for section in SECTIONS] for column in (0, 1)]
    if headings not in languages:
        return [f"the sections are {headings!r}, not {languages[0]!r} or {languages[1]!r}"]
    counts = [count for _, count in sections]
    first_counts = [count for _, count in first_sections]
    if counts != first_counts:
        return [f"subsections per section {counts!r}, the first page has {first_counts!r}"]
    return []


def read_page(path):
    opener = subprocess.run(["gzip", "-dc", path], capture_output=True, check=True).stdout \
        if path.endswith(".gz") else open(path, "rb").read()
    return opener.decode("utf-8")


def render(path):
    """The page as man shows it in a UTF-8 locale, 80 columns wide."""
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    if shutil.which("man"):
        command = ["man", "-l", path]
    else:
        command = ["mandoc", "-T", "utf8", "-O", "width=80", path]
    output = subprocess.run(command, env=environment, capture_output=True, check=True).stdout
    # Bold and underline as overstrikes, where the formatter writes them.
    return re.sub(".\b", "", output.decode("utf-8")).splitlines()


def shown_block(rendered, first):
    """The rendered block that starts with the line `first`: that line and the lines after it
    indented as far, blank lines inside included; None when no line shows `first`."""
    for index, line in enumerate(rendered):
        indent = len(line) - len(line.lstrip(" "))
        if first and line[indent:].rstrip() == first.rstrip():
            block = [line[indent:].rstrip()]
            for after in rendered[index + 1:]:
                if after.strip() and len(after) - len(after.lstrip(" ")) < indent:
                    break
                block.append(after[indent:].rstrip())
            while block and not block[-1]:
                block.pop()
            return block
    return None


def is_shell(lines, scratch):
    first = lines[0].split()[0] if lines and lines[0].split() else ""
    word = first.split("=")[0]
    return "=" in first and word.isidentifier() or \
        shutil.which(first, path=scratch.environment["PATH"]) is not None


def check_shown_error(lines, scratch):
    """The failure report as the program writes it, with the code locations masked."""
    command = next(command for start, command in SHOWN_ERRORS.items()
                   if lines[0].startswith(start))
    written = scratch.run(["bash", "-c", command], scratch.work_folder()).stderr
    got = [CODE_LOCATION.sub("XXXXXXXX", line) for line in written.splitlines()]
    want = [CODE_LOCATION.sub("XXXXXXXX", line) for line in lines]
    while got and not got[-1]:
        got.pop()
    return [] if got == want else [f"{command} writes {got!r}; the page shows {want!r}"]


def check_block(lines, work, scratch):
    """Checks one block as it is shown; returns the failures, as texts."""
    if lines[0].startswith("$ "):
        return harness.run_transcript(lines, work, scratch)
    if any(harness.WINDOWS_PROGRAM in line for line in lines):
        return [failure for line in harness.join_continued(lines)
                for failure in harness.run_command_prompt_line(line, scratch.work_folder(),
                                                               scratch)]
    if any(lines[0].startswith(start) for start in SHOWN_ERRORS):
        return check_shown_error(lines, scratch)
    if is_shell(lines, scratch):
        return harness.check_shell_syntax(lines, scratch) or \
            harness.run_shell_block(lines, work, scratch)
    return []


def without_comments(block):
    return [re.sub(r"\s+#\s.*$", "", line) for line in block]


def check_page(path, scratch):
    """Checks every example block of one page; returns the blocks as shown and the number of
    failures."""
    rendered = render(path)
    work = scratch.work_folder()
    shown_blocks, failures = [], 0
    # A word hyphenated at a line's end reads as two, and cannot be copied as a command.
    broken = [line.strip() for line in rendered if line.endswith("\u2010")]
    failures += harness.report(f"{path}: no word broken at a line's end",
                               [f"broken: {line}" for line in broken])
    for source in source_blocks(read_page(path)):
        shown = shown_block(rendered, source[0] if source else "")
        name = f"{os.path.basename(os.path.dirname(path))}/{os.path.basename(path)}: " \
               f"{source[0] if source else '(empty block)'}"
        if shown is None:
            failures += harness.report(name, ["the rendered page does not show it"])
            continue
        problems = [] if shown == source else [
            "shown as\n" + "\n".join("      | " + line for line in shown) +
            "\n    but its source has the lines\n" +
            "\n".join("      | " + line for line in source)]
        failures += harness.report(name, problems + check_block(shown, work, scratch))
        shown_blocks.append(shown)
    if not shown_blocks:
        failures += harness.report(path, ["no example block"])
    return shown_blocks, failures


def main():
    program, sample, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures, first_blocks, first_sections = 0, None, None
    with harness.Scratch(program, sample) as scratch:
        for path in pages:
            sections = outline(read_page(path))
            first_sections = first_sections or sections
            failures += harness.report(f"{path}: its sections",
                                       check_outline(sections, first_sections))
            blocks, page_failures = check_page(path, scratch)
            failures += page_failures
            if first_blocks is None:
                first_blocks = blocks
            elif list(map(without_comments, blocks)) != list(map(without_comments, first_blocks)):
                failures += harness.report(f"{path} against {pages[0]}", [
                    "the pages do not show the same examples (comments aside)"])
    print(f"manual page examples: {len(pages)} pages, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
