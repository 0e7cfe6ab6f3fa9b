#!/usr/bin/env python3
"""The verdict on the ThreadSanitizer reports that the runs of TSAN_OPTIONS' log_path wrote into a folder.

Each access of a report (the stacks above its block, thread and mutex sections) lies where its innermost frame lies,
found past the checker's own frames (the sanitizer's, and the tests' marks of Qt's hand-overs in
tests/testmain/TsanQtEvents.cpp) and the code of system headers (the C++ library's, Boost's, Qt's inline code),
which runs inside whatever called it:
- in the project's code (src/, modules/ or tests/ of the source tree, or the code generated from them in the build
  tree): the report counts against the run;
- in Qt, GLib or Boost.Log, libraries built without ThreadSanitizer, which then sees none of the locks and atomics
  with which they hand data from one thread to another: excused when every access of the report lies there;
- anywhere else (the C library, another library, a stack the sanitizer could not restore): counted as well, since
  nothing says that the race is not the project's; except a stack not restored on memory that Qt, GLib or Boost.Log
  allocated, whose other accesses all lie there too: memory those libraries keep for themselves.

Counted reports are printed whole, excused ones by their summary line. The exit status is 1 when a report counts.
With --expect NAME (repeatable) the folder holds the planted races of the gate's own check instead: the status is 0
only when for each NAME a counted report has an access whose innermost frame is in a function of that name.
"""

import argparse
import os
import re
import sys

SEPARATOR = "=================="
# Frames: "    #3 function file:line[:column] (module+0xoffset)", the function and the file may be <null>.
FRAME = re.compile(r"^\s+#\d+\s+(?P<body>.*?)\s+\((?P<module>[^()]*?)\+0x[0-9a-f]+\)\s*$")
# Sections that say where the memory, the threads and the mutexes come from, not where an access was made.
CONTEXT = re.compile(r"^  (Location is|Thread T\d+|Main thread|Mutex M\d+ (\(|created|is already destroyed)|Issue is caused by|As if synchronized)")
EXCUSED_MODULE = re.compile(r"(^|/)lib(Qt5[A-Za-z]*|glib-2\.0|gio-2\.0|gobject-2\.0|gthread-2\.0|boost_log(_setup)?)\.so")
SANITIZER = re.compile(r"(^|/)(libsanitizer|compiler-rt)/|(^|/)lib[at]san\.so")
# The tests' marks of Qt's hand-overs for the checker run inside Qt's calls: part of the checker, not of the code checked.
MARKS = re.compile(r"(^|/)tests/testmain/TsanQtEvents\.cpp$")
SYSTEM_HEADER = re.compile(r"^/usr/(local/)?include/")
PROJECT_FOLDERS = ("src/", "modules/", "tests/")


def parse_frame(line):
    """(function, file, module) of a frame line, or None for any other line."""
    match = FRAME.match(line)
    if not match:
        return None
    body = match.group("body")
    module = match.group("module")
    # The file is the last word when it holds a ":line" or is <null>; a function name may hold blanks.
    function, _, last = body.rpartition(" ")
    if not function:
        function, last = body, "<null>"
    file = re.sub(r":\d+(:\d+)?$", "", last)
    return function, file, module


class Verdict:
    def __init__(self, root):
        self.root = os.path.realpath(root) + "/" if root else None

    def is_project_file(self, file):
        if file.startswith("/"):
            if not self.root:
                return False
            real = os.path.realpath(file)
            return real.startswith(self.root) and real[len(self.root):].startswith(PROJECT_FOLDERS)
        # The build tree names the code it generated (moc) relative to itself, in the folders of the source tree, and
        # the sources its batches include relative to itself too.
        relative = os.path.normpath(file)
        while relative.startswith("../"):
            relative = relative[3:]
        return relative.startswith(PROJECT_FOLDERS)

    def place(self, frames):
        """Where an access lies: ("project", function), ("excused", module) or ("other", what)."""
        for function, file, module in frames:
            if SANITIZER.search(file) or SANITIZER.search(module) or MARKS.search(file):
                continue
            if SYSTEM_HEADER.match(file):
                continue
            if file != "<null>" and self.is_project_file(file):
                return "project", function
            if EXCUSED_MODULE.search(module):
                return "excused", os.path.basename(module)
            return "other", "%s %s (%s)" % (function, file, os.path.basename(module))
        return "other", "no frame outside the sanitizer and system headers"

    def accesses(self, report):
        """The frames of each access section of a report."""
        # The stack right under the warning (an unlock, a lock order, a call in a signal handler) is an access too.
        current = []
        sections = [current]
        for line in report.splitlines():
            if re.match(r"^  \S", line):
                current = None if CONTEXT.match(line) else []
                if current is not None:
                    sections.append(current)
                continue
            if current is not None:
                frame = parse_frame(line)
                if frame:
                    current.append(frame)
                elif "failed to restore the stack" in line:
                    current.append(("<unrestored>", "<null>", "<unrestored>"))
        return [frames for frames in sections if frames]

    def allocation(self, report):
        """Where the heap block of the report was allocated, when the report says."""
        frames = []
        taking = False
        for line in report.splitlines():
            if re.match(r"^  \S", line):
                taking = line.startswith("  Location is heap block")
                continue
            if taking:
                frame = parse_frame(line)
                if frame:
                    frames.append(frame)
        return self.place(frames) if frames else None

    def judge(self, report):
        places = [self.place(frames) for frames in self.accesses(report)]
        if places and all(kind == "excused" for kind, _ in places):
            return "excused", places
        # A stack that the sanitizer could not restore (an access long before the report, as to a buffer that Qt
        # keeps for itself) is Qt's own when Qt allocated the memory and every other access lies inside Qt too.
        unrestored = [what for kind, what in places if kind == "other" and what.startswith("<unrestored>")]
        others = [kind for kind, what in places if not (kind == "other" and what.startswith("<unrestored>"))]
        allocated = self.allocation(report)
        if unrestored and others and all(kind == "excused" for kind in others) and allocated \
                and allocated[0] == "excused":
            return "excused", places
        return "counted", places


def read_reports(folder):
    reports = []
    for directory, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.startswith("report."):
                continue
            with open(os.path.join(directory, name), errors="replace") as stream:
                text = stream.read()
            for part in text.split(SEPARATOR + "\n"):
                if "WARNING: ThreadSanitizer" in part:
                    reports.append(part.rstrip("\n") + "\n")
    return reports


def summary_of(report):
    match = re.search(r"^SUMMARY: .*$", report, re.MULTILINE)
    return match.group(0) if match else report.splitlines()[0]


def main():
    parser = argparse.ArgumentParser(description="The verdict on a folder of ThreadSanitizer reports.")
    parser.add_argument("folder")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                        help="the source tree (the one this script is in unless given)")
    parser.add_argument("--expect", action="append", default=[], metavar="NAME",
                        help="a planted race's function that a counted report must name")
    arguments = parser.parse_args()

    verdict = Verdict(arguments.root)
    reports = read_reports(arguments.folder)
    counted = []
    excused = {}
    for report in reports:
        kind, places = verdict.judge(report)
        if kind == "counted":
            counted.append((report, places))
        else:
            excused[summary_of(report)] = excused.get(summary_of(report), 0) + 1

    for report, places in counted:
        print(SEPARATOR)
        sys.stdout.write(report)
        print("Counted: " + "; ".join("%s access in %s" % (kind, what) for kind, what in places))
    for summary, count in sorted(excused.items()):
        print("Inside Qt, GLib or Boost.Log (%d): %s" % (count, summary))
    own = sum(1 for _, places in counted if any(kind == "project" for kind, _ in places))
    print("ThreadSanitizer: %d report(s) of the project's own code, %d of other code or stacks not restored, "
          "%d inside Qt, GLib or Boost.Log" % (own, len(counted) - own, sum(excused.values())))

    if arguments.expect:
        missing = []
        for name in arguments.expect:
            named = any(kind == "project" and (what == name or what.startswith(name + "("))
                        for _, places in counted for kind, what in places)
            print("Planted race %s: %s" % (name, "counted" if named else "NOT counted"))
            if not named:
                missing.append(name)
        return 1 if missing else 0
    return 1 if counted else 0


if __name__ == "__main__":
    sys.exit(main())
