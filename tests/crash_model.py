#!/usr/bin/env python3
"""What a crash at each moment of a run would leave on the disk.

Usage: crash_model.py FIRSTLINE [--without-exchange]

Runs FIRSTLINE under strace over five layouts (one file whose names are exchanged, one
hard-linked file rewritten in place, a group of files in two folders, and a small and a larger
group of hard-linked files rewritten in place in one run), records the calls
that change or flush the file system, and replays them through a model of a file system like
ext4: a file's data lasts only once the file, or its whole file system, is flushed; the changes
of a folder's names (made, removed, exchanged) last in the order they were made, but each only
once the folder, or the whole file system, is flushed. After each call that changes or flushes
something, every state a crash could leave is built, and each file of the run must hold exactly
its old or its new content there, or, where it is rewritten in place, the copy of its old content
beside it (NAME.old-XXXXXX) must hold the old content for sure.

The same recordings, with every flush left out, must give violations: that the model can tell.
With --without-exchange, for a build without the calls only Linux offers, the one file is
rewritten in place too, and no exchange of names may be recorded.
Prints one line a layout and ends with status 1 on any failure.
"""

import itertools
import os
import re
import subprocess
import sys
import tempfile

OLD = b"#!/usr/local/bin/perl\nprint 1;\n"
SEARCH, REPLACEMENT = "#!/usr/local/bin/perl", "#!/usr/bin/perl"
FLUSHES = ("fsync", "fdatasync", "syncfs")
CALL = re.compile(r"^\d+ +(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?")
FD = re.compile(r"^(-?\d+|AT_FDCWD)<([^>]*)>")


def decode(text):
    """strace -xx text: every byte as \\xNN."""
    return bytes(int(text[i + 2:i + 4], 16) for i in range(0, len(text), 4))


def arguments(raw):
    """The top-level arguments of a call, braces and strings kept whole."""
    parts, depth, start, quoted = [], 0, 0, False
    for i, char in enumerate(raw):
        if char == '"':
            quoted = not quoted
        elif not quoted and char in "{[":
            depth += 1
        elif not quoted and char in "}]":
            depth -= 1
        elif not quoted and depth == 0 and char == ",":
            parts.append(raw[start:i].strip())
            start = i + 1
    parts.append(raw[start:].strip())
    return parts


def text_of(argument):
    return decode(argument.strip('"'))


def descriptor(argument):
    match = FD.match(argument)
    return (match.group(1), decode(match.group(2)).decode()) if match else (None, None)


class Model:
    """The state that lasts and the changes that have yet to last."""

    def __init__(self, folders):
        self.names = {}    # folder -> {name: inode}, as the run sees them
        self.lasting = {}  # folder -> {name: inode}, as they last
        self.pending = {}  # folder -> [change], in order
        self.data = {}     # inode -> content, as the run sees it
        self.kept = {}     # inode -> content that lasts
        self.unflushed = {}  # inode -> [content after each change not yet flushed]
        self.open = {}     # descriptor -> [inode or None, offset, appending]
        inodes = {}
        for folder in folders:
            self.names[folder], self.lasting[folder], self.pending[folder] = {}, {}, []
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                inode = inodes.setdefault(os.stat(path).st_ino, len(inodes))
                self.names[folder][name] = self.lasting[folder][name] = inode
                with open(path, "rb") as content:
                    self.data[inode] = self.kept[inode] = content.read()
                self.unflushed[inode] = []
        self.next_inode = len(inodes)

    def inode_at(self, path):
        folder, name = os.path.split(path)
        return self.names.get(folder, {}).get(name)

    def change_names(self, folder, change):
        apply(self.names[folder], change)
        self.pending[folder].append(change)

    def change_data(self, inode, content):
        self.data[inode] = content
        self.unflushed[inode].append(content)

    def flush_file(self, inode):
        self.kept[inode] = self.data[inode]
        self.unflushed[inode] = []

    def flush_folder(self, folder):
        for change in self.pending[folder]:
            apply(self.lasting[folder], change)
        self.pending[folder] = []

    def flush_all(self):
        for inode in self.data:
            self.flush_file(inode)
        for folder in self.names:
            self.flush_folder(folder)

    def replay(self, name, parts, result, returned, flushes):
        """Takes one call; true when it changed or flushed the file system."""
        if name in ("open", "openat", "openat2") and returned:
            fd = int(result)
            path = decode(returned).decode()
            flags = next((part for part in parts if "O_" in part), "")
            if "O_CREAT" in flags and self.inode_at(path) is None:
                folder, base = os.path.split(path)
                inode, self.next_inode = self.next_inode, self.next_inode + 1
                self.data[inode], self.kept[inode], self.unflushed[inode] = b"", b"", []
                self.change_names(folder, ("add", base, inode))
                self.open[fd] = [inode, 0, False]
                return True
            self.open[fd] = [self.inode_at(path), 0, "O_APPEND" in flags]
            return False
        fd = descriptor(parts[0])[0] if parts else None
        fd = int(fd) if fd not in (None, "AT_FDCWD") else None
        handle = self.open.get(fd)
        if name == "close":
            self.open.pop(fd, None)
        elif name == "read" and handle:
            handle[1] += int(result)
        elif name == "lseek" and handle:
            handle[1] = int(result)
        elif name == "fcntl" and handle and parts[1] == "F_SETFL":
            handle[2] = "O_APPEND" in parts[2]
        elif name == "write" and handle and handle[0] is not None:
            inode, written = handle[0], text_of(parts[1])[:int(result)]
            content = self.data[inode]
            offset = len(content) if handle[2] else handle[1]
            content = content[:offset].ljust(offset, b"\0") + written + content[offset + len(written):]
            handle[1] = offset + len(written)
            self.change_data(inode, content)
            return True
        elif name == "ftruncate" and handle and handle[0] is not None:
            size = int(parts[1])
            self.change_data(handle[0], self.data[handle[0]][:size].ljust(size, b"\0"))
            return True
        elif name in FLUSHES:
            if not flushes:
                return True
            if name == "syncfs":
                self.flush_all()
            elif handle and handle[0] is not None:
                self.flush_file(handle[0])
            else:
                self.flush_folder(descriptor(parts[0])[1])
            return True
        elif name == "renameat2":
            folder, target_folder = descriptor(parts[0])[1], descriptor(parts[2])[1]
            assert folder == target_folder, "names are exchanged within a folder"
            kind = "exchange" if "RENAME_EXCHANGE" in parts[4] else "rename"
            self.change_names(folder, (kind, text_of(parts[1]).decode(),
                                       text_of(parts[3]).decode()))
            return True
        elif name == "unlinkat":
            self.change_names(descriptor(parts[0])[1], ("remove", text_of(parts[1]).decode()))
            return True
        return False

    def crash_states(self):
        """Each state a crash could leave: names of each folder, and the contents each inode may
        hold."""
        folders = list(self.names)
        contents = {inode: {self.kept[inode], *self.unflushed[inode]} for inode in self.data}
        for lengths in itertools.product(*(range(len(self.pending[f]) + 1) for f in folders)):
            names = {}
            for folder, length in zip(folders, lengths):
                names[folder] = dict(self.lasting[folder])
                for change in self.pending[folder][:length]:
                    apply(names[folder], change)
            yield names, contents


def apply(names, change):
    kind = change[0]
    if kind == "add":
        names[change[1]] = change[2]
    elif kind == "remove":
        names.pop(change[1], None)
    elif kind == "exchange":
        names[change[1]], names[change[2]] = names[change[2]], names[change[1]]
    elif kind == "rename":
        names[change[2]] = names.pop(change[1])


def violations(names, contents, targets, new):
    """The targets a crash state leaves neither old nor new, without a sure copy of the old."""
    found = []
    for path in targets:
        folder, base = os.path.split(path)
        inode = names[folder].get(base)
        if inode is None:
            found.append("%s has no file" % path)
            continue
        if contents[inode] <= {OLD, new[path]}:
            continue
        kept = [inode for name, inode in names[folder].items()
                if name.startswith(base + ".old-") and contents[inode] == {OLD}]
        if not kept:
            found.append("%s may hold %d bytes that are neither old nor new" %
                         (path, min(len(c) for c in contents[inode] - {OLD, new[path]})))
    return found


def record(program, root, files, links):
    """Makes the files (and the second names of `links`), runs the program over them under
    strace, and gives the calls recorded and each file's content afterwards."""
    folders = sorted({os.path.dirname(os.path.join(root, path)) for path in files})
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    for path in files:
        with open(os.path.join(root, path), "wb") as out:
            out.write(OLD)
    for path, link in links:
        os.link(os.path.join(root, path), os.path.join(root, link))
    model = Model(folders)
    log = os.path.join(root, "calls.log")
    subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "1000000", "-o", log, program,
                    SEARCH, REPLACEMENT, *files], cwd=root, check=True,
                   stdout=subprocess.DEVNULL)
    calls = []
    with open(log) as lines:
        for line in lines:
            match = CALL.match(line)
            if match and int(match.group(3)) >= 0:
                calls.append((match.group(1), arguments(match.group(2)), match.group(3),
                              match.group(4)))
    os.unlink(log)
    new = {}
    for path in files:
        with open(os.path.join(root, path), "rb") as content:
            new[os.path.join(root, path)] = content.read()
    return model, folders, calls, new


def exchanges(calls):
    """True when the calls recorded exchange two names."""
    return any(name == "renameat2" and "RENAME_EXCHANGE" in parts[4]
               for name, parts, _, _ in calls)


def check(program, layout, files, links=(), exchanged=None):
    """Replays the layout's run with and without its flushes; true when both say what they
    must, and, where `exchanged` is not None, when the run exchanged names or not as it says."""
    failures, checked = [], 0
    for flushes in (True, False):
        with tempfile.TemporaryDirectory(prefix="crash-") as root:
            model, _, calls, new = record(program, root, files, links)
            targets = [os.path.join(root, path) for path in files]
            if any(content == OLD for content in new.values()):
                failures.append("the run rewrote nothing")
            if flushes and exchanged is not None and exchanges(calls) != exchanged:
                failures.append("names were %sexchanged" % ("not " if exchanged else ""))
            found, points = [], 0
            for name, parts, result, returned in calls:
                if model.replay(name, parts, result, returned, flushes):
                    points += 1
                    for names, contents in model.crash_states():
                        found += violations(names, contents, targets, new)
            if flushes:
                checked = points
            if flushes and found:
                failures.append("after a crash: " + found[0])
            if not flushes and not found:
                failures.append("without its flushes, no crash state is found wrong")
    print("%s: %s" % (layout, "; ".join(failures) if failures else
                      "every crash state holds each file old or new (%d points)" % checked))
    return not failures


def main():
    program = os.path.abspath(sys.argv[1])
    exchange = "--without-exchange" not in sys.argv[2:]
    results = [
        check(program, "names exchanged" if exchange else "one file, in place without an exchange",
              ["script.pl"], exchanged=exchange),
        check(program, "rewritten in place", ["script.pl"], [("script.pl", "other.pl")]),
        check(program, "a group in two folders", ["one/a.pl", "one/b.pl", "two/c.pl"]),
        check(program, "a group rewritten in place", ["a.pl", "b.pl", "c.pl"],
              [("a.pl", "a-link.pl"), ("b.pl", "b-link.pl"), ("c.pl", "c-link.pl")]),
        check(program, "a large group rewritten in place", ["f%d.pl" % i for i in range(6)],
              [("f%d.pl" % i, "link%d.pl" % i) for i in range(6)]),
    ]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
