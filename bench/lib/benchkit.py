"""What the whole-process benchmarks share: a publisher (nginx on 127.0.0.1 that the launcher
reaches through HTTP_PROXY), a virtual display whose screen can be read pixel by pixel while
programs paint on it, process trees' memory, and the figures' medians.

Only public tools: nginx, Xvfb, xdotool, curl, /proc.
"""

import contextlib
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import threading
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE_PATH = "/fullclient/korvanecn/pack_2.rar"
PACKAGE_URL = "http://down.korvane.com" + PACKAGE_PATH


def need(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise SystemExit("missing %s: bash tools/setup.sh" % ", ".join(missing))


def scratch():
    """A fresh folder on tmpfs when there is one, so disk write-back is not measured."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="korvane-bench-", dir=base)
    os.chmod(folder, 0o755)
    return folder


def now():
    return time.monotonic()


def median(values):
    return statistics.median(values) if values else float("nan")


class Publisher:
    """nginx serving the download page, the ads page and the package, answering any host: the
    launcher asks for the publisher's addresses through it as its HTTP proxy.

    By default it listens on 127.0.0.1 at a random port. run_in is a command prefix that puts
    nginx and the readiness check elsewhere (another network namespace: ip netns exec NAME),
    with address and port as they are seen from there. The request log, when asked for, has
    one line per request: its connection's serial number, status, bytes sent and path."""

    def __init__(self, work, address="127.0.0.1", port=None, run_in=(), request_log=False):
        self.work = work
        self.address = address
        self.run_in = list(run_in)
        self.root = os.path.join(work, "www")
        os.makedirs(os.path.join(self.root, "fullclient", "korvanecn"))
        os.makedirs(os.path.join(self.root, "p2p"))
        os.makedirs(os.path.join(work, "logs"))
        with open(os.path.join(self.root, "download.shtml"), "w", encoding="utf-8") as page:
            page.write('<html><body><a href="%s">免安装版</a></body></html>' % PACKAGE_URL)
        with open(os.path.join(self.root, "p2p", "p2p_v3.html"), "w") as ads:
            ads.write("<html><body></body></html>")
        self.port = port or 20000 + random.randrange(20000)
        self.request_log = os.path.join(work, "logs", "requests.log")
        access = "access_log off;"
        if request_log:
            access = ("log_format requests '$connection $status $body_bytes_sent $uri';\n"
                      "  access_log %s requests;" % self.request_log)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(
                """daemon on;
worker_processes 1;
pid %(w)s/nginx.pid;
error_log %(w)s/logs/error.log;
events { worker_connections 64; }
http {
  %(access)s
  sendfile on;
  tcp_nopush on;
  client_body_temp_path %(w)s/logs;
  server { listen %(a)s:%(p)d; root %(r)s; }
}
"""
                % {"w": work, "a": address, "p": self.port, "r": self.root, "access": access}
            )
        subprocess.run([*self.run_in, "nginx", "-c", conf, "-p", work], check=True)
        for _ in range(50):
            if subprocess.run([*self.run_in, "curl", "-s", "-o", "/dev/null",
                               self.proxy()]).returncode == 0:
                break
            time.sleep(0.1)

    def proxy(self):
        return "http://%s:%d" % (self.address, self.port)

    def package_file(self):
        return os.path.join(self.root, PACKAGE_PATH.lstrip("/"))

    def publish_random(self, mib):
        path = self.package_file()
        with open(path, "wb") as out, open("/dev/urandom", "rb") as source:
            for _ in range(mib):
                out.write(source.read(1 << 20))
        os.chmod(path, 0o644)
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)
        return os.path.getsize(path)

    def publish_random_rar(self, mib):
        """A package of mib MiB of random bytes kept in a stored RAR, as RarLab's rar makes
        it: the install gets past the download into the extraction, so the page shows that
        the download is done before the launcher ends (random bytes alone end it at once)."""
        path = self.package_file()
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "game.bin")
            with open(data, "wb") as out, open("/dev/urandom", "rb") as source:
                for _ in range(mib):
                    out.write(source.read(1 << 20))
            if os.path.exists(path):
                os.remove(path)
            subprocess.run(["rar", "a", "-m0", "-ep", "-idq", path, data], check=True)
        os.chmod(path, 0o644)
        return os.path.getsize(path)

    def publish_file(self, source):
        shutil.copyfile(source, self.package_file())
        os.chmod(self.package_file(), 0o644)
        return os.path.getsize(self.package_file())

    def stop(self):
        pid_file = os.path.join(self.work, "nginx.pid")
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)


class Display:
    """Xvfb with its screen kept in a file (-fbdir): what programs paint can be read without
    asking the X server, so watching for the first painted frame costs them nothing. No window
    manager: windows appear where they ask to be."""

    def __init__(self, work):
        self.folder = os.path.join(work, "fb")
        os.makedirs(self.folder)
        self.server = None
        for number in random.sample(range(200, 400), 20):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            server = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-fbdir", self.folder,
                 "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            )
            # Ready once it answers; its screen file is complete by then.
            if wait_until(lambda: server.poll() is not None or subprocess.run(
                    ["xdpyinfo", "-display", ":%d" % number], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0, 10, step=0.1) \
                    and server.poll() is None:
                self.server, self.name = server, ":%d" % number
                break
            server.kill()
            server.wait()
        if self.server is None:
            raise SystemExit("Xvfb did not start")
        with open(os.path.join(self.folder, "Xvfb_screen0"), "rb") as f:
            head = f.read(100)
        # XWD header, big-endian 32-bit fields: header size, ..., bytes per line at 12,
        # colour map entries at 19.
        fields = struct.unpack(">25I", head)
        self.offset = fields[0] + fields[19] * 12
        self.stride = fields[12]
        self.screen = os.open(os.path.join(self.folder, "Xvfb_screen0"), os.O_RDONLY)

    def pixel(self, x, y):
        # Read anew each time: a buffered file would answer from what it read before.
        b, g, r, _ = os.pread(self.screen, 4, self.offset + y * self.stride + x * 4)
        return r, g, b

    def environment(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.environment(), check=False,
                              capture_output=True, text=True).stdout

    def stop(self):
        os.close(self.screen)
        self.server.terminate()
        self.server.wait()


def is_red(rgb):
    r, g, b = rgb
    return r > 150 and g < 100 and b < 100


def wait_until(done, limit, step=0.002):
    """Polls done() every step seconds; the time it first held, or None after limit."""
    deadline = now() + limit
    while now() < deadline:
        if done():
            return now()
        time.sleep(step)
    return None


def tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pids):
    """The processes' proportional set sizes together, in KiB."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def end_tree(process):
    """Ends a program started with start_new_session=True and everything it started."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def launcher_environment(publisher, work, display=None):
    """A fresh Wine prefix and home on tmpfs, the publisher as proxy."""
    for name in ("prefix", "home"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    os.makedirs(os.path.join(work, "home"))
    env = display.environment() if display else dict(os.environ)
    env.update({
        "HTTP_PROXY": publisher.proxy(),
        "WINEPREFIX": os.path.join(work, "prefix"),
        "HOME": os.path.join(work, "home"),
    })
    for name in ("KORVANE_ENGINE_RECORD", "KORVANE_HEADLESS_SCRIPT", "http_proxy"):
        env.pop(name, None)
    return env


def end_wine(env):
    """Ends the Wine server of env's prefix, which the launcher may have started ahead."""
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def timed(command, env, work, limit=None, log=None):
    """(seconds, peak RSS KiB) of command, run to its end in a session of its own. The peak is
    GNU time's: a child forked from this Python would count Python's own pages. A command
    still running after limit seconds, or when the bench is interrupted, is ended with all
    it started in its session. Its error output goes to the file log when one is named."""
    figures = os.path.join(work, "time.out")
    errors = open(log, "w") if log else subprocess.DEVNULL
    start = now()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures, *command], env=env,
                               stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
    # A blocking wait sees the end at once; Popen.wait(timeout) polls, up to 50 ms late.
    expired = threading.Event()

    def overdue():
        expired.set()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)

    timer = threading.Timer(limit, overdue) if limit else None
    try:
        if timer:
            timer.start()
        process.wait()
        seconds = now() - start
    except BaseException:
        end_tree(process)
        raise
    finally:
        if timer:
            timer.cancel()
        if log:
            errors.close()
    if expired.is_set():
        raise SystemExit("%s did not end within %d s" % (" ".join(command), limit))
    with open(figures) as f:
        return seconds, int(f.read().split()[-1])


def curl_download(publisher, work, run_in=(), limit=None, keep=False):
    """curl -o of the package through the proxy: (seconds, peak RSS KiB). The file it wrote is
    work/curl.out, removed unless kept."""
    out = os.path.join(work, "curl.out")
    figures = timed([*run_in, "curl", "-s", "-x", publisher.proxy(), "-o", out, PACKAGE_URL],
                    dict(os.environ), work, limit)
    if not keep:
        os.remove(out)
    return figures


# The page's words once the package is in: the extraction takes over the bar.
DOWNLOAD_DONE = "解压中"


def headless_install(launcher, publisher, work, run_in=(), limit=None, log=None):
    """(seconds, peak RSS KiB) of one whole headless launcher (its headless module beside it)
    whose script makes the install button's call, waits for the download to be done and
    closes: from the process's start to its end, so start-up, lookup and probes count too."""
    script = os.path.join(work, "script")
    with open(script, "w", encoding="utf-8") as f:
        f.write("call installPack\nwaitfor %s\nclose\n" % DOWNLOAD_DONE)
    env = launcher_environment(publisher, work)
    env["KORVANE_HEADLESS_SCRIPT"] = script
    env["KORVANE_HEADLESS_WAITFOR_MS"] = "600000"
    try:
        return timed([*run_in, launcher], env, work, limit, log)
    finally:
        end_wine(env)


def installed_package(work):
    """Where the launcher of launcher_environment(_, work) put the package: the bench's
    packages of random bytes cannot be unpacked, so once the download is done the launcher
    sets them aside under another name."""
    path = os.path.join(work, "prefix", "drive_c", "pack_2", "pack_2.rar")
    aside = path + ".damaged"
    return aside if not os.path.exists(path) and os.path.exists(aside) else path


def installed_package_size(work):
    path = installed_package(work)
    return os.path.getsize(path) if os.path.exists(path) else -1


@contextlib.contextmanager
def bench_place(with_display=True):
    """A scratch folder, a publisher in it and, when asked, a display; all gone afterwards."""
    work = scratch()
    publisher = Publisher(work)
    display = Display(work) if with_display else None
    try:
        yield work, publisher, display
    finally:
        if display:
            display.stop()
        publisher.stop()
        shutil.rmtree(work, ignore_errors=True)
