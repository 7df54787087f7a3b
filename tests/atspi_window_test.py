#!/usr/bin/python3
"""The Qt window as a screen reader reads it, through AT-SPI: the demo window on the simulated
bootloader is started on this X display and session bus, 更新 is pressed through its accessible
action, and the test reads the progress bar's name and value (a percentage of the step) while the
code is written, then after the write fails: the journey icon's name, the status and journey
lines' names, and which button holds the focus.

usage: atspi_window_test.py DEMO   (under dbus-run-session and an X server, e.g. xvfb-run)
Exit status 0 when every check passed, 1 on a failed check, 77 when AT-SPI cannot be reached
here at all (no pyatspi, or no accessibility bus on this session bus)."""
import os
import subprocess
import sys
import time

SKIP = 77
# Every wait is bounded; generous, for a loaded machine.
APP_WAIT_S = 60
JOB_WAIT_S = 120
POLL_S = 0.2

PROGRESS_NAME = "目前步驟進度"
ICON_NAMES = {"成功", "失敗", "等待"}
BUSY_WARNING = "更新中，請勿拔除設備或關機"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(message):
    print("SKIP: " + message, file=sys.stderr)
    sys.exit(SKIP)


try:
    import pyatspi
except ImportError as error:
    skip("pyatspi is not installed (%s)" % error)


def desktop_or_skip():
    """The registry's desktop; skip when the accessibility bus cannot be started."""
    deadline = time.monotonic() + APP_WAIT_S
    last = None
    while time.monotonic() < deadline:
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            desktop.childCount  # reaches the registry
            return desktop
        except Exception as error:  # the bus launcher may still be coming up
            last = error
            time.sleep(POLL_S)
    skip("no AT-SPI registry on this session bus: %s" % last)


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_app(desktop, pid):
    for index in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def by_role(app, role):
    return [node for node in walk(app) if node.getRole() == role]


def label_names(app):
    return {node.name for node in by_role(app, pyatspi.ROLE_LABEL) if node.name}


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = check()
        except Exception:  # a node that went away between two calls
            found = None
        if found:
            return found
        time.sleep(POLL_S)
    fail("timed out waiting for " + what)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    desktop = desktop_or_skip()
    env = dict(os.environ)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env["QT_ACCESSIBILITY"] = "1"
    # The code's write fails at its 4000th report, about four seconds into it at 1 ms a report:
    # long enough to read the bar while it runs.
    demo = subprocess.Popen([sys.argv[1], "--scenario", "write-fail:4000", "--pace", "20,1"],
                            env=env)
    try:
        app = wait_for("the demo on the accessibility bus",
                       lambda: find_app(desktop, demo.pid), APP_WAIT_S)
        buttons = wait_for("the window's buttons",
                           lambda: by_role(app, pyatspi.ROLE_PUSH_BUTTON), APP_WAIT_S)
        update = [b for b in buttons if b.name == "更新"]
        if not update:
            fail("no button named 更新 among %s" % [b.name for b in buttons])
        update = update[0]
        bars = by_role(app, pyatspi.ROLE_PROGRESS_BAR)
        if len(bars) != 1:
            fail("expected one progress bar, found %d" % len(bars))
        bar = bars[0]
        if bar.name != PROGRESS_NAME:
            fail("the progress bar is named %r, not %r" % (bar.name, PROGRESS_NAME))

        action = update.queryAction()
        action.doAction(0)

        # While the code is written: a percentage of the step, never raw pages.
        def reading():
            value = bar.queryValue()
            current = value.currentValue
            return (current, value.maximumValue) if current > 0 else None
        current, maximum = wait_for("the bar to move", reading, JOB_WAIT_S)
        if maximum != 100 or not 0 < current <= 100:
            fail("the bar reads %s of %s, not a percentage" % (current, maximum))
        if not bar.getState().contains(pyatspi.STATE_FOCUSED):
            fail("the bar does not hold the focus while the buttons are disabled")
        running = label_names(app) - {BUSY_WARNING}
        if len(running) < 2:
            fail("the lines are not named while the job runs: %s" % running)

        # The end: the icon named by its meaning, the lines by their texts, 更新 focused.
        def failure_icon():
            named = [n for n in walk(app) if n.name in ICON_NAMES]
            return named[0] if named else None
        icon = wait_for("the end's icon", failure_icon, JOB_WAIT_S)
        if icon.name != "失敗":
            fail("the end's icon is named %r after a failed write" % icon.name)
        # The status and journey lines are named by what they show, and their names change
        # with it: the end's lines are not the running job's.
        ended = label_names(app) - {BUSY_WARNING}
        if len(ended) < 2 or not ended.isdisjoint(running):
            fail("the lines' names at the end %s, while running %s" % (ended, running))
        lines = sorted(ended)
        if not update.getState().contains(pyatspi.STATE_FOCUSED):
            wait_for("更新 to take the focus",
                     lambda: update.getState().contains(pyatspi.STATE_FOCUSED), APP_WAIT_S)
        print("bar %s of %s, icon %s, lines %s" % (current, maximum, icon.name, lines))
        return 0
    finally:
        demo.terminate()
        try:
            demo.wait(timeout=30)
        except subprocess.TimeoutExpired:
            demo.kill()
            demo.wait()


if __name__ == "__main__":
    sys.exit(main())
