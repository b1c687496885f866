#!/usr/bin/env python3
"""The download as a player gets it, the whole launcher process against `curl -o` of the same
address through the same proxy (nginx on 127.0.0.1), in turns:

  headless  the launcher with the headless module (build/<preset>/headless/), whose script
            makes the install button's call (installPack), waits for the page to say the
            download is done and closes: from
            the process's start to its end, so start-up, link lookup and probes count too.
  window    the launcher in its real WebKitGTK window on a virtual display, clicked with the
            pointer: from the click to the page showing that the download is done.

The package is random bytes in a stored RAR, so the install goes on into the extraction as a
real one does. Then the headless launcher's peak resident set for the large and a 64 MiB package: the
download must not hold more memory for a larger package.

  bench/download/whole.py [BUILD_DIR] [ROUNDS] [SIZE_MIB]
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import benchkit as kit  # noqa: E402

SMALL_MIB = 64
DONE = kit.DOWNLOAD_DONE
BADGE = (650, 540)


def headless_install(build, publisher, work):
    """(seconds, peak RSS KiB, bytes on disk) of one whole headless install."""
    launcher = os.path.join(build, "headless", "korvane-launcher")
    seconds, peak = kit.headless_install(launcher, publisher, work)
    return seconds, peak, kit.installed_package_size(work)


def window_install(build, publisher, work, display):
    """Seconds from the click on install to the page saying the download is done."""
    env = kit.launcher_environment(publisher, work, display)
    record = os.path.join(work, "record")
    if os.path.exists(record):
        os.remove(record)
    env["KORVANE_ENGINE_RECORD"] = record
    log = os.path.join(work, "window.log")
    process = subprocess.Popen([os.path.join(build, "bin", "korvane-launcher")], env=env,
                               stdout=subprocess.DEVNULL, stderr=open(log, "w"),
                               start_new_session=True)
    try:
        place = window_place(display)
        badge = (place[0] + BADGE[0], place[1] + BADGE[1])
        if kit.wait_until(lambda: kit.is_red(display.pixel(*badge)), 60) is None:
            raise SystemExit("the window's install badge never showed at %s: %s\n%s"
                             % (badge, display.pixel(*badge), open(log).read()))
        display.xdotool("mousemove", str(badge[0]), str(badge[1]))
        start = kit.now()
        display.xdotool("click", "1")
        seen = [0]

        def done():
            if process.poll() is not None:
                raise SystemExit("the launcher ended (status %d) before the window showed the "
                                 "download as done:\n%s" % (process.returncode, open(log).read()))
            with open(record, "rb") as f:
                f.seek(seen[0])
                text = f.read()
            # The words may be cut at the end: their bytes are read again next time.
            seen[0] = max(0, seen[0] + len(text) - 32)
            return DONE.encode() in text

        end = kit.wait_until(done, 300, step=0.005)
        if end is None:
            raise SystemExit("the window never showed the download as done")
        return end - start, kit.installed_package_size(work)
    finally:
        kit.end_tree(process)
        kit.end_wine(env)


def window_place(display):
    """The launcher window's top left corner, once it is on the screen."""
    ids = display.xdotool("search", "--sync", "--onlyvisible", "--name", "^Korvane$").split()
    geometry = display.xdotool("getwindowgeometry", "--shell", ids[0])
    values = dict(line.split("=") for line in geometry.split())
    return int(values["X"]), int(values["Y"])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    size_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 512
    kit.need("nginx", "curl", "Xvfb", "xdotool", "rar")
    os.chdir(kit.REPO)
    with kit.bench_place() as (work, publisher, display):
        size = publisher.publish_random_rar(size_mib)
        print("package: %d MiB, rounds: %d" % (size_mib, rounds))
        headless, window, rss = [], [], []
        for round_ in range(1, rounds + 1):
            # Turn about who goes first, so neither always meets a warmer machine.
            if round_ % 2:
                h_s, h_rss, h_size = headless_install(build, publisher, work)
                c_s, c_rss = kit.curl_download(publisher, work)
            else:
                c_s, c_rss = kit.curl_download(publisher, work)
                h_s, h_rss, h_size = headless_install(build, publisher, work)
            w_s, w_size = window_install(build, publisher, work, display)
            c2_s, _ = kit.curl_download(publisher, work)
            if h_size != size or w_size != size:
                raise SystemExit("incomplete package: headless %d, window %d of %d bytes"
                                 % (h_size, w_size, size))
            headless.append(h_s / c_s)
            window.append(w_s / c2_s)
            rss.append(h_rss)
            print("round %d: headless %.3fs curl %.3fs (%.3f) | window %.3fs curl %.3fs (%.3f)"
                  " | headless peak RSS %d KiB, curl %d KiB"
                  % (round_, h_s, c_s, h_s / c_s, w_s, c2_s, w_s / c2_s, h_rss, c_rss))
        publisher.publish_random_rar(SMALL_MIB)
        small_rss = [headless_install(build, publisher, work)[1] for _ in range(2)]
        print("median time ratio headless launcher/curl: %.3f" % kit.median(headless))
        print("median time ratio window click-to-done/curl: %.3f" % kit.median(window))
        print("peak RSS headless launcher: %d KiB for %d MiB, %d KiB for %d MiB"
              % (max(rss), size_mib, max(small_rss), SMALL_MIB))


if __name__ == "__main__":
    main()
