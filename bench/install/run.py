#!/usr/bin/env python3
"""From the install click to the game's first words, against a player doing it by hand.

  launcher  the headless launcher (build/<preset>/headless/) whose script makes the install
            button's call (installPack) at once; from the process's start to the game's first line in its output
  by hand   curl -o of the same address through the same proxy, bsdtar -xf into the same
            install folder, and wine cmd given the launcher's own four start lines from a file;
            from the start to the game's first line

Both start from a new Wine prefix each round (on tmpfs), so both boot it. The game is
tools/publisher/korvane_game.c, signed by a certificate authority made for the run and
trusted through SSL_CERT_FILE, packed with the demo's package maker.

  bench/install/run.py [BUILD_DIR] [ROUNDS] [PACKAGE_MB]
"""

import os
import select
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import benchkit as kit  # noqa: E402

FIRST_WORDS = b"Korvane Online client"
START_LINES = "cd /\r\nC:\r\ncd pack_2\r\nkorvane.exe\r\n"


def make_package(build, work, megabytes):
    pki = os.path.join(work, "pki")
    os.makedirs(pki)
    subprocess.run(
        ["bash", "-c", 'source tools/code_signing.sh && make_code_signing_pki "$0" '
         '"/O=Korvane Bench/CN=Korvane Bench Root CA" "/O=Korvane Studio/CN=Korvane Bench '
         'Code Signing" 30', pki], check=True, stdout=subprocess.DEVNULL)
    unsigned = os.path.join(work, "unsigned.exe")
    game = os.path.join(work, "korvane.exe")
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", unsigned,
                    "tools/publisher/korvane_game.c"], check=True)
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(pki, "signer.pem"),
                    "-key", os.path.join(pki, "signer.key"), "-h", "sha256",
                    "-in", unsigned, "-out", game], check=True, stdout=subprocess.DEVNULL)
    package = os.path.join(work, "pack_2.rar")
    subprocess.run([os.path.join(build, "tools", "korvane_make_package"), "--game", game,
                    "--out", package, "--megabytes", str(megabytes), "--files", "1000",
                    "--seed", "1"], check=True, stdout=subprocess.DEVNULL)
    return package, os.path.join(pki, "ca.pem")


def until_first_words(command, env, limit=300):
    """Seconds from the start of command to the game's first words in its output."""
    start = kit.now()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    seen = b""
    try:
        while kit.now() - start < limit:
            ready, _, _ = select.select([process.stdout], [], [], 0.5)
            if not ready:
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            seen = (seen + chunk)[-4096:]
            if FIRST_WORDS in seen:
                return kit.now() - start
        raise SystemExit("no word from the game; last output:\n" + seen.decode(errors="replace"))
    finally:
        kit.end_tree(process)


def launcher_round(build, publisher, work, ca):
    env = kit.launcher_environment(publisher, work)
    env["SSL_CERT_FILE"] = ca
    script = os.path.join(work, "script")
    with open(script, "w") as f:
        # The hand-over ends the process; until then the loop keeps running.
        f.write("call installPack\nwaitfor never written\n")
    env["KORVANE_HEADLESS_SCRIPT"] = script
    env["KORVANE_HEADLESS_WAITFOR_MS"] = "600000"
    try:
        return until_first_words([os.path.join(build, "headless", "korvane-launcher")], env)
    finally:
        kit.end_wine(env)


def hand_round(publisher, work):
    env = kit.launcher_environment(publisher, work)
    folder = os.path.join(work, "prefix", "drive_c", "pack_2")
    start_file = os.path.join(work, "start.txt")
    with open(start_file, "w") as f:
        f.write(START_LINES)
    steps = ('set -e; mkdir -p "$1"; curl -s -x "$2" -o "$1/pack_2.rar" "$3"; '
             'bsdtar -xf "$1/pack_2.rar" -C "$1"; exec wine cmd < "$4"')
    try:
        return until_first_words(["sh", "-c", steps, "sh", folder, publisher.proxy(),
                                  kit.PACKAGE_URL, start_file], env)
    finally:
        kit.end_wine(env)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    kit.need("nginx", "curl", "bsdtar", "wine", "wineserver", "osslsigncode",
             "x86_64-w64-mingw32-gcc")
    os.chdir(kit.REPO)
    with kit.bench_place(with_display=False) as (work, publisher, _):
        package, ca = make_package(build, work, megabytes)
        size = publisher.publish_file(package)
        print("package: %.1f MB, rounds: %d" % (size / 1e6, rounds))
        ratios = []
        for round_ in range(1, rounds + 1):
            if round_ % 2:
                launcher = launcher_round(build, publisher, work, ca)
                hand = hand_round(publisher, work)
            else:
                hand = hand_round(publisher, work)
                launcher = launcher_round(build, publisher, work, ca)
            ratios.append(launcher / hand)
            print("round %d: launcher %.2fs, by hand %.2fs, ratio %.3f"
                  % (round_, launcher, hand, launcher / hand))
        print("median time ratio install-to-game launcher/by hand: %.3f" % kit.median(ratios))


if __name__ == "__main__":
    main()
