#!/usr/bin/env python3
"""Measures firstline against the tools people use instead, and checks its targets.

Usage: bench/run.py [--quick] [--only PART]... [--rounds N] [--dir DIR] [--firstline PATH]
                    [--results FILE]
       PART: single, many, linked, neighbour or large-linked

Generates the input files in a scratch directory (under DIR, by default $TMPDIR or /var/tmp; it
should be on a disk, not in memory, so that flushing to the disk costs what it costs), runs
build/release/firstline and each peer (cp, dd with conv=fsync, sed -i, perl -pi -e, dos2unix) on
a fresh copy of each file in turn, round after round, and prints the median wall time of each
tool, the ratio of firstline's time to each peer's, the peak memory (maximum resident set size
as GNU time's %M reports it) and whether each target is met. The scratch directory is removed at
the end. Peers that are missing are installed with apt-get when possible, else skipped.

It also counts instructions with valgrind's callgrind, which do not depend on the machine's load:
firstline's and sed -i's whole runs on a 32 MiB matching file of short LF lines, and the text
engine alone (build/release/bench/text_engine_count) writing CR LF, as the Windows build does.
firstline starts no other process, and frees an old content before its run returns: its count
includes that.

What it prints goes to the results file too (bench/results.md unless --results says otherwise):
each part under its own heading with the machine, the file system, the commit, the date, the
command, the tools' versions and how long the part took: the documents quote their figures from
that file alone.

It also runs firstline on many files at once (many): 2,000 matching scripts of 1 KiB in one run
(`firstline OLD NEW *.pl`), beside the durable floor (build/release/bench/durable_floor: what any
durable rewrite must at least do, with one syncfs and one fsync of the folder for them all),
`find -exec` running firstline once a file, `sed -i` over the same files, and `sed -i` followed
by `sync -f`, each on a fresh copy of the folder, in alternating rounds; and the peak memory of
one run over 100,000 small files.

Then three pairs, each timed in alternating rounds of the same run: 500 matching scripts that
each have a second hard link, which firstline rewrites in place, against 500 without (linked),
with the system calls a linked file costs; one run over 2 scripts against two runs over 1, each
beside 600 MB of another program's data written just before and not flushed (neighbour); and a
matching file of 256 MiB with a second hard link against the same file without (large-linked),
on the scratch directory's file system and, where root can mount a loop image of btrfs (or xfs
with reflink=1), on one that clones.

--quick runs 3 rounds and leaves out the 1 GiB files; the 1 GiB targets are then checked on the
256 MiB files and say so, and the peak memory of many files is taken at 20,000 files and says
so. --only runs the parts it names alone: it rewrites their parts of the results file and keeps
the others.
"""

import argparse
import collections
import ctypes
import datetime
import glob
import os
import resource
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

# The project's root, whose commit the results name.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SEARCH_LINE = "#!/usr/local/bin/perl"
REPLACEMENT_LINE = "#!/usr/bin/perl"
OTHER_FIRST_LINE = "#!/usr/bin/env perl"

# Lines of a Perl script, repeated to fill the files (about 30 bytes a line on average).
SCRIPT_LINES = [
    "use strict;",
    "use warnings;",
    "",
    "my %count;",
    "while (my $line = <STDIN>) {",
    "    chomp $line;",
    "    next if $line =~ /^\\s*#/;",
    "    my ($key, $value) = split /\\t/, $line, 2;",
    "    $count{$key} += $value // 1;",
    "}",
    "for my $key (sort { $count{$b} <=> $count{$a} } keys %count) {",
    '    printf "%-20s %8d\\n", $key, $count{$key};',
    "}",
    "",
    "# Reports the totals of each group of keys on standard error.",
    "sub report {",
    "    my ($name, @values) = @_;",
    '    warn "$name: ", scalar(@values), " values\\n";',
    "}",
]


class Case:
    """One input file and how firstline should treat it."""

    def __init__(self, name, size, line_end, first_line, long_line=False):
        self.name = name
        self.size = size
        self.line_end = line_end
        self.first_line = first_line
        self.long_line = long_line
        self.path = None

    @property
    def matches(self):
        return self.first_line == SEARCH_LINE


def make_cases(quick):
    lf, crlf = b"\n", b"\r\n"
    cases = [
        Case("1 KiB, LF, matching", KIB, lf, SEARCH_LINE),
        Case("1 KiB, LF, not matching", KIB, lf, OTHER_FIRST_LINE),
        Case("256 MiB, LF, matching", 256 * MIB, lf, SEARCH_LINE),
        Case("256 MiB, CR LF, matching", 256 * MIB, crlf, SEARCH_LINE),
        Case("256 MiB, LF, not matching", 256 * MIB, lf, OTHER_FIRST_LINE),
    ]
    if not quick:
        cases += [
            Case("1 GiB, LF, matching", GIB, lf, SEARCH_LINE),
            Case("1 GiB, CR LF, matching", GIB, crlf, SEARCH_LINE),
            Case("1 GiB, LF, not matching", GIB, lf, OTHER_FIRST_LINE),
        ]
    cases += [
        # One line of 200 MB: the first line itself, which does not match.
        Case("200 MB single line", 200 * 1000 * 1000, lf, "", long_line=True),
        # A matching first line, then one line of 200 MB that the rewrite streams through.
        Case("matching, then a 200 MB line", 200 * 1000 * 1000, lf, SEARCH_LINE, long_line=True),
    ]
    return cases


def write_case(case, directory):
    """Writes the file of `case`: its first line, then script lines (or one long line) up to
    its size."""
    case.path = os.path.join(directory, "input-%d.pl" % id(case))
    end = case.line_end
    head = (case.first_line.encode() + end) if case.first_line else b""
    with open(case.path, "wb") as out:
        out.write(head)
        remaining = case.size - len(head)
        if case.long_line:
            chunk = b"x" * MIB
            while remaining > len(end):
                count = min(len(chunk), remaining - len(end))
                out.write(chunk[:count])
                remaining -= count
            out.write(end[:remaining])
            return
        body = b"".join(line.encode() + end for line in SCRIPT_LINES)
        chunk = body * (MIB // len(body))  # Whole lines, about 1 MiB.
        while remaining >= len(chunk):
            out.write(chunk)
            remaining -= len(chunk)
        lines = [line.encode() + end for line in SCRIPT_LINES]
        for line in lines * (remaining // len(body) + 1):
            if len(line) + len(end) > remaining:
                break
            out.write(line)
            remaining -= len(line)
        # A last line of filler brings the file to its exact size.
        out.write(b"#" * (remaining - len(end)) + end if remaining >= len(end) else b"#" * remaining)


class Tool:
    """A program run on a fresh copy of an input. `command` maps the copy's path and an output
    path beside it to the argument vector."""

    def __init__(self, name, command, program, package=None):
        self.name = name
        self.command = command
        self.program = program
        self.package = package


def make_tools(firstline):
    sed_edit = "1s|^%s|%s|" % (SEARCH_LINE, REPLACEMENT_LINE)
    perl_edit = r"s|^\Q%s\E$|%s| if $. == 1; s/\r?\n\z/\n/" % (SEARCH_LINE, REPLACEMENT_LINE)
    return [
        Tool("firstline", lambda f, g: [firstline, SEARCH_LINE, REPLACEMENT_LINE, f], firstline),
        Tool("cp", lambda f, g: ["cp", f, g], "cp", "coreutils"),
        Tool("dd", lambda f, g: ["dd", "if=" + f, "of=" + g, "bs=1M", "conv=fsync", "status=none"],
             "dd", "coreutils"),
        Tool("sed", lambda f, g: ["sed", "-i", sed_edit, f], "sed", "sed"),
        Tool("perl", lambda f, g: ["perl", "-pi", "-e", perl_edit, f], "perl", "perl"),
        Tool("dos2unix", lambda f, g: ["dos2unix", "-q", f], "dos2unix", "dos2unix"),
    ]


def install_missing(packages):
    """Installs `packages` with apt-get when this process may; returns whether it tried."""
    if not packages or os.geteuid() != 0 or shutil.which("apt-get") is None:
        return False
    print("Installing missing packages: " + " ".join(sorted(packages)), flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    command = ["apt-get", "install", "-y", "-q"] + sorted(packages)
    if subprocess.run(command, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update", "-q"], env=env, stdout=subprocess.DEVNULL)
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL)
    return True


def available_tools(tools, gnu_time):
    """The tools that can run, after installing missing peers; reports the ones skipped."""
    missing = {t.package for t in tools[1:] if shutil.which(t.program) is None}
    if not os.access(gnu_time, os.X_OK):
        missing.add("time")
    install_missing(missing)
    if not os.access(gnu_time, os.X_OK):
        sys.exit("GNU time (%s) is missing: install the package 'time'" % gnu_time)
    usable = []
    for tool in tools:
        if shutil.which(tool.program) is None:
            print("Skipped: %s (not installed)" % tool.name)
        else:
            usable.append(tool)
    return usable


def run_timed(argv):
    """Runs `argv` directly, its standard streams on /dev/null, and returns its wall time in
    seconds; fails on a non-zero status."""
    streams = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=streams)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed with status %d: %s" % (os.waitstatus_to_exitcode(status), " ".join(argv)))
    return elapsed


def run_peak_memory(argv, gnu_time, directory):
    """Runs `argv` under GNU time and returns its peak resident set size in KiB. The figure
    comes from a run apart from the timed ones: a child started from this Python process would
    report Python's own peak instead."""
    report = os.path.join(directory, "time-report")
    with open(os.devnull, "wb") as null:
        status = subprocess.call([gnu_time, "-f", "%M", "-o", report] + argv, stdout=null,
                                 stdin=subprocess.DEVNULL)
    if status != 0:
        sys.exit("failed with status %d: %s" % (status, " ".join(argv)))
    with open(report) as text:
        return int(text.read().split()[-1])


LIBC = ctypes.CDLL(None, use_errno=True)


def flush(*folders):
    """Flushes to the disk the file system of each of `folders` (syncfs), and no other: a sync
    of every file system would wait for any of them that hangs, another program's FUSE mount
    among them."""
    for folder in folders:
        handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            if LIBC.syncfs(handle) != 0:
                error = ctypes.get_errno()
                raise OSError(error, "syncfs: %s" % os.strerror(error), folder)
        finally:
            os.close(handle)


def flush_folder(folder):
    """Flushes the file system of `folder`, and the one that holds its parent: where a loop image
    is mounted at `folder`, the image's own file then takes its writes too."""
    flush(folder, os.path.dirname(folder))


def fresh_copy(case, directory):
    """Copies the input of `case` anew and flushes it, so that no write-back of the copy
    overlaps the timed run; returns the copy's path and an output path beside it. The last
    run's files are removed and flushed first, so that freeing their blocks on the disk does
    not overlap the timed run either."""
    work = os.path.join(directory, "work.pl")
    output = os.path.join(directory, "output.pl")
    for path in (work, output):
        if os.path.exists(path):
            os.unlink(path)
    flush_folder(directory)
    shutil.copyfile(case.path, work)
    flush_folder(directory)
    time.sleep(0.1)  # Lets the system's deferred work after the flush settle.
    return work, output


def check_result(case, tool, work):
    """Checks that firstline did its work: a matching file now starts with the replacement line
    and LF, and a file that does not match is unchanged."""
    if tool.name != "firstline":
        return
    with open(work, "rb") as result:
        head = result.read(64)
    if case.matches:
        expected = REPLACEMENT_LINE.encode() + b"\n"
        ok = head.startswith(expected)
    else:
        with open(case.path, "rb") as original:
            ok = head == original.read(64)
    if not ok:
        sys.exit("firstline produced unexpected bytes on %s: %r" % (case.name, head))


def measure(case, tools, rounds, gnu_time, directory):
    """Runs every tool on `case`: one untimed round under GNU time for the peak memory, then
    `rounds` timed rounds, each tool in turn on its own fresh copy. Returns the medians and the
    peaks, by tool name."""
    times = {tool.name: [] for tool in tools}
    peaks = {}
    for round_number in range(rounds + 1):
        for tool in tools:
            work, output = fresh_copy(case, directory)
            argv = tool.command(work, output)
            if round_number == 0:
                peaks[tool.name] = run_peak_memory(argv, gnu_time, directory)
            else:
                times[tool.name].append(run_timed(argv))
            check_result(case, tool, work)
        print(".", end="", flush=True)
    for path in ("work.pl", "output.pl"):
        if os.path.exists(os.path.join(directory, path)):
            os.unlink(os.path.join(directory, path))
    medians = {name: statistics.median(values) for name, values in times.items()}
    return medians, peaks


def format_time(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def format_memory(kib):
    return "%.1f MiB" % (kib / 1024)


class Targets:
    """The targets of a part, each a line with the figures behind it, and whether all are met."""

    def __init__(self):
        self.lines = []
        self.met = True

    def check(self, met, text):
        self.met = self.met and met
        self.lines.append("%s  %s" % ("MET    " if met else "NOT MET", text))


def alternating_medians(ways, rounds):
    """The median of each way's times over `rounds` rounds, in each of which every way runs once
    in turn; `ways` pairs a name with a function that prepares its run, runs it and returns the
    seconds it took."""
    times = {name: [] for name, _ in ways}
    for _ in range(rounds):
        for name, run in ways:
            times[name].append(run())
        print(".", end="", flush=True)
    return {name: statistics.median(values) for name, values in times.items()}


def time_rows(medians, own_name):
    """Table rows of `medians`, each but `own_name`'s with that one's time divided by its own."""
    own = medians[own_name]
    return ["| %s | %s%s |" % (name, format_time(median),
                               "" if name == own_name else " (%.2f)" % (own / median))
            for name, median in medians.items()]


def section_text(heading, facts, caption, rows, targets, notes=()):
    """A part's section of the results file: its heading, the facts of the run that measured
    it, a table of times under `caption`, any notes, and its targets."""
    lines = [heading, ""] + ["- %s: %s" % fact for fact in facts]
    lines += ["", caption, "", "| how | time |", "|---|---|"] + rows
    lines += [line for note in notes for line in ("", note)]
    lines += ["", "Targets", "", "```"] + targets.lines + ["```"]
    return "\n".join(lines) + "\n"


def format_tables(cases, tools, results):
    """The median times with firstline's ratio to each peer, and the peak memory, as Markdown
    tables."""
    header = "| case | " + " | ".join(tool.name for tool in tools) + " |"
    rule = "|---|" + "---|" * len(tools)
    lines = ["Median wall time (in brackets: firstline's time divided by the peer's)", "",
             header, rule]
    for case in cases:
        medians, _ = results[case.name]
        own = medians["firstline"]
        cells = [format_time(own)]
        for tool in tools[1:]:
            cells.append("%s (%.2f)" % (format_time(medians[tool.name]), own / medians[tool.name]))
        lines.append("| %s | %s |" % (case.name, " | ".join(cells)))
    lines += ["", "Peak memory (maximum resident set size)", "", header, rule]
    for case in cases:
        _, peaks = results[case.name]
        cells = [format_memory(peaks[tool.name]) for tool in tools]
        lines.append("| %s | %s |" % (case.name, " | ".join(cells)))
    return "\n".join(lines) + "\n"


def short_lines_file(directory):
    """Writes a 32 MiB matching file of short Perl-like LF lines (about 15 bytes each)."""
    path = os.path.join(directory, "short-lines.pl")
    words = [b"my $x;", b"print $x;", b"}", b"", b"$count{$key}++;", b"next if /^#/;",
             b"use strict;", b"return $total;", b"    $n += 1;", b"sub report {"]
    body = b"".join(word + b"\n" for word in words)
    with open(path, "wb") as out:
        out.write(SEARCH_LINE.encode() + b"\n")
        out.write(body * (32 * MIB // len(body)))
    return path


def callgrind_instructions(argv, directory, collect=None):
    """The instructions that callgrind counts for `argv`'s main process (only within functions
    matching `collect`, when given).

    valgrind follows a fork, and a forked child writes its own counts when it ends, which can be
    after the main process has: each process writes its own file (%p, its process id), and only
    the main process's is read. Reading valgrind's standard error to its end also waits for such
    a child, which holds valgrind's copy of it, so that no file is written after this returns."""
    pattern = os.path.join(directory, "callgrind.out.%p")
    command = ["valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + pattern]
    if collect:
        command.append("--toggle-collect=" + collect)
    process = subprocess.Popen(command + argv, cwd=directory, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    _, errors = process.communicate()
    if process.returncode != 0:
        sys.exit("failed with status %d under callgrind: %s\n%s"
                 % (process.returncode, " ".join(argv), errors))
    total = None
    with open(pattern.replace("%p", str(process.pid))) as counts:
        for line in counts:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    for out in glob.glob(pattern.replace("%p", "*")):
        os.unlink(out)
    if total is None:
        sys.exit("callgrind wrote no total for: " + " ".join(argv))
    return total


def count_instructions(firstline, directory):
    """Instructions per input byte: firstline's and sed -i's whole runs on the short-lines file,
    and the text engine alone writing CR LF; None where valgrind or a program is missing."""
    counts = {}
    if shutil.which("valgrind") is None:
        return counts
    source = short_lines_file(directory)
    size = os.path.getsize(source)
    work = os.path.join(directory, "count.pl")
    runs = {
        "firstline": [firstline, SEARCH_LINE, REPLACEMENT_LINE, work],
        "sed": ["sed", "-i", "1s|^%s|%s|" % (SEARCH_LINE, REPLACEMENT_LINE), work],
    }
    for name, argv in runs.items():
        if shutil.which(argv[0]) or os.access(argv[0], os.X_OK):
            shutil.copyfile(source, work)
            counts[name] = callgrind_instructions(argv, directory) / size
    engine = os.path.join(os.path.dirname(firstline), "bench", "text_engine_count")
    if os.access(engine, os.X_OK):
        # The engine counts its own input, generated alike; its FeedAll holds the work.
        counts["engine, CR LF"] = callgrind_instructions(
            [engine, "lf", "crlf"], directory, "*FeedAll*") / (32 * MIB)
    os.unlink(source)
    if os.path.exists(work):
        os.unlink(work)
    return counts


def check_targets(cases, results, quick, counts):
    """Each target with the figures behind it and whether it is met, one a line; returns
    whether all are met, and the lines."""
    by_name = {case.name: results[case.name][0] for case in cases}
    targets = Targets()
    verdict = targets.check
    big = ["256 MiB"] + ([] if quick else ["1 GiB"])
    for size in big:
        medians = by_name["%s, LF, matching" % size]
        own = medians["firstline"]
        if "dd" in medians:
            ratio = own / medians["dd"]
            verdict(ratio <= 1.3, "%s LF matching: firstline %s is %.2fx dd %s (at most 1.3x)"
                    % (size, format_time(own), ratio, format_time(medians["dd"])))
        if "sed" in medians:
            speedup = medians["sed"] / own
            verdict(speedup >= 4, "%s LF matching: firstline is %.2fx faster than sed -i %s "
                    "(at least 4x)" % (size, speedup, format_time(medians["sed"])))
    if "firstline" in counts:
        sed = " (sed -i: %.2f)" % counts["sed"] if "sed" in counts else ""
        verdict(counts["firstline"] <= 0.5,
                "instructions per byte, 32 MiB of short LF lines: firstline %.3f%s (at most 0.5)"
                % (counts["firstline"], sed))
    if "engine, CR LF" in counts:
        verdict(counts["engine, CR LF"] <= 2,
                "instructions per byte, the same lines written with CR LF by the text engine: "
                "%.3f (at most 2)" % counts["engine, CR LF"])
    largest = big[-1]
    small_time = by_name["1 KiB, LF, not matching"]["firstline"]
    large_time = by_name["%s, LF, not matching" % largest]["firstline"]
    verdict(large_time <= 1.2 * small_time,
            "not matching: %s takes %s, %.2fx the 1 KiB file's %s (at most 1.2x)%s"
            % (largest, format_time(large_time), large_time / small_time,
               format_time(small_time), " [--quick: 256 MiB stands in for 1 GiB]" if quick else ""))
    peak = max(results[case.name][1]["firstline"] for case in cases)
    verdict(peak <= 8 * 1024, "peak memory of firstline over every case: %s (at most 8 MiB)"
            % format_memory(peak))
    medians = by_name["1 KiB, LF, matching"]
    if "dd" in medians:
        ratio = medians["firstline"] / medians["dd"]
        verdict(ratio <= 1.5, "1 KiB matching: firstline %s is %.2fx dd %s (at most 1.5x)"
                % (format_time(medians["firstline"]), ratio, format_time(medians["dd"])))
    return targets.met, targets.lines


# The many-files case: how many scripts, their size, and how many small files the memory of one
# run over many files is measured at.
MANY_COUNT = 2000
MANY_SIZE = KIB
MEMORY_COUNT = 100000
MEMORY_COUNT_QUICK = 20000
MANY_HEADING = "## Many files in one run"


def write_many(directory, count, size):
    """Writes `count` matching scripts of `size` bytes into a new folder `directory`, named so
    that their order is their number; returns their names."""
    os.mkdir(directory)
    case = Case("many", size, b"\n", SEARCH_LINE)
    write_case(case, directory)
    with open(case.path, "rb") as source:
        content = source.read()
    os.unlink(case.path)
    names = ["s%06d.pl" % number for number in range(count)]
    for name in names:
        with open(os.path.join(directory, name), "wb") as out:
            out.write(content)
    return names


# The name of the floor program's row: what any durable rewrite of many files must at least do.
FLOOR_NAME = "the durable floor (open, read, write new; syncfs, rename, fsync)"


def many_tools(firstline, floor):
    """The ways to rewrite every script of a folder, as functions of the folder and the scripts'
    paths to an argument vector."""
    sed_edit = "1s|^%s|%s|" % (SEARCH_LINE, REPLACEMENT_LINE)
    return [
        ("firstline OLD NEW *.pl",
         lambda folder, files: [firstline, SEARCH_LINE, REPLACEMENT_LINE] + files),
        (FLOOR_NAME, lambda folder, files: [floor, SEARCH_LINE, REPLACEMENT_LINE] + files),
        ("find -exec firstline (one run a file)",
         lambda folder, files: ["find", folder, "-name", "*.pl", "-exec", firstline, SEARCH_LINE,
                                REPLACEMENT_LINE, "{}", ";"]),
        ("sed -i", lambda folder, files: ["sed", "-i", sed_edit] + files),
        ("sed -i, then sync -f",
         lambda folder, files: ["sh", "-c", 'sed -i "$0" "$@" && sync -f "$1"', sed_edit]
         + files),
    ]


def links_folder(directory):
    """The folder beside the working copy that holds the second hard link of each of its files."""
    return os.path.join(directory, "many-links")


def fresh_folder(source, directory, linked=False):
    """Copies the folder `source` anew as `work` beside it and flushes it; returns its path.
    With `linked`, each file also gets a second hard link in links_folder(directory), so that
    firstline rewrites it in place."""
    work = os.path.join(directory, "many-work")
    for old in (work, links_folder(directory)):
        if os.path.exists(old):
            shutil.rmtree(old)
    flush(directory)
    shutil.copytree(source, work)
    if linked:
        os.mkdir(links_folder(directory))
        for name in os.listdir(work):
            os.link(os.path.join(work, name), os.path.join(links_folder(directory), name))
    flush(directory)
    time.sleep(0.1)
    return work


def remove_folders(directory, *names):
    """Removes the working copy of a folder, its links and the folders `names` of `directory`."""
    for name in ("many-work", "many-links") + names:
        shutil.rmtree(os.path.join(directory, name), ignore_errors=True)


def check_many(work, names):
    """Checks that every script of the folder now starts with the replacement line."""
    expected = REPLACEMENT_LINE.encode() + b"\n"
    for name in names:
        with open(os.path.join(work, name), "rb") as result:
            if not result.read(len(expected)) == expected:
                sys.exit("%s was not rewritten" % name)


def timed_folder_run(source, directory, names, argv_of, linked=False, checked=True):
    """A way for alternating_medians: a fresh copy of the folder `source` (with a second link to
    each file where `linked`), then the run of `argv_of(folder, paths)` over its `names`, timed;
    then, where `checked`, every name is checked to see the new first line."""

    def run():
        work = fresh_folder(source, directory, linked)
        elapsed = run_timed(argv_of(work, [os.path.join(work, name) for name in names]))
        if checked:
            check_many(work, names)
            if linked:
                check_many(links_folder(directory), names)
        return elapsed

    return run


def measure_many(firstline, floor, rounds, directory):
    """The median wall time of each way of rewriting the folder of many scripts, by name."""
    source = os.path.join(directory, "many")
    names = write_many(source, MANY_COUNT, MANY_SIZE)
    ways = [(name, timed_folder_run(source, directory, names, command,
                                    checked=not name.startswith("sed")))
            for name, command in many_tools(firstline, floor)
            if shutil.which(command("", [])[0]) or os.access(command("", [])[0], os.X_OK)]
    medians = alternating_medians(ways, rounds)
    remove_folders(directory, "many")
    return medians


def raise_stack_limit():
    """Lets the child take a long argument list: Linux allows arguments up to a quarter of the
    stack limit."""
    resource.setrlimit(resource.RLIMIT_STACK, (64 * MIB, resource.RLIM_INFINITY))


def many_peak_memory(firstline, count, gnu_time, directory):
    """The peak resident set size in KiB of one run over `count` small matching files, named
    relative to the folder it runs in."""
    folder = os.path.join(directory, "memory")
    os.mkdir(folder)
    names = ["%06d.pl" % number for number in range(count)]
    for name in names:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(SEARCH_LINE.encode() + b"\nprint 1;\n")
    report = os.path.join(directory, "time-report")
    status = subprocess.call([gnu_time, "-f", "%M", "-o", report, firstline, SEARCH_LINE,
                              REPLACEMENT_LINE] + names, cwd=folder, stdout=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, preexec_fn=raise_stack_limit)
    if status != 0:
        sys.exit("failed with status %d: firstline over %d files" % (status, count))
    check_many(folder, names[:1] + names[-1:])
    shutil.rmtree(folder)
    with open(report) as text:
        return int(text.read().split()[-1])


# A line of strace -f's log: the process id, then the call's name (or "<... NAME resumed>").
CALL_NAME = re.compile(r"^(?:\d+\s+)?(?:<\.\.\. )?(\w+)")
# The calls that flush a file or a file system to the disk.
FLUSH_CALLS = ("fsync", "fdatasync", "syncfs", "sync")


def system_calls_per_file(firstline, directory, linked=False):
    """The system calls one more matching script of 1 KiB costs a run, by name, as strace -f
    logs them: the difference between runs over 300 and over 100 scripts, divided by 200, so
    that what a run does once does not count. With `linked`, each script has a second hard link
    and is rewritten in place. None where strace is missing."""
    if not shutil.which("strace"):
        return None
    counts = []
    source = os.path.join(directory, "calls")
    for count in (100, 300):
        names = write_many(source, count, MANY_SIZE)
        folder = fresh_folder(source, directory, linked)
        shutil.rmtree(source)
        log = os.path.join(directory, "calls.log")
        subprocess.run(["strace", "-f", "-o", log, firstline, SEARCH_LINE, REPLACEMENT_LINE]
                       + names, cwd=folder, stdout=subprocess.DEVNULL, check=True)
        check_many(folder, names)
        with open(log) as calls:
            counts.append(collections.Counter(
                CALL_NAME.match(line).group(1) if CALL_NAME.match(line) else "other"
                for line in calls if "+++" not in line and "---" not in line))
        os.unlink(log)
    remove_folders(directory)
    return {name: (counts[1][name] - counts[0][name]) / 200 for name in counts[1]}


def count_calls(calls, names=None):
    """The sum of the per-file counts `calls` of the calls `names` (of every call without)."""
    return sum(count for name, count in calls.items() if names is None or name in names)


def many_section(medians, peak, memory_count, quick, facts, calls=None):
    """The results of the many-files case, its targets and whether they are all met: a section
    of the results file of its own, with the facts of the run that measured it."""
    own = medians["firstline OLD NEW *.pl"]
    targets = Targets()
    for name, most in [(FLOOR_NAME, 1.25), ("sed -i", 1.0), ("sed -i, then sync -f", 1.0)]:
        peer = medians.get(name)
        if peer:
            targets.check(own <= most * peer, "%s files: firstline %s is %.2fx %s %s (at most "
                          "%.2fx)" % ("{:,}".format(MANY_COUNT), format_time(own), own / peer,
                                      name.split(" (")[0], format_time(peer), most))
    single = medians.get("find -exec firstline (one run a file)")
    if single:
        targets.check(single >= 5 * own, "%s files: firstline in one run is %.2fx faster than "
                      "one run a file %s (at least 5x)" % ("{:,}".format(MANY_COUNT),
                                                           single / own, format_time(single)))
    if calls is not None:
        targets.check(count_calls(calls) <= 19, "system calls a matching file of 1 KiB costs a "
                      "run: %.2f (at most 19: its folder held, its type known before it is "
                      "opened, a read lease to the exchange)" % count_calls(calls))
    targets.check(peak <= 8 * 1024, "peak memory of one run over %s files: %s (at most 8 MiB)%s"
                  % ("{:,}".format(memory_count), format_memory(peak),
                     " [--quick: %s files stand in for %s]" % ("{:,}".format(memory_count),
                                                              "{:,}".format(MEMORY_COUNT))
                     if quick else ""))
    caption = ("Median wall time for %s matching files of 1 KiB (in brackets: firstline's time "
               "divided by the other's)" % "{:,}".format(MANY_COUNT))
    return (section_text(MANY_HEADING, facts, caption,
                         time_rows(medians, "firstline OLD NEW *.pl"), targets), targets.met)


# The least rounds of the linked files and of the run beside unwritten data, whose runs take
# milliseconds, where the noise of a shared machine weighs most.
SMALL_ROUNDS = 7

# The in-place group: as many matching scripts of 1 KiB, each with a second hard link, against
# as many without.
GROUP_COUNT = 500
LINKED_HEADING = "## Linked files in one run"
LINKED_NAME = "firstline OLD NEW *.pl, each with a second hard link (rewritten in place)"
PLAIN_NAME = "firstline OLD NEW *.pl, no other links"


def measure_linked(run):
    """The in-place group against the same run over plain scripts, and the system calls a
    linked file costs: the part's section and whether its targets are met."""
    started = time.monotonic()
    rounds = max(run.rounds, SMALL_ROUNDS)
    print("%-32s generating, measuring" % ("%d linked files" % GROUP_COUNT), end="", flush=True)
    source = os.path.join(run.directory, "group")
    names = write_many(source, GROUP_COUNT, MANY_SIZE)
    argv_of = lambda folder, files: [run.firstline, SEARCH_LINE, REPLACEMENT_LINE] + files
    medians = alternating_medians(
        [(LINKED_NAME, timed_folder_run(source, run.directory, names, argv_of, linked=True)),
         (PLAIN_NAME, timed_folder_run(source, run.directory, names, argv_of))], rounds)
    remove_folders(run.directory, "group")
    print(flush=True)
    calls = system_calls_per_file(run.firstline, run.directory, linked=True)
    targets = Targets()
    own, plain = medians[LINKED_NAME], medians[PLAIN_NAME]
    targets.check(own <= 2 * plain, "%d linked files: firstline %s is %.2fx the same run over "
                  "%d plain files %s (at most 2x)" % (GROUP_COUNT, format_time(own), own / plain,
                                                      GROUP_COUNT, format_time(plain)))
    if calls is not None:
        targets.check(count_calls(calls) <= 25, "system calls a linked matching file of 1 KiB "
                      "costs a run: %.2f, %.2f of them flushes (at most 25)"
                      % (count_calls(calls), count_calls(calls, FLUSH_CALLS)))
    caption = ("Median wall time for %d matching files of 1 KiB (in brackets: the linked run's "
               "time divided by the other's)" % GROUP_COUNT)
    facts = run.facts(started, "%d timed rounds" % rounds, ["strace"])
    return section_text(LINKED_HEADING, facts, caption, time_rows(medians, LINKED_NAME),
                        targets), targets.met


# The busy neighbour: another program's data, written just before each timed round and not
# flushed, beside a run over two small scripts against two runs over one.
NEIGHBOUR_BYTES = 600 * 1000 * 1000
NEIGHBOUR_HEADING = "## Beside another program's unwritten data"
# How much of the neighbour's data must still be unwritten as a timed round begins, and how many
# times it is written to get there.
UNWRITTEN_SHARE = 0.99
NEIGHBOUR_TRIES = 5
PAIR_NAME = "firstline OLD NEW a.pl b.pl (one run over 2 scripts)"
TWO_RUNS_NAME = "firstline OLD NEW a.pl; firstline OLD NEW b.pl (two runs over 1 script each)"


def dirty_bytes():
    """The data the system holds to write back to its disks (/proc/meminfo's Dirty), in bytes."""
    with open("/proc/meminfo") as facts:
        for line in facts:
            if line.startswith("Dirty:"):
                return int(line.split()[1]) * KIB
    return 0


def write_neighbour(path):
    """Writes the neighbour's data into `path` without flushing it."""
    block = b"n" * MIB
    with open(path, "wb") as out:
        for _ in range(NEIGHBOUR_BYTES // MIB):
            out.write(block)
        out.write(block[:NEIGHBOUR_BYTES % MIB])


def write_unwritten_neighbour(path, dirty, redone):
    """Writes the neighbour's data into `path` until the system still holds it to write back
    once it is written (another program's flush, or the system's own write-back, can take it to
    the disk at once), up to NEIGHBOUR_TRIES times, each try after the first counted in
    `redone`; appends the data then held to write back to `dirty`."""
    for attempt in range(NEIGHBOUR_TRIES):
        if attempt:
            os.unlink(path)
            redone.append(attempt)
        write_neighbour(path)
        unwritten = dirty_bytes()
        if unwritten >= UNWRITTEN_SHARE * NEIGHBOUR_BYTES:
            break
    dirty.append(unwritten)


def neighbour_run(run, source, names, groups, dirty, redone):
    """A way for alternating_medians: a fresh copy of the folder `source`, then the neighbour's
    data written beside it (write_unwritten_neighbour), then one run of firstline over each of
    `groups`, lists of the `names`, timed together; the neighbour's file is removed after."""
    neighbour = os.path.join(run.directory, "neighbour.dat")

    def timed():
        work = fresh_folder(source, run.directory)
        write_unwritten_neighbour(neighbour, dirty, redone)
        elapsed = sum(run_timed([run.firstline, SEARCH_LINE, REPLACEMENT_LINE]
                                + [os.path.join(work, name) for name in group])
                      for group in groups)
        os.unlink(neighbour)
        check_many(work, names)
        return elapsed

    return timed


def measure_neighbour(run):
    """A run over two small scripts against two runs over one each, beside another program's
    unwritten data: the part's section and whether its targets are met."""
    started = time.monotonic()
    rounds = max(run.rounds, SMALL_ROUNDS)
    print("%-32s generating, measuring" % "beside unwritten data", end="", flush=True)
    source = os.path.join(run.directory, "pair")
    names = write_many(source, 2, MANY_SIZE)
    dirty, redone = [], []
    medians = alternating_medians(
        [(PAIR_NAME, neighbour_run(run, source, names, [names], dirty, redone)),
         (TWO_RUNS_NAME, neighbour_run(run, source, names, [[name] for name in names], dirty,
                                       redone))], rounds)
    remove_folders(run.directory, "pair")
    print(flush=True)
    targets = Targets()
    targets.check(min(dirty) >= UNWRITTEN_SHARE * NEIGHBOUR_BYTES, "data unwritten as each "
                  "timed round began (/proc/meminfo Dirty): at least %d MB (at least %d%% of the "
                  "neighbour's %d MB)" % (min(dirty) // 1000000, UNWRITTEN_SHARE * 100,
                                          NEIGHBOUR_BYTES // 1000000))
    own, two = medians[PAIR_NAME], medians[TWO_RUNS_NAME]
    targets.check(own <= 1.5 * two, "beside %d MB unwritten: one run over 2 scripts %s is %.2fx "
                  "two runs over 1 script each %s (at most 1.5x)"
                  % (NEIGHBOUR_BYTES // 1000000, format_time(own), own / two, format_time(two)))
    caption = ("Median wall time for 2 matching scripts of 1 KiB, beside %d MB of another "
               "program's data written just before and not flushed (in brackets: the one run's "
               "time divided by the two's)" % (NEIGHBOUR_BYTES // 1000000))
    facts = run.facts(started, "%d timed rounds" % rounds, [])
    notes = ["The neighbour's data was written anew %d times before a round, having gone to the "
             "disk as soon as it was written." % len(redone)] if redone else []
    return section_text(NEIGHBOUR_HEADING, facts, caption, time_rows(medians, PAIR_NAME),
                        targets, notes), targets.met


# The large linked file: one matching file of 256 MiB with a second hard link (rewritten in
# place) against the same file without, on the scratch directory's file system and on one that
# clones, a loop image of its own.
LARGE_HEADING = "## A large linked file"
CLONE_IMAGE_BYTES = 2 * GIB
# File systems that clone, tried in turn: the name, the package of its tools, how to make one.
CLONING_FILE_SYSTEMS = [
    ("btrfs", "btrfs-progs", ["mkfs.btrfs", "-q"]),
    ("xfs", "xfsprogs", ["mkfs.xfs", "-q", "-m", "reflink=1"]),
]


def large_names(label):
    """The rows of the large file with a second hard link and without, on the file system that
    `label` names."""
    return ("256 MiB with a second hard link (rewritten in place), %s" % label,
            "the same file, no other links, %s" % label)


def large_pair(run, case, folder, label):
    """The ways for alternating_medians of the large file with a second hard link and without,
    each on a fresh copy in `folder`; `label` names the file system in the rows."""
    link = os.path.join(folder, "work-link.pl")

    def way(linked):
        def timed():
            if os.path.exists(link):
                os.unlink(link)
            work, _ = fresh_copy(case, folder)
            if linked:
                os.link(work, link)
                flush_folder(folder)
            elapsed = run_timed([run.firstline, SEARCH_LINE, REPLACEMENT_LINE, work])
            check_many(folder, ["work.pl"] + (["work-link.pl"] if linked else []))
            return elapsed

        return timed

    return list(zip(large_names(label), (way(True), way(False))))


def mount_cloning(directory):
    """Mounts a loop image of a file system that clones at `directory`/clone; returns its type
    and None, or None and why none could be mounted."""
    if os.geteuid() != 0:
        return None, "mounting a loop image needs root"
    point = os.path.join(directory, "clone")
    image = os.path.join(directory, "clone.img")
    reasons = []
    for name, package, mkfs in CLONING_FILE_SYSTEMS:
        if shutil.which(mkfs[0]) is None:
            install_missing({package})
        if shutil.which(mkfs[0]) is None:
            reasons.append("%s: %s is missing (package %s)" % (name, mkfs[0], package))
            continue
        with open(image, "wb") as out:
            out.truncate(CLONE_IMAGE_BYTES)
        os.makedirs(point, exist_ok=True)
        for argv in (mkfs + [image], ["mount", "-o", "loop", image, point]):
            result = subprocess.run(argv, capture_output=True, text=True)
            if result.returncode != 0:
                said = (result.stderr.strip().splitlines() or ["status %d" % result.returncode])
                reasons.append("%s: %s failed: %s" % (name, " ".join(argv[:2]), said[-1]))
                break
        else:
            return name, None
        os.unlink(image)
    return None, "; ".join(reasons)


def unmount_cloning(directory):
    """Unmounts the loop image that mount_cloning mounted, where it is mounted."""
    point = os.path.join(directory, "clone")
    if os.path.ismount(point):
        subprocess.run(["umount", point], check=True)


def measure_large_linked(run):
    """The large file with a second hard link against the same file without, on the scratch
    directory's file system and on one that clones: the part's section and whether its targets
    are met."""
    started = time.monotonic()
    print("%-32s generating, measuring" % "256 MiB linked file", end="", flush=True)
    case = Case("256 MiB, LF, matching", 256 * MIB, b"\n", SEARCH_LINE)
    write_case(case, run.directory)
    clone = os.path.join(run.directory, "clone")
    pairs = [(2.2, run.directory, "on %s (the scratch directory)"
              % file_system_of(run.directory))]
    clone_type, reason = mount_cloning(run.directory)
    notes, packages = [], []
    try:
        if clone_type:
            packages = [package for name, package, _ in CLONING_FILE_SYSTEMS if name == clone_type]
            pairs.append((1.3, clone, "on %s (a loop image in the scratch directory)"
                          % file_system_of(clone)))
        else:
            notes.append("No file system that clones was measured: %s." % reason)
            print("\nSkipped the file system that clones: %s" % reason, flush=True)
        medians = alternating_medians([way for _, folder, label in pairs
                                       for way in large_pair(run, case, folder, label)],
                                      run.rounds)
    finally:
        unmount_cloning(run.directory)
        for path in (case.path, os.path.join(run.directory, "clone.img")):
            if os.path.exists(path):
                os.unlink(path)
    print(flush=True)
    targets, rows = Targets(), []
    for most, _, label in pairs:
        linked, plain = large_names(label)
        rows += time_rows({linked: medians[linked], plain: medians[plain]}, linked)
        targets.check(medians[linked] <= most * medians[plain], "256 MiB %s: firstline %s with "
                      "a second hard link is %.2fx the same file without %s (at most %.1fx)"
                      % (label, format_time(medians[linked]), medians[linked] / medians[plain],
                         format_time(medians[plain]), most))
    caption = ("Median wall time for a matching file of 256 MiB (in brackets: the linked file's "
               "time divided by the other's)")
    facts = run.facts(started, "%d timed rounds" % run.rounds, packages)
    return section_text(LARGE_HEADING, facts, caption, rows, targets, notes), targets.met


def replace_section(text, heading, section):
    """`text`, a results file, with the section under `heading` replaced by `section` (or
    added at the end)."""
    start = text.find("\n" + heading + "\n")
    if start < 0:
        return text.rstrip("\n") + "\n\n" + section
    end = text.find("\n## ", start + 1)
    rest = "" if end < 0 else "\n" + text[end:].lstrip("\n")
    return text[:start].rstrip("\n") + "\n\n" + section + rest


def file_system_of(directory):
    """The type of the file system `directory` is on, as findmnt names it as mounted (stat -f
    tells ext4 as "ext2/ext3")."""
    return command_output(["findmnt", "-n", "-o", "FSTYPE", "--target", directory]) or "unknown"


def machine_description(program, directory):
    """The processor, memory, system, file system and how `program` is linked, in one line."""

    def first_value(path, key):
        try:
            with open(path) as facts:
                for line in facts:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip()
        except OSError:
            pass
        return "unknown"

    memory_kib = first_value("/proc/meminfo", "MemTotal").split()[0]
    memory = "%.1f GiB memory" % (int(memory_kib) / MIB) if memory_kib.isdigit() else ""
    virtual = command_output(["systemd-detect-virt"])
    linking = command_output(["file", "-b", "-L", program])
    linked = ("linked statically" if "statically linked" in linking else
              "linked dynamically" if "dynamically linked" in linking else "linking unknown")
    return "%s, %d cores, %s, %s; %s %s%s; scratch directory on %s; firstline %s" % (
        first_value("/proc/cpuinfo", "model name"), os.cpu_count(), memory,
        platform.machine(), platform.system(), platform.release(),
        ", virtual machine (%s)" % virtual if virtual and virtual != "none" else "",
        file_system_of(directory), linked)


def command_output(argv, cwd=None):
    """What `argv` prints, stripped; "" where it is missing or fails."""
    if shutil.which(argv[0]) is None:
        return ""
    result = subprocess.run(argv, capture_output=True, text=True, cwd=cwd)
    return result.stdout.strip() if result.returncode == 0 else ""


def commit_description(root, results):
    """The commit measured, as git names it, and whether the work tree held changes to it other
    than to the results file `results`, which an earlier run may have written."""
    commit = command_output(["git", "rev-parse", "--short=12", "HEAD"], cwd=root)
    if not commit:
        return "unknown"
    inside = os.path.relpath(os.path.abspath(results), root)
    excluded = [] if inside.startswith("..") else [":(exclude)" + inside]
    changed = command_output(["git", "status", "--porcelain", "--untracked-files=no", "--", "."]
                             + excluded, cwd=root)
    return commit + (" with uncommitted changes" if changed else "")


def tool_versions(packages):
    """firstline's build, and the version of each of `packages` as dpkg tells it, in one line."""
    versions = ["firstline built from the commit above"]
    for package in sorted(packages):
        version = command_output(["dpkg-query", "-W", "-f", "${Version}", package])
        versions.append("%s %s" % (package, version or "unknown"))
    return ", ".join(versions)


class Run(collections.namedtuple("Run", "args firstline floor rounds gnu_time directory date")):
    """What every part of a run shares: the programs measured, the rounds, the scratch directory
    and the facts each part's results name."""

    def facts(self, started, rounds_text, packages):
        """The facts of a part that began at `started`, whose peers come from `packages`."""
        return [("Machine", machine_description(self.args.firstline, self.directory)),
                ("Commit", commit_description(ROOT, self.args.results)), ("Date", self.date),
                ("Command", " ".join(["bench/run.py"] + sys.argv[1:])),
                ("Tools", tool_versions(packages)), ("Rounds", rounds_text),
                ("Duration", "%.1f minutes" % ((time.monotonic() - started) / 60))]


def peer_packages(firstline):
    """The packages of the peers of the files one at a time and of the many files."""
    return {tool.package for tool in make_tools(firstline) if tool.package}


def single_text(facts, tables, targets):
    """The results file's first part, the files one at a time: the run's facts, its tables and
    its targets, in Markdown."""
    return ("# Benchmark results\n\nWritten by `bench/run.py`; the documents quote their figures "
            "from this file alone.\n\n" + "".join("- %s: %s\n" % item for item in facts)
            + "\n" + tables + "\nTargets\n\n```\n" + "\n".join(targets) + "\n```\n")


def measure_single(run):
    """The files one at a time: each case against the peers, the instruction counts and the
    targets. Returns the results file's first part and whether every target is met."""
    started = time.monotonic()
    cases = make_cases(run.args.quick)
    tools = available_tools(make_tools(run.firstline), run.gnu_time)
    results = {}
    for case in cases:
        print("%-32s generating" % case.name, end="", flush=True)
        write_case(case, run.directory)
        print(", measuring", end="", flush=True)
        # Small files take milliseconds, where the noise of a shared machine weighs most.
        case_rounds = max(run.rounds, 15) if case.size <= MIB else run.rounds
        results[case.name] = measure(case, tools, case_rounds, run.gnu_time, run.directory)
        os.unlink(case.path)  # Keeps at most one input on the disk at a time.
        print(flush=True)
    tables = format_tables(cases, tools, results)
    print("\n" + tables)
    print("Counting instructions with callgrind...", flush=True)
    counts = count_instructions(run.args.firstline, run.directory)
    all_met, targets = check_targets(cases, results, run.args.quick, counts)
    print("\nTargets\n\n" + "\n".join(targets))
    facts = run.facts(started, "%d timed rounds, at least 15 for the 1 KiB files" % run.rounds,
                      peer_packages(run.firstline))
    return single_text(facts, tables, targets), all_met


def measure_many_files(run):
    """The many files: the folder of scripts against the peers, and the memory of one run over
    many files. Returns the results file's section and whether every target is met."""
    started = time.monotonic()
    available_tools([], run.gnu_time)  # GNU time, for the memory.
    print("%-32s generating, measuring" % ("%d files of 1 KiB" % MANY_COUNT), end="", flush=True)
    medians = measure_many(run.firstline, run.floor, run.rounds, run.directory)
    print(flush=True)
    memory_count = MEMORY_COUNT_QUICK if run.args.quick else MEMORY_COUNT
    print("Peak memory over %d files..." % memory_count, flush=True)
    peak = many_peak_memory(run.firstline, memory_count, run.gnu_time, run.directory)
    calls = system_calls_per_file(run.firstline, run.directory)
    facts = run.facts(started, "%d timed rounds" % run.rounds, peer_packages(run.firstline))
    return many_section(medians, peak, memory_count, run.args.quick, facts, calls)


# Each part of the benchmark: its name for --only, its section's heading (None: the results
# file's first part) and what measures it.
PARTS = [
    ("single", None, measure_single),
    ("many", MANY_HEADING, measure_many_files),
    ("linked", LINKED_HEADING, measure_linked),
    ("neighbour", NEIGHBOUR_HEADING, measure_neighbour),
    ("large-linked", LARGE_HEADING, measure_large_linked),
]


def merge_results(previous, written):
    """The results file: `previous` with each part of `written` (pairs of a heading, None for
    the first part, and the part's text) put in place of its own."""
    text = previous
    for heading, part in written:
        if heading is None:
            start = text.find("\n## ")
            text = part + ("" if start < 0 else "\n" + text[start:].lstrip("\n"))
        else:
            text = replace_section(text, heading, part)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds, without the 1 GiB files, memory at 20,000 files")
    parser.add_argument("--only", choices=[name for name, _, _ in PARTS], action="append",
                        help="only this part (may be given more than once); the other parts of "
                        "the results file are kept")
    parser.add_argument("--rounds", type=int,
                        help="timed rounds (default 5, or 3 with --quick; at least 15 for the "
                        "1 KiB files, at least %d for the linked files and beside unwritten "
                        "data)" % SMALL_ROUNDS)
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/var/tmp"),
                        help="where the scratch directory is made (default $TMPDIR or /var/tmp)")
    parser.add_argument("--firstline", default=os.path.join(ROOT, "build/release/firstline"),
                        help="the program to measure (default build/release/firstline)")
    parser.add_argument("--results", default=os.path.join(ROOT, "bench/results.md"),
                        help="the results file to write (default bench/results.md)")
    args = parser.parse_args()
    started = time.monotonic()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    rounds = args.rounds or (3 if args.quick else 5)

    if not os.access(args.firstline, os.X_OK):
        sys.exit("%s is missing: build it with 'cmake --workflow --preset release'"
                 % args.firstline)
    directory = tempfile.mkdtemp(prefix="firstline-bench-", dir=args.dir)
    written, all_met = [], True
    try:
        # A copy of the program, so that a rebuild meanwhile does not change what is measured.
        firstline = os.path.join(directory, "firstline")
        shutil.copy2(args.firstline, firstline)
        floor = os.path.join(directory, "durable_floor")
        built_floor = os.path.join(os.path.dirname(args.firstline), "bench", "durable_floor")
        if os.path.exists(built_floor):
            shutil.copy2(built_floor, floor)
        print("Scratch directory: %s; %d timed rounds" % (directory, rounds), flush=True)
        run = Run(args, firstline, floor, rounds, "/usr/bin/time", directory, date)
        for name, heading, measure_part in PARTS:
            if args.only is None or name in args.only:
                part, met = measure_part(run)
                if heading is not None:
                    print("\n" + part)
                written.append((heading, part))
                all_met = all_met and met
    finally:
        unmount_cloning(directory)
        shutil.rmtree(directory, ignore_errors=True)
    print("\n%s" % ("Every target met." if all_met else "Some targets not met."))
    previous = ""
    if args.only and os.path.exists(args.results):
        with open(args.results, encoding="utf-8") as results:
            previous = results.read()
    with open(args.results, "w", encoding="utf-8") as results:
        results.write(merge_results(previous, written))
    print("Results written to %s; the run took %.1f minutes"
          % (args.results, (time.monotonic() - started) / 60))
    return 0 if all_met else 1

if __name__ == "__main__":
    sys.exit(main())
