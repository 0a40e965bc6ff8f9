#!/usr/bin/env python3
"""The sorting of failed cases that decides what scripts/test.sh runs again: only a process Wine
did not start; never a case that ran into its time limit, whose output CTest's kill kept from
arriving, nor one that failed after running a while."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "wine_startup_failures.py")

# As CTest 3.25 writes it: a killed case has an empty failure message and no output.
REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="7" failures="5">
  <testcase name="Slow.RanIntoItsLimit" time="300.04" status="fail">
    <failure message=""/><system-out></system-out></testcase>
  <testcase name="Fuzz.RanIntoAShorterLimit" time="120.3" status="fail">
    <failure message=""/><system-out>0024:err:ntdll:x</system-out></testcase>
  <testcase name="Wine.DidNotStartIt" time="0.4" status="fail">
    <failure message=""/><system-out>wine: could not load kernel32.dll, status c0000135
</system-out></testcase>
  <testcase name="Ours.Failed" time="2.5" status="fail">
    <failure message=""/><system-out>[  FAILED  ] Ours.Failed
</system-out></testcase>
  <testcase name="Quiet.FailedLate" time="45" status="fail">
    <failure message=""/><system-out></system-out></testcase>
  <testcase name="Fine.Passed" time="12.5" status="run"><system-out></system-out></testcase>
  <testcase name="Fine.Quick" time="0.1" status="run"><system-out></system-out></testcase>
</testsuite>
"""

LIMITS = {"tests": [
    {"name": "Slow.RanIntoItsLimit", "properties": [{"name": "TIMEOUT", "value": 300.0}]},
    {"name": "Fuzz.RanIntoAShorterLimit", "properties": [{"name": "TIMEOUT", "value": 120.0}]},
    {"name": "Wine.DidNotStartIt", "properties": [{"name": "TIMEOUT", "value": 300.0}]},
    {"name": "Ours.Failed", "properties": [{"name": "TIMEOUT", "value": 300.0}]},
    {"name": "Quiet.FailedLate", "properties": [{"name": "TIMEOUT", "value": 300.0}]},
]}

# Which program each test runs: a Windows program through the wrapper, or a host command.
COMMANDS = {
    "Slow.RanIntoItsLimit": ["/b/wine-run.sh", "/b/tests/ui/ui_tests.exe", "--gtest_filter=Slow.*"],
    "Fuzz.RanIntoAShorterLimit": ["/b/wine-run.sh", "/b/tests/fuzz/varnholt_fuzz.exe", "layout"],
    "Wine.DidNotStartIt": ["/b/wine-run.sh", "/b/tests/ui/ui_tests.exe", "--gtest_filter=Wine.*"],
    "Ours.Failed": ["/b/wine-run.sh", "/b/tests/base/base_tests.exe"],
    "Quiet.FailedLate": ["/b/wine-run.sh", "/b/tests/ui/ui_tests.exe"],
    "Fine.Passed": ["/usr/bin/cmake", "-P", "check.cmake"],
    "Fine.Quick": ["/usr/bin/cmake", "-P", "other.cmake"],
}


class SortFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.report = os.path.join(cls.folder.name, "report.xml")
        cls.limits = os.path.join(cls.folder.name, "tests.json")
        with open(cls.report, "w", encoding="utf-8") as f:
            f.write(REPORT)
        with open(cls.limits, "w", encoding="utf-8") as f:
            json.dump(LIMITS, f)
        cls.commands = os.path.join(cls.folder.name, "commands.json")
        with open(cls.commands, "w", encoding="utf-8") as f:
            json.dump({"tests": [{"name": name, "command": command}
                                 for name, command in COMMANDS.items()]}, f)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_script(self, *args):
        done = subprocess.run([sys.executable, SCRIPT, self.report, *args], capture_output=True,
                              text=True, check=True)
        return done.stdout.splitlines()

    def test_failures_by_kind(self):
        self.assertEqual(["Wine.DidNotStartIt"], self.run_script("startup", self.limits))
        self.assertEqual(["Slow.RanIntoItsLimit", "Fuzz.RanIntoAShorterLimit"],
                         self.run_script("timeout", self.limits))
        self.assertEqual(["Ours.Failed", "Quiet.FailedLate"], self.run_script("other", self.limits))

    def test_without_the_limits_no_long_case_is_taken_for_a_start_up_failure(self):
        for limits in ([], [os.path.join(self.folder.name, "missing.json")]):
            self.assertEqual(["Wine.DidNotStartIt"], self.run_script("startup", *limits))

    def test_slowest_cases_first(self):
        lines = self.run_script("slowest", "3")
        self.assertEqual(3, len(lines))
        self.assertIn("Slow.RanIntoItsLimit  (failed)", lines[0])
        self.assertTrue(lines[0].lstrip().startswith("300.0 s"), lines[0])
        self.assertIn("Fuzz.RanIntoAShorterLimit", lines[1])
        self.assertIn("Quiet.FailedLate", lines[2])

    def test_time_by_program_most_first(self):
        lines = self.run_script("programs", self.commands)
        rows = [line.split() for line in lines]
        # seconds "s" count "tests" "longest" seconds "s" program
        self.assertEqual(["ui_tests.exe", "varnholt_fuzz.exe", "cmake", "base_tests.exe"],
                         [row[-1] for row in rows])
        self.assertEqual(("345.4", "3", "300.0"), (rows[0][0], rows[0][2], rows[0][5]))
        self.assertEqual(("12.6", "2", "12.5"), (rows[2][0], rows[2][2], rows[2][5]))


if __name__ == "__main__":
    unittest.main()
