#!/usr/bin/env python3
"""Measures firstline against the tools people use instead, and checks its targets.

Usage: bench/run.py [--quick] [--only {single,many}] [--rounds N] [--dir DIR] [--firstline PATH]
                    [--results FILE]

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

What it prints goes to the results file too (bench/results.md unless --results says otherwise),
after the machine, the date, the command and how long the run took: the documents quote their
figures from that file alone.

It also runs firstline on many files at once: 2,000 matching scripts of 1 KiB in one run
(`firstline OLD NEW *.pl`), beside the durable floor (build/release/bench/durable_floor: what any
durable rewrite must at least do, with one syncfs and one fsync of the folder for them all),
`find -exec` running firstline once a file, `sed -i` over the same files, and `sed -i` followed
by `sync -f`, each on a fresh copy of the folder, in alternating rounds; and the peak memory of
one run over 100,000 small files.

--quick runs 3 rounds and leaves out the 1 GiB files; the 1 GiB targets are then checked on the
256 MiB files and say so, and the peak memory of many files is taken at 20,000 files and says
so. --only runs the files one at a time (single) or the many files (many) alone: it rewrites
that part of the results file and keeps the other.
"""

import argparse
import datetime
import glob
import os
import resource
import platform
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
    os.sync()
    shutil.copyfile(case.path, work)
    os.sync()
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
    verdicts, lines = [], []

    def verdict(met, text):
        verdicts.append(met)
        lines.append("%s  %s" % ("MET    " if met else "NOT MET", text))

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
    return all(verdicts), lines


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


def fresh_folder(source, directory):
    """Copies the folder `source` anew as `work` beside it and flushes it; returns its path."""
    work = os.path.join(directory, "many-work")
    if os.path.exists(work):
        shutil.rmtree(work)
    os.sync()
    shutil.copytree(source, work)
    os.sync()
    time.sleep(0.1)
    return work


def check_many(work, names):
    """Checks that every script of the folder now starts with the replacement line."""
    expected = REPLACEMENT_LINE.encode() + b"\n"
    for name in names:
        with open(os.path.join(work, name), "rb") as result:
            if not result.read(len(expected)) == expected:
                sys.exit("%s was not rewritten" % name)


def measure_many(firstline, floor, rounds, directory):
    """The median wall time of each way of rewriting the folder of many scripts, by name."""
    source = os.path.join(directory, "many")
    names = write_many(source, MANY_COUNT, MANY_SIZE)
    tools = [(name, command) for name, command in many_tools(firstline, floor)
             if shutil.which(command("", [])[0]) or os.access(command("", [])[0], os.X_OK)]
    times = {name: [] for name, _ in tools}
    for _ in range(rounds):
        for name, command in tools:
            work = fresh_folder(source, directory)
            times[name].append(run_timed(command(work, [os.path.join(work, n) for n in names])))
            if not name.startswith("sed"):
                check_many(work, names)
        print(".", end="", flush=True)
    shutil.rmtree(source)
    shutil.rmtree(os.path.join(directory, "many-work"), ignore_errors=True)
    return {name: statistics.median(values) for name, values in times.items()}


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


def system_calls_per_file(firstline, directory):
    """The system calls one more matching script of 1 KiB costs a run, as strace counts them:
    the difference between runs over 300 and over 100 scripts, divided by 200, so that what a run
    does once does not count. None where strace is missing."""
    if not shutil.which("strace"):
        return None
    counts = []
    for count in (100, 300):
        folder = os.path.join(directory, "calls-%d" % count)
        names = write_many(folder, count, MANY_SIZE)
        log = os.path.join(directory, "calls.log")
        subprocess.run(["strace", "-f", "-o", log, firstline, SEARCH_LINE, REPLACEMENT_LINE]
                       + names, cwd=folder, stdout=subprocess.DEVNULL, check=True)
        check_many(folder, names)
        with open(log) as calls:
            counts.append(sum(1 for line in calls if "+++" not in line and "---" not in line))
        shutil.rmtree(folder)
        os.unlink(log)
    return (counts[1] - counts[0]) / 200


def many_section(medians, peak, memory_count, quick, facts, calls=None):
    """The results of the many-files case, its targets and whether they are all met: a section
    of the results file of its own, with the facts of the run that measured it."""
    own = medians["firstline OLD NEW *.pl"]
    lines = [MANY_HEADING, ""] + ["- %s: %s" % fact for fact in facts]
    lines += ["", "Median wall time for %s matching files of 1 KiB (in brackets: firstline's time "
              "divided by the other's)" % "{:,}".format(MANY_COUNT), "",
              "| how | time |", "|---|---|"]
    for name, median in medians.items():
        ratio = "" if median is own else " (%.2f)" % (own / median)
        lines.append("| %s | %s%s |" % (name, format_time(median), ratio))
    verdicts, targets = [], []

    def verdict(met, text):
        verdicts.append(met)
        targets.append("%s  %s" % ("MET    " if met else "NOT MET", text))

    for name, most in [(FLOOR_NAME, 1.25), ("sed -i", 1.0), ("sed -i, then sync -f", 1.0)]:
        peer = medians.get(name)
        if peer:
            verdict(own <= most * peer, "%s files: firstline %s is %.2fx %s %s (at most %.2fx)"
                    % ("{:,}".format(MANY_COUNT), format_time(own), own / peer,
                       name.split(" (")[0], format_time(peer), most))
    single = medians.get("find -exec firstline (one run a file)")
    if single:
        verdict(single >= 5 * own, "%s files: firstline in one run is %.2fx faster than one run "
                "a file %s (at least 5x)" % ("{:,}".format(MANY_COUNT), single / own,
                                             format_time(single)))
    if calls is not None:
        verdict(calls <= 19, "system calls a matching file of 1 KiB costs a run: %.2f (at most "
                "19: its folder held, its type known before it is opened, a read lease to the exchange)"
                % calls)
    verdict(peak <= 8 * 1024, "peak memory of one run over %s files: %s (at most 8 MiB)%s"
            % ("{:,}".format(memory_count), format_memory(peak),
               " [--quick: %s files stand in for %s]" % ("{:,}".format(memory_count),
                                                        "{:,}".format(MEMORY_COUNT))
               if quick else ""))
    lines += ["", "Targets", "", "```"] + targets + ["```"]
    return "\n".join(lines) + "\n", all(verdicts)


def replace_many_section(text, section):
    """`text`, a results file, with its many-files section replaced by `section` (or added)."""
    start = text.find(MANY_HEADING)
    kept = text if start < 0 else text[:start]
    return kept.rstrip("\n") + "\n\n" + section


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
    # findmnt names the file system as it is mounted; stat -f tells ext4 as "ext2/ext3".
    file_system = command_output(["findmnt", "-n", "-o", "FSTYPE", "--target", directory])
    return "%s, %d cores, %s, %s; %s %s%s; scratch directory on %s; firstline %s" % (
        first_value("/proc/cpuinfo", "model name"), os.cpu_count(), memory,
        platform.machine(), platform.system(), platform.release(),
        ", virtual machine (%s)" % virtual if virtual and virtual != "none" else "",
        file_system or "unknown", linked)


def command_output(argv, cwd=None):
    """What `argv` prints, stripped; "" where it is missing or fails."""
    if shutil.which(argv[0]) is None:
        return ""
    result = subprocess.run(argv, capture_output=True, text=True, cwd=cwd)
    return result.stdout.strip() if result.returncode == 0 else ""


def commit_description(root):
    """The commit measured, as git names it, and whether the work tree held changes to it."""
    commit = command_output(["git", "rev-parse", "--short=12", "HEAD"], cwd=root)
    if not commit:
        return "unknown"
    changed = command_output(["git", "status", "--porcelain", "--untracked-files=no"], cwd=root)
    return commit + (" with uncommitted changes" if changed else "")


def tool_versions(tools):
    """The version of each peer's package, as dpkg tells it, in one line."""
    versions = []
    for package in sorted({t.package for t in tools if t.package}):
        version = command_output(["dpkg-query", "-W", "-f", "${Version}", package])
        versions.append("%s %s" % (package, version or "unknown"))
    return ", ".join(versions)


def write_results(path, header, tables, targets):
    """The results file: the run's facts, its tables and its targets, in Markdown."""
    with open(path, "w", encoding="utf-8") as results:
        results.write("# Benchmark results\n\nWritten by `bench/run.py`; the documents quote "
                      "their figures from this file alone.\n\n")
        results.write("".join("- %s: %s\n" % item for item in header))
        results.write("\n" + tables + "\nTargets\n\n```\n" + "\n".join(targets) + "\n```\n")


def measure_single(args, firstline, rounds, gnu_time, directory):
    """The files one at a time: each case against the peers, the instruction counts and the
    targets. Returns whether every target is met, and the tables and the targets."""
    cases = make_cases(args.quick)
    tools = available_tools(make_tools(firstline), gnu_time)
    results = {}
    for case in cases:
        print("%-32s generating" % case.name, end="", flush=True)
        write_case(case, directory)
        print(", measuring", end="", flush=True)
        # Small files take milliseconds, where the noise of a shared machine weighs most.
        case_rounds = max(rounds, 15) if case.size <= MIB else rounds
        results[case.name] = measure(case, tools, case_rounds, gnu_time, directory)
        os.unlink(case.path)  # Keeps at most one input on the disk at a time.
        print(flush=True)
    tables = format_tables(cases, tools, results)
    print("\n" + tables)
    print("Counting instructions with callgrind...", flush=True)
    counts = count_instructions(args.firstline, directory)
    all_met, targets = check_targets(cases, results, args.quick, counts)
    print("\nTargets\n\n" + "\n".join(targets))
    return all_met, tables, targets


def measure_many_files(args, firstline, floor, rounds, gnu_time, directory, date):
    """The many files: the folder of scripts against the peers, and the memory of one run over
    many files. Returns whether every target is met, and the results file's section."""
    started = time.monotonic()
    print("%-32s generating, measuring" % ("%d files of 1 KiB" % MANY_COUNT), end="", flush=True)
    medians = measure_many(firstline, floor, rounds, directory)
    print(flush=True)
    memory_count = MEMORY_COUNT_QUICK if args.quick else MEMORY_COUNT
    print("Peak memory over %d files..." % memory_count, flush=True)
    peak = many_peak_memory(firstline, memory_count, gnu_time, directory)
    facts = [("Machine", machine_description(args.firstline, directory)),
             ("Commit", commit_description(ROOT)), ("Date", date),
             ("Command", " ".join(["bench/run.py"] + sys.argv[1:])),
             ("Tools", tool_versions(make_tools(firstline))),
             ("Rounds", "%d timed rounds" % rounds),
             ("Duration", "%.1f minutes" % ((time.monotonic() - started) / 60))]
    calls = system_calls_per_file(firstline, directory)
    section, all_met = many_section(medians, peak, memory_count, args.quick, facts, calls)
    print("\n" + section)
    return all_met, section


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds, without the 1 GiB files, memory at 20,000 files")
    parser.add_argument("--only", choices=["single", "many"],
                        help="only the files one at a time, or only the many files; the other "
                        "part of the results file is kept")
    parser.add_argument("--rounds", type=int,
                        help="timed rounds (default 5, or 3 with --quick; at least 15 for the "
                        "1 KiB files)")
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
    gnu_time = "/usr/bin/time"

    if not os.access(args.firstline, os.X_OK):
        sys.exit("%s is missing: build it with 'cmake --workflow --preset release'"
                 % args.firstline)
    directory = tempfile.mkdtemp(prefix="firstline-bench-", dir=args.dir)
    single_met = many_met = True
    section = None
    try:
        # A copy of the program, so that a rebuild meanwhile does not change what is measured.
        firstline = os.path.join(directory, "firstline")
        shutil.copy2(args.firstline, firstline)
        floor = os.path.join(directory, "durable_floor")
        built_floor = os.path.join(os.path.dirname(args.firstline), "bench", "durable_floor")
        if os.path.exists(built_floor):
            shutil.copy2(built_floor, floor)
        print("Scratch directory: %s; %d timed rounds" % (directory, rounds), flush=True)
        if args.only != "many":
            single_met, tables, targets = measure_single(args, firstline, rounds, gnu_time,
                                                         directory)
        if args.only != "single":
            available_tools([], gnu_time)  # GNU time, for the memory.
            many_met, section = measure_many_files(args, firstline, floor, rounds, gnu_time,
                                                   directory, date)
        machine = machine_description(args.firstline, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    all_met = single_met and many_met
    print("\n%s" % ("Every target met." if all_met else "Some targets not met."))
    previous = ""
    if args.only and os.path.exists(args.results):
        with open(args.results, encoding="utf-8") as results:
            previous = results.read()
    if args.only != "many":
        header = [("Machine", machine), ("Commit", commit_description(ROOT)), ("Date", date),
                  ("Command", " ".join(["bench/run.py"] + sys.argv[1:])),
                  ("Tools", tool_versions(make_tools(firstline))),
                  ("Rounds", "%d timed rounds, at least 15 for the 1 KiB files" % rounds),
                  ("Duration", "%.1f minutes" % ((time.monotonic() - started) / 60))]
        write_results(args.results, header, tables, targets)
        if section is None and MANY_HEADING in previous:
            section = previous[previous.find(MANY_HEADING):]
        if section is not None:
            with open(args.results, encoding="utf-8") as results:
                written = results.read()
            previous = written
    if section is not None:
        with open(args.results, "w", encoding="utf-8") as results:
            results.write(replace_many_section(previous, section))
    print("Results written to %s" % args.results)
    return 0 if all_met else 1

if __name__ == "__main__":
    sys.exit(main())
