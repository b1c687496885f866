#!/usr/bin/env python3
"""The launcher's window against the least WebKitGTK program showing the same page
(bench/ui/minimal_window.cpp, with the page the build made, launcher_built.html), in turns,
on a virtual display with a publisher on 127.0.0.1 answering at once:

  start-up  from the process's start to the first frame with the page painted on the screen
            (the install badge's red at its place), read from the display's frame buffer
  memory    the proportional set size of the program and every process it started (WebKit's
            web and network processes) together, 3 s after that first frame

  bench/ui/compare.py [BUILD_DIR] [ROUNDS]
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import benchkit as kit  # noqa: E402

BADGE = (650, 540)
SETTLE = 3.0


def run(command, env, display, place):
    """(ms to the first painted frame, PSS KiB of the tree) of one start."""
    badge = (place[0] + BADGE[0], place[1] + BADGE[1])
    # The previous window is gone: its badge must not count as this one's.
    if kit.wait_until(lambda: not kit.is_red(display.pixel(*badge)), 10) is None:
        raise SystemExit("the screen still shows a window")
    start = kit.now()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        painted = kit.wait_until(lambda: kit.is_red(display.pixel(*badge)), 60, step=0.001)
        if painted is None:
            raise SystemExit("no painted window from %s" % command[0])
        time.sleep(SETTLE)
        return (painted - start) * 1000, kit.pss_kib(kit.tree(process.pid))
    finally:
        kit.end_tree(process)


def place_of(command, env, display):
    """Where the program's window lands on the screen (no window manager: where it asks)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        ids = display.xdotool("search", "--sync", "--onlyvisible", "--name", "^Korvane$").split()
        values = dict(line.split("=") for line in
                      display.xdotool("getwindowgeometry", "--shell", ids[0]).split())
        time.sleep(1)
        return int(values["X"]), int(values["Y"])
    finally:
        kit.end_tree(process)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    kit.need("nginx", "curl", "Xvfb", "xdotool")
    os.chdir(kit.REPO)
    launcher = [os.path.join(build, "bin", "korvane-launcher")]
    minimal = [os.path.join(build, "bench", "bench_minimal_window"),
               os.path.join(build, "launcher", "page", "launcher_built.html")]
    with kit.bench_place() as (work, publisher, display):
        publisher.publish_random(1)
        env = kit.launcher_environment(publisher, work, display)
        places = {"launcher": place_of(launcher, env, display),
                  "minimal": place_of(minimal, env, display)}
        figures = {"launcher": ([], []), "minimal": ([], [])}
        for round_ in range(1, rounds + 1):
            order = ["launcher", "minimal"] if round_ % 2 else ["minimal", "launcher"]
            for name in order:
                command = launcher if name == "launcher" else minimal
                env = kit.launcher_environment(publisher, work, display)
                ms, pss = run(command, env, display, places[name])
                figures[name][0].append(ms)
                figures[name][1].append(pss)
                print("round %d: %-8s first painted frame after %4.0f ms, PSS %d KiB"
                      % (round_, name, ms, pss))
        start = {name: kit.median(f[0]) for name, f in figures.items()}
        pss = {name: kit.median(f[1]) for name, f in figures.items()}
        print("start-up to first painted frame: launcher %.0f ms, minimal WebKitGTK %.0f ms,"
              " ratio %.3f" % (start["launcher"], start["minimal"],
                               start["launcher"] / start["minimal"]))
        print("PSS of the window's processes: launcher %d KiB, minimal WebKitGTK %d KiB,"
              " ratio %.3f" % (pss["launcher"], pss["minimal"], pss["launcher"] / pss["minimal"]))


if __name__ == "__main__":
    main()
