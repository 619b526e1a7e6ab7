#!/usr/bin/env python3
"""Clang's thread-safety analysis over the project's own sources, as a syntax-only pass.

Usage: check-thread-safety.py <build dir> [jobs]
Reads <build dir>/compile_commands.json and runs `clang++ -fsyntax-only -Wthread-safety
-Wthread-safety-beta -Werror` on each source of the libraries, programs and test support, in
parallel (`jobs`, default: the cores this process may use); the headers come with them. A unity unit
of the build (CMake's Unity/unity_*.cxx, which includes a few sources) is checked whole, as the
compiler saw it: the headers are parsed once for its sources; from a unit that mixes tests and test
support, the support sources are checked one by one with the unit's options. Tests (*_test.cpp),
benchmarks and generated sources are left out to keep the pass short: their locks guard nothing the
libraries share. Prints a line as it goes: a small machine takes minutes over the pass. Only sources
or units whose last build read platform/thread_annotations.h are checked (ninja's dependency log
says which): every capability, the annotated mutex and CCritSec alike, is declared through that
header, so a unit that never reads it has nothing the analysis could report. A unit the log does not
know, or knows as stale, is checked. Fails when any unit has a report. Without clang++ it says so
and passes: the analysis is a check on top of the build.

The beta group is what checks lock orders (VELOTRIX_ACQUIRED_BEFORE/AFTER), among the locks one
function holds at once, those it REQUIRES included. An order goes on the lock taken first
(ACQUIRED_BEFORE): clang learns an ACQUIRED_AFTER only once it has seen that lock taken in the
unit, and until then misses a reversal in which that lock is only REQUIRED.

A unit that passed leaves a stamp in <build dir>/thread-safety/: its command, the clang++ it ran
and every file clang read for it (the source and each header, as clang's dependency output names
them) with their modification times and sizes. A later run skips a unit whose stamp still matches
all of that, so a run after a small change checks only the units that change reaches. A unit with
a report leaves no stamp, nor does one whose files changed while it was checked: it is checked
again at the next run.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time


def clang_command(entry, clang):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [clang]
    skip = False
    for i, arg in enumerate(args[1:], start=1):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        # gcc's precompiled header of the test targets: clang cannot read it, and the header it
        # stands for holds nothing of ours.
        if arg == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-W"):
            continue
        out.append(arg)
    # The project's warnings are gcc's business; this pass checks the lock annotations only, the
    # lock orders included (-Wthread-safety-beta). gcc-only warning names in pragmas are not ours
    # to report.
    out += ["-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror",
            "-Wno-unknown-warning-option"]
    return out


def object_of(entry):
    """The object file the entry's command writes."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, arg in enumerate(args[:-1]):
        if arg == "-o":
            return os.path.normpath(os.path.join(entry["directory"], args[i + 1]))
    return None


def unannotated_objects(build):
    """The object files whose last build, as ninja's dependency log records it (and still valid),
    did not read platform/thread_annotations.h. Empty when the log cannot be read."""
    try:
        text = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return set()
    valid = {}
    current = None
    for line in text.splitlines():
        if line and not line[0].isspace():
            head, _, rest = line.partition(": #deps")
            current = os.path.normpath(os.path.join(build, head))
            if rest.rstrip().endswith("(VALID)"):
                valid[current] = False
            else:
                current = None
        elif current and line.strip().endswith("platform/thread_annotations.h"):
            valid[current] = True
    return {path for path, annotated in valid.items() if not annotated}


def dependency_paths(text, directory):
    """The files a make-style dependency file names (what clang's -MD writes), made absolute."""
    text = text.replace("\\\n", " ")
    _, _, files = text.partition(": ")
    paths = []
    # A space inside a name is written "\ "; names are separated by plain spaces.
    for name in re.split(r"(?<!\\) +", files.strip()):
        if name:
            paths.append(os.path.normpath(os.path.join(directory, name.replace("\\ ", " "))))
    return paths


def file_state(path, cache):
    """[modification time in ns, size] of `path`, or None when it cannot be read; cached."""
    if path not in cache:
        try:
            info = os.stat(path)
            cache[path] = [info.st_mtime_ns, info.st_size]
        except OSError:
            cache[path] = None
    return cache[path]


# Files changed this shortly before a unit's check leave it without a stamp.
RECENT_NS = 2 * 10**9


class Stamps:
    """The stamps of the units that passed: one JSON file per unit in <build>/thread-safety/."""

    def __init__(self, build, clang):
        self.folder = os.path.join(build, "thread-safety")
        os.makedirs(self.folder, exist_ok=True)
        info = os.stat(clang)
        self.tool = [os.path.realpath(clang), info.st_mtime_ns, info.st_size]
        self.states = {}

    def _base(self, path):
        return os.path.join(self.folder, hashlib.sha1(path.encode()).hexdigest()[:20])

    def dependency_file(self, path):
        """Where clang writes the dependency list of the unit `path`."""
        return self._base(path) + ".d"

    def is_clean(self, path, command):
        """Whether the unit passed with this command and clang, and no file it read has changed."""
        try:
            with open(self._base(path) + ".stamp") as f:
                stamp = json.load(f)
        except (OSError, ValueError):
            return False
        if stamp.get("command") != command or stamp.get("tool") != self.tool:
            return False
        files = stamp.get("files")
        if not isinstance(files, dict) or not files:
            return False
        return all(file_state(name, self.states) == state for name, state in files.items())

    def record(self, path, command, directory, passed, started_ns):
        """Writes the unit's stamp when it passed; removes any stamp it had otherwise. `started_ns`
        is the wall time (time.time_ns) at which clang started on it."""
        stamp_file = self._base(path) + ".stamp"
        try:
            os.unlink(stamp_file)
        except FileNotFoundError:
            pass
        if not passed:
            return
        try:
            with open(self.dependency_file(path)) as f:
                names = dependency_paths(f.read(), directory)
        except OSError:
            return
        # Read afresh. A file changed while clang ran, or so shortly before that the file system's
        # coarse clock may place a later change before the start, gets no stamp: the unit is
        # checked again next time.
        states = {}
        files = {name: file_state(name, states) for name in names}
        if not files or any(state is None for state in files.values()):
            return
        if any(state[0] >= started_ns - RECENT_NS for state in files.values()):
            return
        temporary = stamp_file + ".tmp"
        with open(temporary, "w") as f:
            json.dump({"command": command, "tool": self.tool, "files": files}, f)
        os.replace(temporary, stamp_file)


UNITY_INCLUDE = re.compile(r'^#include "(.+)"$')


def unity_sources(path):
    """The sources a CMake unity unit includes, or None when `path` is no such unit."""
    if not re.search(r"/Unity/unity_[^/]*\.(cxx|c)$", path):
        return None
    with open(path) as f:
        return [os.path.normpath(m.group(1)) for m in map(UNITY_INCLUDE.match, f) if m]


def checked(source, source_root, build):
    """Whether `source` is one the pass checks: ours, neither generated, a test nor a benchmark."""
    if not source.startswith(source_root + os.sep) or source.startswith(build + os.sep):
        return False
    relative = os.path.relpath(source, source_root)
    return not (relative.endswith("_test.cpp") or relative.startswith("bench" + os.sep))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    clang = shutil.which("clang++")
    if clang is None:
        print("thread-safety check skipped: clang++ is not installed")
        return 0
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    unannotated = unannotated_objects(build)
    whole = []
    partial = []
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        sources = unity_sources(path) if path.startswith(build + os.sep) else [path]
        if sources is None or object_of(entry) in unannotated:
            continue
        kept = [source for source in sources if checked(source, source_root, build)]
        if len(kept) == len(sources):
            whole.append((entry, path, kept))
        elif kept:
            partial.append((entry, path, kept))
    jobs = []
    seen = set()
    # A source compiled into two targets is checked once, in a unit of checked sources only where
    # it has one.
    for entry, path, sources in whole:
        if all(source in seen for source in sources):
            continue
        seen.update(sources)
        jobs.append((len(sources), path, entry["directory"], clang_command(entry, clang)))
    # A unit of a test or benchmark target that also holds test support: the support sources are
    # checked one by one with the unit's options, leaving out the tests around them.
    for entry, path, sources in partial:
        command = clang_command(entry, clang)
        if entry["file"] not in command:
            # No file argument to replace: the unit is checked whole.
            if not all(source in seen for source in sources):
                seen.update(sources)
                jobs.append((len(sources), path, entry["directory"], command))
            continue
        for source in sources:
            if source in seen:
                continue
            seen.add(source)
            alone = [source if argument == entry["file"] else argument for argument in command]
            jobs.append((1, source, entry["directory"], alone))
    stamps = Stamps(build, clang)
    unchanged = 0
    pending = []
    for job in jobs:
        if stamps.is_clean(job[1], job[3]):
            unchanged += 1
        else:
            pending.append(job)
    jobs = pending
    # The biggest units first, so that the last one to finish is a small one.
    jobs.sort(key=lambda job: (-job[0], job[1]))

    def run(job):
        _, path, directory, command = job
        depfile = stamps.dependency_file(path)
        started_ns = time.time_ns()
        result = subprocess.run(command + ["-MD", "-MF", depfile], cwd=directory,
                                capture_output=True, text=True)
        stamps.record(path, command, directory, result.returncode == 0, started_ns)
        return path, result.returncode, result.stdout + result.stderr

    failures = 0
    workers = int(sys.argv[2]) if len(sys.argv) == 3 else len(os.sched_getaffinity(0))
    print(f"thread-safety check: {len(jobs)} units, {unchanged} unchanged since they passed, "
          f"{workers} at a time", flush=True)
    # A line once a further tenth of the units is done and 10 s have passed, or after a minute:
    # a few lines however fast the machine.
    start = last = time.monotonic()
    reported = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(run, job) for job in jobs]
        for done, future in enumerate(concurrent.futures.as_completed(futures), start=1):
            path, code, output = future.result()
            if code != 0:
                failures += 1
                sys.stderr.write(output)
                sys.stderr.flush()
            now = time.monotonic()
            tenth = done - reported >= max(1, len(jobs) // 10) and now - last >= 10
            if done < len(jobs) and (tenth or now - last >= 60):
                print(f"thread-safety check: {done}/{len(jobs)} units, {failures} with reports, "
                      f"{now - start:.0f} s", flush=True)
                reported, last = done, now
    print(f"thread-safety check: {len(seen)} sources in {len(jobs)} units checked and {unchanged} "
          f"unchanged, {failures} with reports, {time.monotonic() - start:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
