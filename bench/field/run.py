#!/usr/bin/env python3
"""The download where players are: over a long round trip with loss, and over a short clean
one, the whole launcher against `curl -o` and `aria2c -x8 -s8` of the same package from the
same publisher, in turns.

The link is emulated on this machine (bench/field/link.py): nginx serves the package in one
network namespace, the clients run in another, and wirefilter between them delays and drops
frames each way. Every client goes through the same HTTP proxy address (nginx, which answers
any host): the launcher as a player runs it, headless (its script makes the install button's
call, waits for the download to be done and closes), timed as a whole process from start to
end; curl and aria2 likewise. Each download is compared byte for byte with the package.

Before the rounds on each link, ping gives the round trip idle and during a download (the
download is also the warm-up). Each client's figure is its minimum, median and maximum over
the rounds; the ratios are taken round by round and their median printed.

  bench/field/run.py [--launcher PATH] [--rounds N] [--mib SIZE] [--link RTT_MS:LOSS_PERCENT]...
                     [--congestion NAME] [--jitter MS]

As root (network namespaces). The launcher defaults to the release build's headless one;
give another build's to measure it with the same links.
"""

import argparse
import filecmp
import os
import shutil
import signal
import sys

sys.dont_write_bytecode = True  # nothing left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
import benchkit as kit  # noqa: E402
import link as field  # noqa: E402

DEFAULT_LAUNCHER = os.path.join(kit.REPO, "build", "release", "headless", "korvane-launcher")
DEFAULT_LINKS = ["100:0.5", "30:0"]
# Seconds one download may take before the run gives up: a 48 MiB package takes a few.
LIMIT = 600
LOADED_PING_SECONDS = 10


class Clients:
    """The three downloads, each returning its seconds and the file it wrote."""

    def __init__(self, launcher, publisher, network, work):
        self.launcher, self.publisher, self.work = launcher, publisher, work
        self.network = network
        self.player = network.player()
        self.log = os.path.join(work, "launcher.log")
        self.requests_seen = 0

    def runs(self):
        return [("launcher", self.launcher_run), ("curl -o", self.curl_run),
                ("aria2c -x8 -s8", self.aria2_run)]

    def launcher_run(self):
        seconds, _ = kit.headless_install(self.launcher, self.publisher, self.work, self.player,
                                          LIMIT, self.log)
        return seconds, kit.installed_package(self.work)

    def curl_run(self):
        seconds, _ = kit.curl_download(self.publisher, self.work, self.player, LIMIT, keep=True)
        return seconds, os.path.join(self.work, "curl.out")

    def aria2_run(self):
        out = os.path.join(self.work, "aria2.out")
        command = [*self.player, "aria2c", "-x8", "-s8", "-q",
                   "--all-proxy=" + self.publisher.proxy(), "--allow-overwrite=true",
                   "-d", self.work, "-o", os.path.basename(out), kit.PACKAGE_URL]
        seconds, _ = kit.timed(command, dict(os.environ), self.work, LIMIT)
        return seconds, out

    def check(self, name, path):
        """Fails the run unless path holds the package, then removes it."""
        package = self.publisher.package_file()
        if not os.path.exists(path) or not filecmp.cmp(package, path, shallow=False):
            size = os.path.getsize(path) if os.path.exists(path) else -1
            found = ("no file at %s" % path if size < 0 else "%d bytes at %s that are not the "
                     "package's %d" % (size, path, os.path.getsize(package)))
            note = ""
            if name == "launcher" and os.path.exists(self.log):
                with open(self.log, errors="replace") as f:
                    tail = "".join(f.readlines()[-15:])
                note = "\nthe end of its log:\n" + tail if tail else "\nit logged nothing"
            raise SystemExit("%s left %s%s" % (name, found, note))
        os.remove(path)

    def connections(self):
        """(requests, connections) for the package since the last call, from nginx's log,
        once the last connection is closed (nginx logs a request when its answer ends)."""
        self.network.wait_for_quiet(self.publisher.port)
        with open(self.publisher.request_log) as f:
            lines = f.readlines()
        new, self.requests_seen = lines[self.requests_seen:], len(lines)
        package = [line.split() for line in new if line.split()[3:4] == [kit.PACKAGE_PATH]]
        return len(package), len({fields[0] for fields in package})


def measure_link(network, clients, rtt_ms, loss, jitter_ms, rounds, size):
    network.connect(rtt_ms, loss, jitter_ms)
    idle, _ = network.ping(seconds=3)
    loaded, lost = network.ping(until=lambda: warm_up(clients))
    title = "%g ms, %g %% loss" % (rtt_ms, loss)
    print("link %s each way%s, publisher's TCP %s; ping idle %.1f/%.1f/%.1f ms, during a download "
          "%.1f/%.1f/%.1f ms (min/avg/max), %.1f %% of pings lost"
          % (title, ", jitter %g ms" % jitter_ms if jitter_ms else "",
             network.congestion_control(), *idle, *loaded, 100 * lost), flush=True)
    runs = clients.runs()
    times = {name: [] for name, _ in runs}
    for round_ in range(rounds):
        # Turn about who goes first, so none always meets a warmer or colder machine.
        order = runs[round_ % len(runs):] + runs[:round_ % len(runs)]
        parts = {}
        for name, download in order:
            seconds, path = download()
            clients.check(name, path)
            requests, connections = clients.connections()
            times[name].append(seconds)
            parts[name] = "%s %.2f s (%s on %s)" % (name, seconds, count(requests, "request"),
                                                     count(connections, "connection"))
        print("  round %d: %s" % (round_ + 1, " | ".join(parts[name] for name, _ in runs)),
              flush=True)
    launcher = times["launcher"]
    figures = ["%s %s s" % (name, " ".join("%.2f" % v for v in spread(values)))
               for name, values in times.items()]
    ratios = ["launcher/%s %.3f" % (name.split()[0], kit.median(
        [a / b for a, b in zip(launcher, values)])) for name, values in times.items()
        if name != "launcher"]
    print("%s: %s (min median max of %d; median %.1f MB/s launcher); median ratio %s"
          % (title, " | ".join(figures), rounds, size / kit.median(launcher) / 1e6,
             ", ".join(ratios)), flush=True)


def count(number, thing):
    return "%d %s%s" % (number, thing, "" if number == 1 else "s")


def warm_up(clients):
    """Downloads with curl for a few seconds at least: nginx's page cache is warm afterwards,
    and ping sees enough of the loaded link."""
    start = kit.now()
    while kit.now() - start < LOADED_PING_SECONDS:
        clients.curl_run()
        clients.check("curl -o", os.path.join(clients.work, "curl.out"))
    clients.connections()


def spread(values):
    return min(values), kit.median(values), max(values)


def link_figures(text):
    rtt, loss = text.split(":")
    return float(rtt), float(loss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", default=DEFAULT_LAUNCHER,
                        help="the headless launcher to measure (%(default)s)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=48, help="package size in MiB (48)")
    parser.add_argument("--link", action="append", type=link_figures,
                        help="round trip in ms and loss each way in %%, as 100:0.5; "
                        "repeatable (100:0.5 and 30:0)")
    parser.add_argument("--congestion", help="TCP congestion control on both sides, as reno "
                        "(the machine's default)")
    parser.add_argument("--jitter", type=float, default=0,
                        help="variation of the delay each way, in ms (0)")
    args = parser.parse_args()
    links = args.link or [link_figures(text) for text in DEFAULT_LINKS]
    if os.geteuid() != 0:
        raise SystemExit("the field bench makes network namespaces: run it as root")
    kit.need("ip", "vde_switch", "wirefilter", "ping", "nginx", "curl", "aria2c", "wineserver")
    if not os.access(args.launcher, os.X_OK):
        raise SystemExit("no launcher at %s: cmake --preset release && cmake --build --preset "
                         "release, or give --launcher" % args.launcher)
    os.chdir(kit.REPO)

    def interrupted(number, _):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    work = kit.scratch()
    network = publisher = None
    try:
        network = field.Network(work)
        network.congestion_control(args.congestion)
        publisher = kit.Publisher(work, field.PUBLISHER_ADDRESS, 80, network.publisher(),
                                  request_log=True)
        size = publisher.publish_random(args.mib)
        print("package: %d MiB, rounds: %d, launcher: %s" % (args.mib, args.rounds,
                                                            args.launcher), flush=True)
        clients = Clients(args.launcher, publisher, network, work)
        for rtt_ms, loss in links:
            measure_link(network, clients, rtt_ms, loss, args.jitter, args.rounds, size)
    finally:
        # The teardown is bounded; a second interruption must not cut it short.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        if publisher:
            publisher.stop()
        if network:
            network.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
