#!/usr/bin/env python3
"""Sorts the failed cases of a CTest JUnit report: `startup` prints the cases whose process never
ran our code (Wine could not start it: no output of the program at all, only Wine's own lines),
`other` prints every other failure. One name a line."""
import re
import sys
import xml.etree.ElementTree as ET

WINE_LINE = re.compile(r"^(wine: |[0-9a-f]{4}:(err|fixme|warn|trace):)")


def never_started(output: str) -> bool:
    lines = [line for line in output.splitlines() if line.strip()]
    return all(WINE_LINE.match(line) for line in lines)


def main() -> int:
    report, kind = sys.argv[1], sys.argv[2]
    for case in ET.parse(report).getroot().iter("testcase"):
        if case.get("status") != "fail" and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter("system-out"))
        if never_started(output) == (kind == "startup"):
            print(case.get("name"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
