#!/usr/bin/env python3
"""Clang's thread-safety analysis over the project's own sources, as a syntax-only pass.

Usage: check-thread-safety.py <build dir> [jobs]
Reads <build dir>/compile_commands.json and runs `clang++ -fsyntax-only -Wthread-safety -Werror` on
each source of the libraries, programs and test support, in parallel (`jobs`, default: the cores
this process may use); the headers come with them. A unity unit of the build (CMake's
Unity/unity_*.cxx, which includes a few sources) is checked whole, as the compiler saw it: the
headers are parsed once for its sources. Tests (*_test.cpp), benchmarks and generated sources are
left out to keep the pass short: their locks guard nothing the libraries share. Only sources or
units whose last build read platform/thread_annotations.h are checked (ninja's dependency log says
which): every capability, the annotated mutex and CCritSec alike, is declared through that header,
so a unit that never reads it has nothing the analysis could report. A unit the log does not know,
or knows as stale, is checked. Fails when any unit has a report. Without clang++ it says so and
passes: the analysis is a check on top of the build.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys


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
    # The project's warnings are gcc's business; this pass checks the lock annotations only.
    # gcc-only warning names in pragmas are not ours to report.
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
    jobs = []
    seen = set()
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        sources = unity_sources(path) if path.startswith(build + os.sep) else [path]
        if sources is None:
            continue
        sources = [source for source in sources if checked(source, source_root, build)]
        # A source compiled into two targets is checked once.
        if not sources or all(source in seen for source in sources):
            continue
        if object_of(entry) in unannotated:
            continue
        seen.update(sources)
        jobs.append((len(sources), path, entry["directory"], clang_command(entry, clang)))
    # The biggest units first, so that the last one to finish is a small one.
    jobs.sort(key=lambda job: (-job[0], job[1]))

    def run(job):
        _, path, directory, command = job
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return path, result.returncode, result.stdout + result.stderr

    failures = 0
    workers = int(sys.argv[2]) if len(sys.argv) == 3 else len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for path, code, output in pool.map(run, jobs):
            if code != 0:
                failures += 1
                sys.stderr.write(output)
    print(f"thread-safety check: {len(seen)} sources in {len(jobs)} units, {failures} with reports")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
