#!/usr/bin/env python3
"""The lock analysis over a small project of its own: a unit is checked again when its source, a
header it includes or its command changes, and only then; a unit with a report, or one whose files
changed while it was checked, is checked again at every run. Needs clang++ (exit code 77: skipped).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-thread-safety.py")

LOCKS = """struct __attribute__((capability("mutex"))) Mutex {
  void Lock() __attribute__((acquire_capability())) {}
  void Unlock() __attribute__((release_capability())) {}
};
struct Account {
  Mutex lock;
  int balance __attribute__((guarded_by(lock))) = 0;
};
"""
LOCKED = LOCKS + "inline void Deposit(Account& a) { a.lock.Lock(); a.balance++; a.lock.Unlock(); }\n"
UNLOCKED = LOCKS + "inline void Deposit(Account& a) { a.balance++; }\n"

SUMMARY = re.compile(r"in (\d+) units checked and (\d+) unchanged, (\d+) with reports")


class ThreadSafetyCheckTest(unittest.TestCase):
    def setUp(self):
        # Each file written gets a modification time of its own, well before any check starts.
        self.age = 1000
        self.root = tempfile.mkdtemp(prefix="thread-safety-check-")
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.root, "scripts"))
        self.write("src/account.h", LOCKED)
        self.write("src/plain.h", "inline int Twice(int x) { return 2 * x; }\n")
        self.write("src/bank.cpp", '#include "account.h"\nvoid Pay(Account& a) { Deposit(a); }\n')
        self.write("src/sum.cpp", '#include "plain.h"\nint Four() { return Twice(2); }\n')
        self.units = {"bank": "-std=c++17", "sum": "-std=c++17"}
        self.write_commands()

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        self.age -= 10
        past = time.time() - self.age
        os.utime(path, (past, past))

    def write_commands(self):
        entries = [{"directory": os.path.join(self.root, "build"),
                    "command": f"clang++ {flags} -I../src -c ../src/{unit}.cpp -o {unit}.o",
                    "file": f"../src/{unit}.cpp"} for unit, flags in self.units.items()]
        os.makedirs(os.path.join(self.root, "build"), exist_ok=True)
        with open(os.path.join(self.root, "build", "compile_commands.json"), "w") as f:
            json.dump(entries, f)

    def check(self):
        """(units checked, units unchanged, units with reports, exit code) of one run."""
        result = subprocess.run(
            [sys.executable, os.path.join(self.root, "scripts", "check-thread-safety.py"),
             os.path.join(self.root, "build"), "2"], capture_output=True, text=True)
        match = SUMMARY.search(result.stdout)
        self.assertIsNotNone(match, result.stdout + result.stderr)
        return tuple(int(n) for n in match.groups()) + (result.returncode,)

    def test_only_units_that_a_change_reaches_are_checked_again(self):
        self.assertEqual(self.check(), (2, 0, 0, 0))
        self.assertEqual(self.check(), (0, 2, 0, 0))
        self.write("src/plain.h", "inline int Twice(int x) { return x + x; }\n")
        self.assertEqual(self.check(), (1, 1, 0, 0), "a header of one unit changed")
        self.write("src/sum.cpp", '#include "plain.h"\nint Six() { return Twice(3); }\n')
        self.assertEqual(self.check(), (1, 1, 0, 0), "a source changed")
        self.units["bank"] = "-std=c++20"
        self.write_commands()
        self.assertEqual(self.check(), (1, 1, 0, 0), "a command changed")
        self.assertEqual(self.check(), (0, 2, 0, 0))

    def test_a_unit_with_a_report_is_checked_at_every_run(self):
        self.assertEqual(self.check(), (2, 0, 0, 0))
        self.write("src/account.h", UNLOCKED)
        self.assertEqual(self.check(), (1, 1, 1, 1))
        self.assertEqual(self.check(), (1, 1, 1, 1), "a report is never taken for a pass")
        self.write("src/account.h", LOCKED)
        self.assertEqual(self.check(), (1, 1, 0, 0))
        self.assertEqual(self.check(), (0, 2, 0, 0))

    def test_a_file_changed_during_the_check_leaves_no_stamp(self):
        self.write("src/plain.h", "inline int Twice(int x) { return x << 1; }\n")
        # Stamped after the check started, as a change made while clang read it would be.
        later = time.time() + 3600
        os.utime(os.path.join(self.root, "src/plain.h"), (later, later))
        self.assertEqual(self.check(), (2, 0, 0, 0))
        self.assertEqual(self.check(), (1, 1, 0, 0))


if __name__ == "__main__":
    if shutil.which("clang++") is None:
        print("skipped: clang++ is not installed")
        sys.exit(77)
    unittest.main()
