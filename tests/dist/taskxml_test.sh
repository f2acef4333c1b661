#!/usr/bin/env bash
# The Task Scheduler task, read as XML (python3's xml.etree), with the
# settings that make it run every hour, on battery too, catch up a missed
# start and never run twice at once; and the encoding schtasks is told.
#
#   taskxml_test.sh <kestrow.xml>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
needs python3
python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET

path = sys.argv[1]
data = open(path, "rb").read()
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


# A UTF-8 file without a byte-order mark that says so in its declaration;
# plain ASCII, so that no code page can misread it.
expect("declaration", data.split(b"\n", 1)[0], b'<?xml version="1.0" encoding="UTF-8"?>')
expect("ASCII only", all(b < 0x80 for b in data), True)

ns = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
root = ET.fromstring(data)
expect("root", root.tag, ns + "Task")


def one(where):
    found = root.findall("./" + "/".join(ns + p for p in where.split("/")))
    if len(found) != 1:
        failures.append(f"{where}: {len(found)} elements, want 1")
        return None
    return (found[0].text or "").strip()


# Task Scheduler's defaults for these are what the task must not have, so
# each is written out.
for where, want in [
    ("Settings/StartWhenAvailable", "true"),
    ("Settings/DisallowStartIfOnBatteries", "false"),
    ("Settings/StopIfGoingOnBatteries", "false"),
    ("Settings/MultipleInstancesPolicy", "IgnoreNew"),
    ("Settings/Enabled", "true"),
    ("Triggers/TimeTrigger/Enabled", "true"),
    ("Triggers/TimeTrigger/Repetition/Interval", "PT1H"),
    ("Triggers/TimeTrigger/Repetition/StopAtDurationEnd", "false"),
    ("Principals/Principal/LogonType", "InteractiveToken"),
    ("Actions/Exec/Command", "%USERPROFILE%\\kestrow\\kestrow.exe"),
]:
    expect(where, one(where), want)
# One trigger, repeated for ever: no end to the repetition or the trigger.
expect("triggers", len(list(root.find(ns + "Triggers"))), 1)
for where in ["Triggers/TimeTrigger/Repetition/Duration", "Triggers/TimeTrigger/EndBoundary"]:
    expect(where, root.findall("./" + "/".join(ns + p for p in where.split("/"))), [])
boundary = one("Triggers/TimeTrigger/StartBoundary") or ""
expect("StartBoundary on the hour", boundary[13:], ":00:00")
expect("one action", len(list(root.find(ns + "Actions"))), 1)

for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
echo "all checks passed"
