#!/usr/bin/env python3
"""Checks that the documents quote their speed and memory figures from the benchmark's results.

bench/run.py writes the results file: the machine, the date, the command, how long the run took,
and its tables and targets. In each document given (doc/performance.md, bench/README.md), each
figure with a decimal point (a time, a ratio, a size, a count per byte, a duration) must be one
that the results file holds, with its unit, and each table row or target line quoted must be a
line of it as it stands.

    benchmark_figures.py RESULTS DOCUMENT[#SECTION]...
"""
import re
import sys

FIGURE = re.compile(r"\d+\.\d+(?:x| ?(?:ms|s|MiB|GiB|KiB|minutes)\b)?")
QUOTED_LINE = re.compile(r"^(\| .*\d+\.\d+.* \||(?:MET|NOT MET)\s+.*)$")
FACTS = ("Machine", "Date", "Command", "Duration")


def section(text, heading):
    """The lines under `heading` (a "## " heading) up to the next such heading."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("## "):
            inside = line == "## " + heading
        elif inside:
            lines.append(line)
    return lines


def check_document(lines, results, results_lines):
    """The failures of one document's lines, as texts."""
    failures = []
    for number, line in enumerate(lines, 1):
        if QUOTED_LINE.match(line.strip()) and line.strip() not in results_lines:
            failures.append(f"line {number} is not a line of the results: {line.strip()}")
            continue
        for figure in FIGURE.findall(line):
            if not re.search(re.escape(figure) + r"(?![\d.])", results):
                failures.append(f"line {number}: {figure} is not in the results: {line.strip()}")
    return failures


def main():
    results_path, documents = sys.argv[1], sys.argv[2:]
    with open(results_path, encoding="utf-8") as file:
        results = file.read()
    results_lines = {line.strip() for line in results.splitlines()}
    failures = [f"the results name no {fact}" for fact in FACTS
                if not re.search(rf"^- {fact}: \S", results, re.M)]
    for document in documents:
        path, _, heading = document.partition("#")
        with open(path, encoding="utf-8") as file:
            text = file.read()
        lines = section(text, heading) if heading else text.splitlines()
        if not lines:
            failures.append(f"{document}: nothing to check")
        failures += [f"{document}: {failure}"
                     for failure in check_document(lines, results, results_lines)]
    for failure in failures:
        print("FAILED: " + failure)
    print(f"benchmark figures: {len(documents)} documents, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
