#!/usr/bin/env python3
"""Reads a CTest JUnit report (`--output-junit`).

  wine_startup_failures.py <report> startup|timeout|other [<tests.json>]
      sorts the failed cases: `startup` prints the cases whose process never ran our code (Wine
      could not start it: no output of the program at all, only Wine's own lines), `timeout` the
      cases that ran into their time limit, `other` every other failure. One name a line.
      <tests.json> is `ctest --show-only=json-v1` of the same build folder, where each case's time
      limit is read; without it every case has CTest's default limit.
  wine_startup_failures.py <report> slowest [<count>]
      prints the `count` (10) slowest cases, slowest first: seconds, the outcome unless it passed,
      the name.
  wine_startup_failures.py <report> programs <tests.json>
      prints the time the tests of each program took, the most first: seconds in all, how many
      tests, the longest, the program (a Windows program's name; else the command's own).

A case that ran into its limit, or ran longer than a start-up failure takes, is never taken for
one. CTest kills a case at its limit, and what the program had not yet said never arrives: a case
stopped before its first line looks like a program Wine did not start. Its report says nothing of
the limit either (CTest 3.25 writes an empty failure message), so its time is compared with its
limit.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

WINE_LINE = re.compile(r"^(wine: |[0-9a-f]{4}:(err|fixme|warn|trace):)")
# CTest's limit for a case that sets none (DART_TESTING_TIMEOUT's default).
DEFAULT_LIMIT = 1500.0
# CTest ends a case a moment after its limit; the report's time is the time it ran.
LIMIT_MARGIN = 1.0
# A process Wine could not start dies within a second or two even on a busy machine; a case that
# failed later ran long enough to be ours, whatever its output says.
STARTUP_SECONDS = 30.0


def never_started(output: str) -> bool:
    lines = [line for line in output.splitlines() if line.strip()]
    return all(WINE_LINE.match(line) for line in lines)


def time_limits(tests_json: str) -> dict:
    # Unreadable, the list gives no limits: the start-up rule's time bound still holds.
    try:
        with open(tests_json, encoding="utf-8") as f:
            listed = json.load(f)
    except (OSError, ValueError):
        return {}
    limits = {}
    for test in listed.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                limits[test["name"]] = float(prop["value"])
    return limits


def failed(case) -> bool:
    return case.get("status") == "fail" or case.find("failure") is not None


def seconds(case) -> float:
    try:
        return float(case.get("time", "0"))
    except ValueError:
        return 0.0


def sort_failures(report: str, kind: str, tests_json: str) -> None:
    limits = time_limits(tests_json) if tests_json else {}
    for case in ET.parse(report).getroot().iter("testcase"):
        if not failed(case):
            continue
        name = case.get("name")
        limit = limits.get(name, DEFAULT_LIMIT)
        if limit > 0 and seconds(case) >= limit - LIMIT_MARGIN:
            found = "timeout"
        else:
            output = "".join(node.text or "" for node in case.iter("system-out"))
            startup = seconds(case) < STARTUP_SECONDS and never_started(output)
            found = "startup" if startup else "other"
        if found == kind:
            print(name)


def slowest(report: str, count: int) -> None:
    cases = list(ET.parse(report).getroot().iter("testcase"))
    cases.sort(key=seconds, reverse=True)
    for case in cases[:count]:
        outcome = "" if not failed(case) else "  (failed)"
        if case.get("status") in ("disabled", "notrun"):
            outcome = "  (not run)"
        print(f"{seconds(case):8.1f} s  {case.get('name')}{outcome}")


def program_of(command: list) -> str:
    # A Windows program runs through the wrapper that starts it under Wine: its name is the first
    # argument that names an .exe.
    for arg in command:
        if arg.lower().endswith(".exe"):
            return arg.replace("\\", "/").rsplit("/", 1)[-1]
    return command[0].rsplit("/", 1)[-1] if command else "?"


def by_program(report: str, tests_json: str) -> None:
    with open(tests_json, encoding="utf-8") as f:
        listed = json.load(f)
    programs = {test["name"]: program_of(test.get("command") or []) for test in listed.get("tests", [])}
    totals = {}
    for case in ET.parse(report).getroot().iter("testcase"):
        program = programs.get(case.get("name"), "?")
        total, count, longest = totals.get(program, (0.0, 0, 0.0))
        totals[program] = (total + seconds(case), count + 1, max(longest, seconds(case)))
    for program, (total, count, longest) in sorted(totals.items(), key=lambda item: -item[1][0]):
        print(f"{total:8.1f} s  {count:4d} tests  longest {longest:6.1f} s  {program}")


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    report, kind = sys.argv[1], sys.argv[2]
    if kind == "slowest":
        slowest(report, int(sys.argv[3]) if len(sys.argv) > 3 else 10)
    elif kind == "programs" and len(sys.argv) > 3:
        by_program(report, sys.argv[3])
    elif kind in ("startup", "timeout", "other"):
        sort_failures(report, kind, sys.argv[3] if len(sys.argv) > 3 else "")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
