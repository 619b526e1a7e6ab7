#!/usr/bin/env python3
"""No test code in what the build delivers.

Usage: check-test-code.py <build dir>
Reads <build dir>/velotrix-targets.txt and velotrix-target-includes.txt, which the configure
writes (cmake/test_code.cmake), and fails when a delivered target, a library or a program that is
not test code:
- compiles a source in a testing/ folder or in bench/, or a test file (*_test.cpp);
- links a target that is test code, or a test framework (GoogleTest, GoogleMock, Google
  Benchmark);
- compiles a source that includes, itself or through the headers it includes, a header in a
  testing/ folder or a test framework's header.
Test code is a target marked VELOTRIX_TEST_CODE (the tests, the benchmarks, test programs outside
testing/ folders), or one whose sources in the source tree all lie in testing/ folders or in
bench/. Includes are
followed as the compiler finds them: beside the including file (quoted), then in the target's
include folders, those of the targets it links included; only files of the source and build trees
are read, and a #include is followed whatever #if surrounds it. Prints each finding, an include
with the chain of files that reaches it, and passes with one line when there is none.
"""
import os
import re
import sys

TEST_FRAMEWORK_TARGETS = re.compile(r"^(GTest|GMock|benchmark)::")
TEST_FRAMEWORK_HEADERS = re.compile(r"^(gtest|gmock|benchmark)/")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
TEST_FILE = re.compile(r"_test\.(c|cc|cpp|cxx)$")
C_FAMILY = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp")
NAME_TOKEN = re.compile(r"[A-Za-z0-9_.+:-]+")


def read_blocks(path):
    """The blocks of a manifest: one dict per target, each key a list of its values."""
    blocks = []
    current = {}
    with open(path, encoding="utf-8") as manifest:
        for line in manifest.read().split("\n"):
            if not line:
                if current:
                    blocks.append(current)
                    current = {}
                continue
            key, _, value = line.partition("\t")
            if value:
                current.setdefault(key, []).append(value)
    if current:
        blocks.append(current)
    return blocks


class Tree:
    def __init__(self, source_root, build_root):
        self.source_root = os.path.realpath(source_root)
        self.build_root = os.path.realpath(build_root)
        self.includes_of = {}  # file -> [(kind, text)]

    def relative(self, path):
        for root in (self.build_root, self.source_root):
            if path == root or path.startswith(root + os.sep):
                return os.path.relpath(path, root)
        return path

    def in_build(self, path):
        return path.startswith(self.build_root + os.sep)

    def in_sources(self, path):
        # The build tree may lie inside the source tree (build/): its files are the build's.
        return path.startswith(self.source_root + os.sep) and not self.in_build(path)

    def is_ours(self, path):
        return any(path.startswith(root + os.sep) for root in (self.source_root, self.build_root))

    def is_test_path(self, path):
        """A file of a testing/ folder of the source tree, or of bench/."""
        if not self.in_sources(path):
            return False
        parts = os.path.relpath(path, self.source_root).split(os.sep)
        return "testing" in parts[:-1] or parts[0] == "bench"

    def includes(self, path):
        if path not in self.includes_of:
            try:
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
            except OSError:
                text = ""
            self.includes_of[path] = INCLUDE.findall(text)
        return self.includes_of[path]


def source_path(source, source_dir):
    if source.startswith("$<"):
        return None  # a generator expression: nothing the check can read
    path = source if os.path.isabs(source) else os.path.join(source_dir, source)
    return os.path.realpath(path)


def resolve(tree, kind, text, includer, include_dirs):
    candidates = []
    if kind == '"':
        candidates.append(os.path.join(os.path.dirname(includer), text))
    candidates.extend(os.path.join(folder, text) for folder in include_dirs)
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def test_headers_reached(tree, sources, include_dirs):
    """(chain, header) for each test header the sources reach, the first chain found for each."""
    found = {}
    for source in sources:
        stack = [(source, [source])]
        seen = {source}
        while stack:
            path, chain = stack.pop()
            for kind, text in tree.includes(path):
                if TEST_FRAMEWORK_HEADERS.match(text):
                    found.setdefault(text, chain)
                    continue
                resolved = resolve(tree, kind, text, path, include_dirs)
                if resolved is None:
                    # Not ours to read (a system header), unless its name says it is test code.
                    if "/testing/" in "/" + text:
                        found.setdefault(text, chain)
                    continue
                if tree.is_test_path(resolved):
                    found.setdefault(tree.relative(resolved), chain)
                    continue
                if resolved in seen or not tree.is_ours(resolved):
                    continue
                seen.add(resolved)
                stack.append((resolved, chain + [resolved]))
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: check-test-code.py <build dir>", file=sys.stderr)
        return 2
    build = argv[1]
    targets_file = os.path.join(build, "velotrix-targets.txt")
    includes_file = os.path.join(build, "velotrix-target-includes.txt")
    for path in (targets_file, includes_file):
        if not os.path.isfile(path):
            print(f"check-test-code: {path} is missing: configure the tree first "
                  f"(cmake -S . -B {build})", file=sys.stderr)
            return 2
    blocks = read_blocks(targets_file)
    if not blocks or "root" not in blocks[0]:
        print(f"check-test-code: {targets_file} does not name its source tree: configure the tree "
              "again", file=sys.stderr)
        return 2
    tree = Tree(blocks[0]["root"][0], build)

    targets = {}
    for block in blocks[1:]:
        name = block["target"][0]
        source_dir = block.get("source_dir", [""])[0]
        sources = [source_path(source, source_dir) for source in block.get("source", [])]
        targets[name] = {
            "type": block.get("type", [""])[0],
            "marked": block.get("test_code", [""])[0].upper() in ("ON", "TRUE", "1", "YES"),
            "sources": [path for path in sources if path is not None],
            "links": block.get("link", []),
            "includes": [],
        }
    for block in read_blocks(includes_file):
        name = block["target"][0]
        if name in targets:
            targets[name]["includes"] = [folder for folder in block.get("include", []) if folder]

    def is_test_code(name):
        target = targets[name]
        # Sources the build makes (the version block of every program) say nothing.
        own = [path for path in target["sources"] if tree.in_sources(path)]
        return target["marked"] or (own and all(tree.is_test_path(path) for path in own))

    test_code = {name for name in targets if is_test_code(name)}
    findings = []
    shipped = sorted(name for name in targets if name not in test_code)
    for name in shipped:
        target = targets[name]
        label = f"{name} ({target['type'].lower().replace('_', ' ')})"
        for path in target["sources"]:
            if tree.is_test_path(path) or TEST_FILE.search(path):
                findings.append(f"{label} builds the test object {tree.relative(path)}")
        linked = set()
        for link in target["links"]:
            for token in NAME_TOKEN.findall(link):
                if token in test_code or TEST_FRAMEWORK_TARGETS.match(token):
                    linked.add(token)
        for token in sorted(linked):
            findings.append(f"{label} links the test code {token}")
        sources = [path for path in target["sources"]
                   if path.endswith(C_FAMILY) and tree.is_ours(path)]
        reached = test_headers_reached(tree, sources, target["includes"])
        for header, chain in sorted(reached.items()):
            via = " -> ".join(tree.relative(path) for path in chain)
            findings.append(f"{label} includes the test header {header}: {via}")
    for finding in findings:
        print(f"check-test-code: {finding}")
    sys.stdout.flush()
    if findings:
        print(f"check-test-code: {len(findings)} finding(s) in {len(shipped)} delivered targets; "
              "move what shipped code needs out of testing/ folders, or mark a test program "
              "with velotrix_mark_test_code", file=sys.stderr)
        return 1
    print(f"check-test-code: {len(shipped)} delivered targets hold no test code "
          f"({len(test_code)} test targets left alone)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
