#!/usr/bin/env python3
"""Runs the commands that the read-mes show, as a user would.

README.md: each ```sh block of the Usage section runs in bash, in a scratch folder that holds a
copy of samples/hello.pl as hello.pl, with the firstline under test first on PATH and the
variables the script examples use (old, new, f) set. A block must exit with status 0, and a
command followed by a comment "# -> TEXT" must print exactly TEXT, where <version> stands for
the version of project() in CMakeLists.txt. Each ```bat line of the
section, and each command line of the Windows read-me (its lines indented by four blanks), is a
command prompt line: it must call firstline.exe with the two lines and the files the program
takes (or, as a synopsis, name them), and run with them (a "for /r" loop over the scratch
folder's files), it must rewrite the files it names; a file argument with * or ? names the files
of the folder it matches, as the Windows build expands it. A call whose only argument asks for
the help (--help, /?) or the version (--version) must answer as the program does.

    readme_examples.py PROGRAM README SAMPLE [WINDOWS-README]

The functions here are the harness that tests/man_examples.py runs the manual pages' examples
with too.
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile

SEARCH_LINE = "#!/usr/local/bin/perl"
WINDOWS_PROGRAM = "firstline.exe"
# The lone arguments that ask for the help or the version, with the one the Linux build answers
# the same way: /? is the Windows form of --help.
REQUESTS = {"--help": "--help", "/?": "--help", "--version": "--version"}


def project_version():
    """The version that project() in CMakeLists.txt sets, the one place it is set."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "CMakeLists.txt")
    with open(path, encoding="utf-8") as cmake_lists:
        return re.search(r"^project\(firstline VERSION ([0-9.]+)", cmake_lists.read(),
                         re.MULTILINE).group(1)


class Scratch:
    """A scratch folder with the program under test first on PATH as `firstline`, and the
    environment the examples run in."""

    def __init__(self, program, sample):
        self.sample = sample
        self.directory = tempfile.mkdtemp(prefix="firstline-examples-")
        bin_directory = os.path.join(self.directory, "bin")
        os.mkdir(bin_directory)
        os.symlink(os.path.abspath(program), os.path.join(bin_directory, "firstline"))
        self.environment = dict(os.environ, PATH=bin_directory + os.pathsep + os.environ["PATH"],
                                LC_ALL="C.UTF-8", old=SEARCH_LINE, new="#!/usr/bin/perl",
                                f="hello.pl")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.directory, ignore_errors=True)

    def work_folder(self):
        """A new folder holding a copy of the sample as hello.pl."""
        work = tempfile.mkdtemp(dir=self.directory)
        shutil.copy(self.sample, os.path.join(work, "hello.pl"))
        return work

    def run(self, argv, work, stdin=""):
        return subprocess.run(argv, cwd=work, env=self.environment, input=stdin,
                              capture_output=True, text=True)


def check_shell_syntax(lines, scratch):
    """bash -n over the block: the failures, as texts."""
    result = scratch.run(["bash", "-n", "-c", "\n".join(lines)], scratch.directory)
    return [] if result.returncode == 0 else ["bash -n: " + result.stderr.strip()]


def run_shell_block(lines, work, scratch):
    """Runs the block in bash with "set -e": it must end with status 0, and each command
    followed by "# -> TEXT" must print TEXT. Returns the failures, as texts."""
    script, expected = [], []
    for line in lines:
        command, arrow, text = line.partition("# -> ")
        if arrow:
            script.append(f"printf '%s\\n' \"$({command.strip()})\" >> .expected-output")
            expected.append(text.replace("<version>", project_version()))
        else:
            script.append(line)
    output_path = os.path.join(work, ".expected-output")
    result = scratch.run(["bash", "-c", "set -e\n" + "\n".join(script)], work)
    failures = []
    if result.returncode != 0:
        failures.append(f"status {result.returncode}: {result.stderr.strip()}")
    if expected:
        got = ""
        if os.path.exists(output_path):
            with open(output_path, encoding="utf-8") as output:
                got = output.read()
            os.unlink(output_path)
        if got.splitlines() != expected:
            failures.append(f"printed {got.splitlines()!r}, the document says {expected!r}")
    return failures


def run_transcript(lines, work, scratch):
    """A block that shows "$ COMMAND" and then what the terminal shows: the command's output
    with the answers typed to it. The command first runs in a copy of the folder with nothing
    typed, which tells the lines it prints from the answers; it then runs with those answers
    and must print the block's other lines. Returns the failures, as texts."""
    command, shown = lines[0][2:], lines[1:]
    probe = tempfile.mkdtemp(dir=scratch.directory)
    shutil.copytree(work, probe, dirs_exist_ok=True)
    printed = scratch.run(["bash", "-c", command], probe).stdout.splitlines()
    answers, output, next_printed = [], [], 0
    for line in shown:
        if next_printed < len(printed) and line == printed[next_printed]:
            output.append(line)
            next_printed += 1
        else:
            answers.append(line)
    typed = "".join(answer + "\n" for answer in answers)
    result = scratch.run(["bash", "-c", command], work, typed)
    if result.stdout.splitlines() != output:
        return [f"typing {answers!r}, it printed {result.stdout.splitlines()!r}; "
                f"the document shows {output!r}"]
    return []


def split_command_line(text):
    """Splits a command prompt line as the program's Windows build does: at blanks outside
    double quotes, the quotes removed."""
    words, word, quoted, started = [], "", False, False
    for char in text:
        if char == '"':
            quoted, started = not quoted, True
        elif char in " \t" and not quoted:
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + char, True
    if started:
        words.append(word)
    return words


def first_line_of(path):
    with open(path, "rb") as file:
        return file.readline().rstrip(b"\r\n").decode("utf-8", "replace")


def expand_like_windows(name, work):
    """The files of the folder `work` that the file argument `name` stands for: those its
    wildcards match, when it has any and they match a file, else `name` itself."""
    if not any(wildcard in name for wildcard in "*?"):
        return [name]
    folder, _, pattern = name.replace("\\", "/").rpartition("/")
    base = os.path.join(work, folder)
    names = sorted(n for n in fnmatch.filter(os.listdir(base), pattern)
                   if os.path.isfile(os.path.join(base, n))) if os.path.isdir(base) else []
    return [os.path.join(folder, n) for n in names] or [name]


def check_request(argument, text, scratch):
    """A call whose only argument asks for the help or the version: the program answers it with
    status 0 at once, the help starting with how to call it, the version with "firstline"
    and the version of project(). Returns the failures, as texts."""
    result = scratch.run(["firstline", REQUESTS[argument]], scratch.directory)
    lines = result.stdout.splitlines()
    first = lines[0] if lines else ""
    wanted = f"firstline {project_version()}" if argument == "--version" else "使い方: firstline "
    if result.returncode != 0 or not first.startswith(wanted):
        return [f"status {result.returncode}, first line {first!r}, not {wanted!r}: {text}"]
    return []


def check_windows_call(text, work, scratch):
    """One call of firstline.exe: the synopsis names the operands; a lone --help, /? or
    --version is answered; an example gives the two lines and files, names files of the folder
    whose first line is the search line, and run with the same arguments, puts the replacement
    line in their place. Returns the failures, as texts."""
    words = split_command_line(text)
    if not words or words[0].lower() != WINDOWS_PROGRAM:
        return [f"the command is not {WINDOWS_PROGRAM}: {text}"]
    arguments = words[1:]
    if len(arguments) == 1 and arguments[0] in REQUESTS:
        return check_request(arguments[0], text, scratch)
    if arguments and arguments[0].startswith("["):
        if not re.fullmatch(r"\[[^][ ]+ \[[^][ ]+ \[[^][ ]+\]\]\]", " ".join(arguments)):
            return [f"the synopsis does not name the operands: {text}"]
        return []
    if len(arguments) < 3:
        return [f"{len(arguments)} arguments, not the search line, the replacement line and "
                f"files: {text}"]
    search, replacement = arguments[:2]
    names = [n for name in arguments[2:] for n in expand_like_windows(name, work)]
    for name in names:
        path = os.path.join(work, name)
        if not os.path.isfile(path):
            return [f"{name} is not a file of the folder: {text}"]
        if first_line_of(path) != search:
            return [f"the search line is not the first line of {name}, {first_line_of(path)!r}"]
    result = scratch.run(["firstline", search, replacement] + names, work)
    if result.returncode != 0 or result.stdout:
        return [f"status {result.returncode}, printed {result.stdout!r}: {text}"]
    for name in names:
        if first_line_of(os.path.join(work, name)) != replacement:
            return [f"the first line of {name} is {first_line_of(os.path.join(work, name))!r}, "
                    f"not {replacement!r}"]
    return []


def run_command_prompt_line(text, work, scratch):
    """A command prompt line: a call of firstline.exe, or "for /r %V in (PATTERN) do CALL",
    which makes the call for each file under the folder that matches the pattern, and must
    find at least one. Returns the failures, as texts."""
    loop = re.fullmatch(r"for /r (%\w) in \(([^)]*)\) do (.*)", text.strip())
    if not loop:
        return check_windows_call(text.strip(), work, scratch)
    variable, pattern, call = loop.groups()
    failures, found = [], 0
    for folder, _, names in os.walk(work):
        for name in fnmatch.filter(names, pattern):
            found += 1
            path = os.path.relpath(os.path.join(folder, name), work)
            failures += check_windows_call(call.replace(variable, path), work, scratch)
    return failures if found else [f"no file matches {pattern}: {text}"]


def join_continued(lines):
    """Command prompt lines, those ending in ^ joined with the next."""
    joined, pending = [], ""
    for line in lines:
        if line.endswith("^"):
            pending += line[:-1]
        else:
            joined.append(pending + line)
            pending = ""
    return joined + ([pending] if pending else [])


def report(name, failures):
    """Prints the outcome of one block; returns the number of failures."""
    print(f"{'FAILED' if failures else 'ok'}: {name}")
    for failure in failures:
        print(f"    {failure}")
    return len(failures)


def usage_blocks(readme):
    """The fenced blocks between "## Usage" and the next "## " heading, as (language,
    lines)."""
    blocks, block, in_usage = [], None, False
    for line in readme.splitlines():
        if line.startswith("## "):
            in_usage = line == "## Usage"
        elif in_usage and line.startswith("```"):
            if block is None:
                block = (line[3:], [])
            else:
                blocks.append(block)
                block = None
        elif block is not None:
            block[1].append(line)
    return blocks


def windows_readme_calls(text):
    """The Windows read-me's command lines: its lines indented by four blanks, no more."""
    return [line[4:] for line in text.splitlines() if re.match(r"    \S", line)]


def main():
    program, readme_path, sample = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as readme:
        blocks = usage_blocks(readme.read())
    shell = [lines for language, lines in blocks if language == "sh"]
    prompt_lines = [line for language, lines in blocks if language == "bat"
                    for line in join_continued(lines)]
    if not shell or not prompt_lines:
        print("the Usage section has no ```sh block or no ```bat block")
        return 1
    if len(sys.argv) > 4:
        with open(sys.argv[4], encoding="utf-8") as windows_readme:
            windows_calls = windows_readme_calls(windows_readme.read())
        if not windows_calls:
            print(f"no command line in {sys.argv[4]}")
            return 1
        prompt_lines += windows_calls
    failures = 0
    with Scratch(program, sample) as scratch:
        for lines in shell:
            failures += report(lines[0], run_shell_block(lines, scratch.work_folder(), scratch))
        for line in prompt_lines:
            failures += report(line, run_command_prompt_line(line, scratch.work_folder(),
                                                             scratch))
    print(f"read-me examples: {len(shell) + len(prompt_lines)} blocks and lines, "
          f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
