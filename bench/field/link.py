"""A long, lossy link made on this machine: two network namespaces of the run's own, a tap
device in each (10.99.0.1/24 on the publisher's side, 10.99.0.2/24 on the player's), joined
by Debian's vde2: a VDE hub holds the publisher's tap, and wirefilter carries every frame
between the hub and the player's tap with a delay each way and a chance of loss each way.
The kernel here has no netem, so the delay and the loss are wirefilter's.

Needs root and iproute2, vde_switch, wirefilter and ping. Nothing outside the two namespaces
gets an address or a route; closing ends every process in them and deletes them.
"""

import os
import re
import signal
import subprocess
import time

PUBLISHER_ADDRESS = "10.99.0.1"
PLAYER_ADDRESS = "10.99.0.2"
TAP = "field0"
# Set-up and teardown steps are each bounded, so a wedged tool cannot hold the run.
STEP_LIMIT = 10


def run(*command):
    subprocess.run(command, check=True, timeout=STEP_LIMIT, stdin=subprocess.DEVNULL)


def wait_until(done, limit, step=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(step)
    return done()


class Network:
    """The two namespaces, their taps and the hub; the wire between them comes and goes."""

    def __init__(self, work):
        self.work = work
        tag = "korvane-field-%d" % os.getpid()
        self.publisher_ns = tag + "-publisher"
        self.player_ns = tag + "-player"
        self.created = []
        self.wire_group = None
        try:
            for ns, address in ((self.publisher_ns, PUBLISHER_ADDRESS),
                                (self.player_ns, PLAYER_ADDRESS)):
                run("ip", "netns", "add", ns)
                self.created.append(ns)
                run("ip", "-n", ns, "link", "set", "lo", "up")
                run("ip", "-n", ns, "tuntap", "add", TAP, "mode", "tap")
                run("ip", "-n", ns, "addr", "add", address + "/24", "dev", TAP)
                run("ip", "-n", ns, "link", "set", TAP, "up")
            self.hub = os.path.join(work, "hub")
            with open(os.path.join(work, "hub.log"), "w") as log:
                subprocess.run([*self.publisher(), "vde_switch", "--daemon", "--hub", "--tap",
                                TAP, "--sock", self.hub], check=True, timeout=STEP_LIMIT,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        except BaseException:
            self.close()
            raise

    def publisher(self):
        """The command prefix that runs a command on the publisher's side."""
        return ["ip", "netns", "exec", self.publisher_ns]

    def player(self):
        return ["ip", "netns", "exec", self.player_ns]

    def connect(self, round_trip_ms, loss_percent, jitter_ms=0):
        """Puts a wire with these figures between the two sides, in place of any before."""
        self.disconnect()
        delay = "%g" % (round_trip_ms / 2) + ("+%g" % jitter_ms if jitter_ms else "")
        filters = ["-d", delay] + (["-l", "%g" % loss_percent] if loss_percent else [])
        group_file = os.path.join(self.work, "wire.group")
        if os.path.exists(group_file):
            os.remove(group_file)
        # wirefilter ends when its console input does; sleep keeps that open. Its group is
        # the shell's, which setsid made a session of its own.
        wire = "echo $$ > %s; sleep infinity | wirefilter -v %s:tap://%s %s" % (
            group_file, self.hub, TAP, " ".join(filters))
        with open(os.path.join(self.work, "wire.log"), "w") as log:
            subprocess.run([*self.player(), "setsid", "-f", "sh", "-c", wire], check=True,
                           timeout=STEP_LIMIT, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not wait_until(lambda: written(group_file), STEP_LIMIT):
            raise SystemExit("wirefilter did not start; see %s/wire.log" % self.work)
        with open(group_file) as f:
            self.wire_group = int(f.read())
        if not wait_until(lambda: subprocess.run(
                [*self.player(), "ping", "-c", "1", "-W", "1", "-q", PUBLISHER_ADDRESS],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
                STEP_LIMIT):
            raise SystemExit("no answer across the wire; see %s/wire.log" % self.work)

    def disconnect(self):
        if self.wire_group is None:
            return
        end_group(self.wire_group)
        self.wire_group = None

    def ping(self, seconds=None, until=None):
        """The round trip as ping sees it from the player's side, five times a second: for
        seconds, or while until() runs (a download: the round trip under load). Returns
        (min, average, max) in ms and the share of pings lost."""
        command = [*self.player(), "ping", "-q", "-i", "0.2", PUBLISHER_ADDRESS]
        if seconds:
            command[-1:-1] = ["-w", "%d" % seconds]
        pinger = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, stdin=subprocess.DEVNULL)
        try:
            if until:
                until()
                pinger.send_signal(signal.SIGINT)  # ping prints its summary and ends
            out, _ = pinger.communicate(timeout=STEP_LIMIT + (seconds or 0))
        finally:
            if pinger.poll() is None:
                pinger.kill()
                pinger.wait()
        sent, received = map(int, re.search(r"(\d+) packets transmitted, (\d+) received",
                                            out).groups())
        rtt = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/", out)
        figures = tuple(float(v) for v in rtt.groups()) if rtt else (float("nan"),) * 3
        return figures, (sent - received) / sent if sent else float("nan")

    def wait_for_quiet(self, port, limit=STEP_LIMIT):
        """Until the publisher holds no connection on port: a client's last bytes and its
        closing cross the wire after it ended, and the next one should find the link idle."""
        command = [*self.publisher(), "ss", "-Htn", "state", "established", "state",
                   "close-wait", "sport", "= :%d" % port]
        if not wait_until(lambda: not subprocess.run(command, capture_output=True, text=True,
                                                     timeout=STEP_LIMIT).stdout.strip(), limit):
            raise SystemExit("the publisher still holds connections %d s after a download"
                             % limit)

    def congestion_control(self, name=None):
        """TCP's congestion control on both sides, set to name when given. The sender's, the
        publisher's, sets the pace: a new namespace starts with the machine's default."""
        setting = "net.ipv4.tcp_congestion_control"
        if name:
            # Outside the machine's own namespace only the allowed ones can be chosen.
            with open("/proc/sys/net/ipv4/tcp_allowed_congestion_control") as f:
                allowed = f.read().split()
            if name not in allowed:
                raise SystemExit("TCP congestion control %s cannot be set in a namespace here; "
                                 "allowed: %s" % (name, " ".join(allowed)))
            for side in (self.publisher(), self.player()):
                run(*side, "sysctl", "-q", "-w", "%s=%s" % (setting, name))
        return subprocess.run([*self.publisher(), "sysctl", "-n", setting], capture_output=True,
                              text=True, timeout=STEP_LIMIT).stdout.strip()

    def close(self):
        """Ends every process in the two namespaces (the hub, the wire, nginx and whatever a
        client left behind) and deletes them; bounded in time."""
        self.wire_group = None
        for ns in self.created:
            end_all(lambda ns=ns: processes_in(ns))
        for ns in self.created:
            subprocess.run(["ip", "netns", "delete", ns], timeout=STEP_LIMIT)
        self.created = []


def written(path):
    try:
        return os.path.getsize(path) > 0
    except OSError:
        return False


def processes_in(ns):
    """The processes whose network namespace is ns."""
    try:
        target = os.stat("/run/netns/" + ns)
    except OSError:
        return []
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            own = os.stat("/proc/%s/ns/net" % entry)
        except OSError:
            continue  # gone, or a zombie
        if (own.st_dev, own.st_ino) == (target.st_dev, target.st_ino):
            found.append(int(entry))
    return found


def end_group(group):
    def members():
        try:
            os.killpg(group, 0)
            return [group]
        except ProcessLookupError:
            return []

    end_all(members, os.killpg)


def end_all(find, send=os.kill):
    """SIGTERM to the processes (or groups) find() lists, SIGKILL to those left a few seconds
    later."""
    for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 2)):
        pids = find()
        if not pids:
            return
        for pid in pids:
            try:
                send(pid, sig)
            except ProcessLookupError:
                pass
        wait_until(lambda: not find(), grace)
