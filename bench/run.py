#!/usr/bin/env python3
"""Measures firstline against the tools people use instead, and checks its targets.

Usage: bench/run.py [--quick] [--rounds N] [--dir DIR] [--firstline PATH] [--results FILE]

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
Only the main process is counted: the child process that firstline leaves to free a large old
content after the run is not.

What it prints goes to the results file too (bench/results.md unless --results says otherwise),
after the machine, the date, the command and how long the run took: the documents quote their
figures from that file alone.

--quick runs 3 rounds and leaves out the 1 GiB files; the 1 GiB targets are then checked on the
256 MiB files and say so.
"""

import argparse
import datetime
import glob
import os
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

    def command_output(argv):
        if shutil.which(argv[0]) is None:
            return ""
        result = subprocess.run(argv, capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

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
        command_output(["stat", "-f", "-c", "%T", directory]) or "unknown", linked)


def write_results(path, header, tables, targets):
    """The results file: the run's facts, its tables and its targets, in Markdown."""
    with open(path, "w", encoding="utf-8") as results:
        results.write("# Benchmark results\n\nWritten by `bench/run.py`; the documents quote "
                      "their figures from this file alone.\n\n")
        results.write("".join("- %s: %s\n" % item for item in header))
        results.write("\n" + tables + "\nTargets\n\n```\n" + "\n".join(targets) + "\n```\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds, without the 1 GiB files")
    parser.add_argument("--rounds", type=int,
                        help="timed rounds (default 5, or 3 with --quick; at least 15 for the "
                        "1 KiB files)")
    parser.add_argument("--dir", default=os.environ.get("TMPDIR", "/var/tmp"),
                        help="where the scratch directory is made (default $TMPDIR or /var/tmp)")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--firstline", default=os.path.join(root, "build/release/firstline"),
                        help="the program to measure (default build/release/firstline)")
    parser.add_argument("--results", default=os.path.join(root, "bench/results.md"),
                        help="the results file to write (default bench/results.md)")
    args = parser.parse_args()
    started = time.monotonic()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    rounds = args.rounds or (3 if args.quick else 5)
    gnu_time = "/usr/bin/time"

    if not os.access(args.firstline, os.X_OK):
        sys.exit("%s is missing: build it with 'cmake --workflow --preset release'"
                 % args.firstline)
    cases = make_cases(args.quick)
    directory = tempfile.mkdtemp(prefix="firstline-bench-", dir=args.dir)
    try:
        # A copy of the program, so that a rebuild meanwhile does not change what is measured.
        firstline = os.path.join(directory, "firstline")
        shutil.copy2(args.firstline, firstline)
        tools = available_tools(make_tools(firstline), gnu_time)
        print("Scratch directory: %s; %d timed rounds" % (directory, rounds), flush=True)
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
        print("\n%s" % ("Every target met." if all_met else "Some targets not met."))
        machine = machine_description(args.firstline, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    header = [("Machine", machine), ("Date", date),
              ("Command", " ".join(["bench/run.py"] + sys.argv[1:])),
              ("Rounds", "%d timed rounds, at least 15 for the 1 KiB files" % rounds),
              ("Duration", "%.1f minutes" % ((time.monotonic() - started) / 60))]
    write_results(args.results, header, tables, targets)
    print("Results written to %s" % args.results)
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
