#!/usr/bin/env python3
"""Runs every shell command that README.md's Usage section shows, as a user would.

Each ```sh block of the section runs in bash, in a scratch folder that holds a copy of
samples/hello.pl as hello.pl, with the firstline under test first on PATH and the variables the
script examples use (old, new, f) set. A block must exit with status 0, and a command followed
by a comment "# -> TEXT" must print exactly TEXT.

    readme_examples.py PROGRAM README SAMPLE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def usage_blocks(readme):
    """The ```sh blocks between "## Usage" and the next "## " heading."""
    blocks, block, in_usage = [], None, False
    for line in readme.splitlines():
        if line.startswith("## "):
            in_usage = line == "## Usage"
        elif in_usage and line.startswith("```"):
            if block is None and line == "```sh":
                block = []
            elif block is not None:
                blocks.append(block)
                block = None
        elif block is not None:
            block.append(line)
    return blocks


def run(script, directory, environment):
    return subprocess.run(["bash", "-c", script], cwd=directory, env=environment,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def main():
    program, readme_path, sample = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as readme:
        blocks = usage_blocks(readme.read())
    if not blocks:
        print("no ```sh block in the Usage section")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        bin_directory = os.path.join(scratch, "bin")
        os.mkdir(bin_directory)
        os.symlink(os.path.abspath(program), os.path.join(bin_directory, "firstline"))
        environment = dict(os.environ, PATH=bin_directory + os.pathsep + os.environ["PATH"],
                           LC_ALL="C.UTF-8", old="#!/usr/local/bin/perl",
                           new="#!/usr/bin/perl", f="hello.pl")
        for block in blocks:
            work = tempfile.mkdtemp(dir=scratch)
            shutil.copy(sample, os.path.join(work, "hello.pl"))
            lines = []
            for line in block:
                command, arrow, expected = line.partition("# -> ")
                if not arrow:
                    lines.append(line)
                    continue
                lines.append(f"printf '%s\\n' \"$({command.strip()})\" >> .expected-output")
                with open(os.path.join(work, ".expected"), "a", encoding="utf-8") as out:
                    out.write(expected + "\n")
            result = run("set -e\n" + "\n".join(lines), work, environment)
            got = ""
            if os.path.exists(os.path.join(work, ".expected")):
                with open(os.path.join(work, ".expected-output"), encoding="utf-8") as out:
                    got = out.read()
                with open(os.path.join(work, ".expected"), encoding="utf-8") as out:
                    want = out.read()
                if got != want:
                    print(f"FAILED: printed {got!r}, the README says {want!r}")
                    failures += 1
            if result.returncode != 0:
                print(f"FAILED: status {result.returncode}\n{result.stderr}")
                failures += 1
            print(f"{'ok' if result.returncode == 0 else 'FAILED'}: {block[0]}")
    print(f"README usage examples: {len(blocks)} blocks, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
