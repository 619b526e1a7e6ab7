#!/usr/bin/env python3
"""The test-code check over a small project of its own, configured with the build's own manifest
(cmake/test_code.cmake): every way test code reaches a delivered target is reported with its
target, and test targets, clean targets and sources the build makes are left alone. Needs cmake
and a C++ compiler (exit code 77: skipped).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(SOURCE_ROOT, "scripts", "check-test-code.py")
MANIFEST = os.path.join(SOURCE_ROOT, "cmake", "test_code.cmake")

# The project: "core" with its test support, and one delivered target per way test code gets in.
CMAKE_LISTS = """cmake_minimum_required(VERSION 3.25)
project(Fixture CXX)
include({manifest})
add_library(core STATIC src/core.cpp)
target_include_directories(core PUBLIC include)
add_library(core_testing STATIC testing/fake_core.cpp)
target_link_libraries(core_testing PUBLIC core)
add_executable(core_test src/core_test.cpp)
target_link_libraries(core_test PRIVATE core_testing)
velotrix_mark_test_code(core_test)
add_executable(double_program src/double_main.cpp)
target_link_libraries(double_program PRIVATE core_testing)
velotrix_mark_test_code(double_program)
file(WRITE ${{CMAKE_BINARY_DIR}}/made.cpp "")
add_executable(clean_program src/main.cpp ${{CMAKE_BINARY_DIR}}/made.cpp)
target_link_libraries(clean_program PRIVATE core)
add_library(direct STATIC src/direct.cpp)
target_link_libraries(direct PRIVATE core)
add_library(through_header STATIC src/through_header.cpp)
target_link_libraries(through_header PRIVATE core)
add_library(linking SHARED src/main.cpp)
target_link_libraries(linking PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,core_testing>")
add_library(compiling STATIC src/main.cpp testing/fake_core.cpp)
target_link_libraries(compiling PRIVATE core)
add_library(framework STATIC src/framework.cpp)
add_library(test_file STATIC src/core_test.cpp)
target_link_libraries(test_file PRIVATE core)
velotrix_write_target_manifest()
"""

FILES = {
    "include/core/core.h": "int Core();\n",
    "include/core/testing/fake_core.h": '#include "core/core.h"\nint FakeCore();\n',
    "include/core/wrapper.h": '#pragma once\n#include "core/testing/fake_core.h"\n',
    "src/core.cpp": '#include "core/core.h"\nint Core() { return 1; }\n',
    "testing/fake_core.cpp": '#include "core/testing/fake_core.h"\nint FakeCore() { return 2; }\n',
    "src/core_test.cpp": '#include "core/testing/fake_core.h"\nint main() { return FakeCore(); }\n',
    "src/double_main.cpp": '#include "core/testing/fake_core.h"\nint main() { return 0; }\n',
    # A #include of the test header's name inside a comment line is no include.
    "src/main.cpp": '#include "core/core.h"\n// see core/testing/fake_core.h\n'
                    "int main() { return Core(); }\n",
    "src/direct.cpp": '#include "core/testing/fake_core.h"\nint Direct() { return 0; }\n',
    "src/through_header.cpp": '#include "core/wrapper.h"\nint Through() { return 0; }\n',
    "src/framework.cpp": "#include <gtest/gtest.h>\nint Framework() { return 0; }\n",
}


class TestCodeCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="test-code-check-")
        for name, text in FILES.items():
            path = os.path.join(cls.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        with open(os.path.join(cls.root, "CMakeLists.txt"), "w") as f:
            f.write(CMAKE_LISTS.format(manifest=MANIFEST))
        cls.build = os.path.join(cls.root, "build")
        configured = subprocess.run(["cmake", "-S", cls.root, "-B", cls.build],
                                    capture_output=True, text=True)
        if configured.returncode != 0:
            shutil.rmtree(cls.root)
            raise AssertionError("the fixture project does not configure:\n" + configured.stderr)
        checked = subprocess.run([sys.executable, SCRIPT, cls.build], capture_output=True,
                                 text=True)
        cls.status = checked.returncode
        cls.findings = [line[len("check-test-code: "):] for line in checked.stdout.splitlines()]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def findings_of(self, target):
        return [line for line in self.findings if line.split(" ", 1)[0] == target]

    def test_each_way_in_is_reported_with_its_target(self):
        cases = [
            ("direct", "includes the test header include/core/testing/fake_core.h: "
                       "src/direct.cpp"),
            ("through_header", "includes the test header include/core/testing/fake_core.h: "
                               "src/through_header.cpp -> include/core/wrapper.h"),
            ("linking", "links the test code core_testing"),
            ("compiling", "builds the test object testing/fake_core.cpp"),
            ("framework", "includes the test header gtest/gtest.h: src/framework.cpp"),
            ("test_file", "builds the test object src/core_test.cpp"),
        ]
        for target, finding in cases:
            with self.subTest(target=target):
                found = self.findings_of(target)
                # A test object's own include of a test header is a finding of its own.
                self.assertEqual(len(found), 2 if target in ("test_file", "compiling") else 1,
                                 found)
                self.assertTrue(any(line.endswith(finding) for line in found), found)
        self.assertEqual(self.status, 1)

    def test_test_targets_and_clean_ones_are_left_alone(self):
        for target in ("core", "core_testing", "core_test", "double_program", "clean_program"):
            with self.subTest(target=target):
                self.assertEqual(self.findings_of(target), [])

    def test_a_clean_tree_passes(self):
        clean = os.path.join(self.root, "clean-build")
        lists = os.path.join(self.root, "CMakeLists.txt")
        with open(lists) as f:
            text = f.read()
        start = text.index("add_library(direct")
        text = text[:start] + "velotrix_write_target_manifest()\n"
        with tempfile.TemporaryDirectory(prefix="test-code-clean-") as other:
            for name in FILES:
                os.makedirs(os.path.dirname(os.path.join(other, name)), exist_ok=True)
                shutil.copy(os.path.join(self.root, name), os.path.join(other, name))
            with open(os.path.join(other, "CMakeLists.txt"), "w") as f:
                f.write(text)
            subprocess.run(["cmake", "-S", other, "-B", clean], check=True, capture_output=True)
            checked = subprocess.run([sys.executable, SCRIPT, clean], capture_output=True,
                                     text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("hold no test code", checked.stdout)


if __name__ == "__main__":
    if shutil.which("cmake") is None or (shutil.which("c++") is None and
                                         shutil.which("g++") is None):
        print("cmake or a C++ compiler is missing: skipped")
        sys.exit(77)
    unittest.main()
