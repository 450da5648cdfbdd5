#!/usr/bin/env python3
"""The real-kernel lane: each scenario boots a throw-away QEMU guest in which
dapload talks to dapgadget (the probe's firmware model on FunctionFS) through
the guest kernel's own USB stack (dummy_hcd), and the host checks what came
back on the guest's results line against what it put in. The guest is amd64,
or arm64 (--arch arm64: the arm64 build on Debian's arm64 kernel, emulated;
the scenarios marked arm64).

    kernel_lane.py --build build/release [--jobs N] [--only NAME...] [--list]
    kernel_lane.py --arch arm64 --build build/arm64 [--deb dapload_..._arm64.deb]
"""

import argparse
import base64
import concurrent.futures
import difflib
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUEST_SECONDS = 60    # wall-clock limit of one guest, boot to power-off
DAPLOAD_SECONDS = 30  # kill timeout of dapload inside the guest
FAILURE_STATUS = 1    # dapload's exit status when the job did not work

LOAD_ADDRESS = 0x1B040000
CHUNK = 128
NO_PROBE = "Error 259.Can not find cmsis dap device.\n"
EXCHANGE_LIMIT = 5  # seconds dapload gives each request and reply
MSG_WRITE_TIMED_OUT = "Write failed at 0x%08x: the probe did not answer within %u s.\n"
MSG_NOT_IMPLEMENTED = ("The probe answered that it does not implement command 0x%02x (DAP_Invalid): its firmware must"
                       " provide the vendor download commands.\n")
# What follows the two codes that a user can act on, on lines of their own.
HINTS = {
    "Error 5.": "\nAccess denied: this user may not open the probe. dapload's udev rule lets the user at the seat open"
                " CMSIS-DAP probes:\n"
                "the Debian package installs it as /usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules;"
                " from the source tree:\n"
                "    sudo install -m 644 packaging/udev/60-dapload-cmsis-dap.rules /etc/udev/rules.d/\n"
                "Then re-plug the probe, or apply the rule where it is:\n"
                "    sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb --action=change\n"
                "Or run dapload as root (also when logged in over ssh: the rule serves the user at the seat).\n",
    "WinUsb_Initialize Error 170.": "\nThe probe is in use: another program (a debugger, OpenOCD, pyOCD, a GDB server)"
                                    " holds its interface. Stop it, then run dapload again.\n",
}
SPEED_LINES = {"high": "Device speed: 3 (High speed).\n", "full": "Device speed: 1 (Full speed).\n"}


# --- the scenarios ---------------------------------------------------------
# gadgets: one dapgadget command line per UDC (None: the UDC stays unbound);
# used: the gadget that must get the download (every other one gets nothing),
# path: its interface, paths: every "Device path:" dapload must print;
# result: what dapload ends with; stop_at: the request that ends the download
# (the gadget unplugs when it arrives, or its firmware refuses it, or never
# answers it), when the probe has seen `logged` requests and holds the data of
# `stored` chunks; seconds: the bounds of dapload's run time in the guest;
# again: seconds after which a second dapload run must download the whole
# image onto the same probe (0: one run); lacked: the command byte the
# firmware lacks (--invalid-command), which answers the stopping request
# with DAP_Invalid and is logged after the `logged` requests.
# udev: the udev rule runs and must tag the probe ("product" or "interface":
# by that match of the rule, so the product string must or must not name
# CMSIS-DAP);
# arm64: in the arm64 guest's set (the scenarios that prove the port);
# package: dapload and the udev rule come from the .deb given with --deb
# (left out without one), not the build.

def probe(layout="probe", speed="high", reads="transfers", extra=""):
    return f"--layout {layout} --speed {speed} --reads {reads} {extra}".strip()


def row(name, size, gadgets, used=0, path="1-1:1.0", paths=None, speed="high", result="done", stop_at=0,
        logged=None, stored=None, run_as="root", hold=False, udev=False, seconds=None, arm64=False, package=False,
        again=0, lacked=None, parallel=0, same_probe=False, solo=False, choose=None, console=None,
        verify=None, stuck=None):
    if logged is None and stop_at:
        logged = stop_at - 1
    if stored is None and stop_at:
        stored = stop_at - 1
    return dict(name=name, size=size, gadgets=gadgets, used=used, path=path, paths=paths or [path], speed=speed,
                result=result, stop_at=stop_at, logged=logged, stored=stored, run_as=run_as, hold=hold, udev=udev,
                seconds=seconds, arm64=arm64, package=package, again=again, lacked=lacked, parallel=parallel,
                same_probe=same_probe, solo=solo, choose=choose, console=console, verify=verify,
                stuck=stuck)


# Four probes, gadget i on bus i + 1: two share a serial, one has none.
RACK = [probe(extra="--serial RACK-A"), probe(extra="--serial RACK-B"), probe(extra="--serial RACK-A"),
        probe(extra='--serial ""')]


def scenarios():
    table = []
    for size in [0, 1, 128, 129, 3000, 65536]:
        table.append(row(f"high-speed-{size}", size, [probe()], arm64=True))
    # 0, 1, 128, 129 and 65536 bytes never send a request of 64 or 128 bytes.
    for size in [0, 1, 128, 129, 65536]:
        table.append(row(f"full-speed-packets-{size}", size, [probe(speed="full", reads="packets")], speed="full"))
    # The last request is 64 bytes (56-byte chunk) or 128 bytes (120-byte
    # chunk): it ends on a full packet, and only a zero-length packet tells
    # the firmware that the request is complete.
    for reads, size in [("transfers", 56), ("transfers", 120), ("transfers", 3000), ("packets", 3000)]:
        table.append(row(f"full-speed-{reads}-zlp-{size}", size, [probe(speed="full", reads=reads)], speed="full",
                         arm64=size != 3000))
    table += [
        row("no-gadget", 129, [None], result="no probe", arm64=True),
        row("two-probes", 3000, [probe(), probe()], used=1, path="2-1:1.0", paths=["1-1:1.0", "2-1:1.0"],
            arm64=True),
        row("unplug-before-first-command", 3000, [probe(extra="--unplug-after 0")], result="write failed",
            stop_at=1),
        row("unplug-mid-download", 3000, [probe(extra="--unplug-after 9")], result="write failed", stop_at=10,
            arm64=True),
        row("unplug-instead-of-finish", 3000, [probe(extra="--unplug-after 24")], result="finish failed",
            stop_at=25),
        # 1 KiB of target memory: the firmware refuses the ninth chunk.
        row("target-memory-too-small", 3000, [probe(extra="--memory-size 1024")], result="write failed",
            stop_at=9, logged=9),
        # A firmware built without the write command: DAP_Invalid to the first
        # chunk, a line that names the command, and no finish.
        row("firmware-lacks-the-write", 3000, [probe(extra="--invalid-command 0x95")], result="write failed",
            stop_at=1, lacked=0x95),
        row("access-denied", 129, [probe()], result="Error 5.", run_as="nobody", arm64=True),
        row("busy", 129, [probe()], result="WinUsb_Initialize Error 170.", hold=True),
        row("foreign-devices", 3000, [probe(), probe(layout="hid"), probe(layout="vendor")], arm64=True),
        row("composite", 3000, [probe(layout="composite")], path="1-1:1.1"),
        # Real probes put their maker's word first; "CMSIS-DAP" anywhere in the string makes the probe.
        row("maker-word-first", 3000, [probe(extra='--interface-string "Acme CMSIS-DAP"')]),
        row("stale-reply", 3000, [probe(extra="--stale-reply")]),
        row("udev-rule-product", None, [probe()], udev="product"),
        row("udev-rule-interface", None, [probe(layout="composite")], udev="interface"),
        # The firmware hangs after nine chunks: it takes and stores the tenth
        # and never answers; dapload ends by itself after the exchange's limit.
        row("mute-mid-download", 3000, [probe(extra="--mute-after 9")], result="timed out", stop_at=10,
            logged=10, stored=10, seconds=(EXCHANGE_LIMIT, EXCHANGE_LIMIT + 1)),
        # The third chunk's reply comes 6 s late, after dapload gave up on it
        # at 5 s: it stays queued in the probe, and the next run's drain
        # discards it rather than take it for the answer to its own first chunk.
        row("late-reply-then-clean-run", 3000, [probe(extra="--reply-delay 6000:3")], result="timed out",
            stop_at=3, logged=3, stored=3, seconds=(EXCHANGE_LIMIT, EXCHANGE_LIMIT + 1), again=2),
        # Slow but within the limit: the fifth chunk's reply comes 2 s late.
        row("slow-write-reply", 3000, [probe(extra="--reply-delay 2000:5")], seconds=(2, 2 + 1)),
        # DAPLOAD_PROBE over three probes with serials from sysfs: two equal,
        # one without. Only the chosen probe is opened and its path printed.
        row("choose-by-serial", 3000, RACK, used=1, choose="RACK-B", path="2-1:1.0"),
        row("choose-by-port", 3000, RACK, used=2, choose="3-1", path="3-1:1.0"),
        row("choose-equal-serials", 3000, RACK, result="refused", choose="RACK-A",
            console="DAPLOAD_PROBE=RACK-A matches 2 probes; choose one by its path or port:\n"
                    "  path 1-1:1.0, port 1-1\n  path 3-1:1.0, port 3-1\n"),
        row("choose-matches-none", 3000, RACK, result="refused", choose="RACK-Z",
            console="DAPLOAD_PROBE=RACK-Z matches no probe present (by serial number, path or port):\n"
                    "  serial RACK-A, path 1-1:1.0\n  serial RACK-B, path 2-1:1.0\n  serial RACK-A, path 3-1:1.0\n"
                    "  no serial, path 4-1:1.0\n"),
        # DAPLOAD_VERIFY: the image read back before the finish; a cell that
        # does not keep its byte stops it there.
        row("verify-download", 3000, [probe()], verify="1", arm64=True),
        row("verify-stuck-cell", 3000, [probe(extra="--stuck-at 1000")], verify="1", stuck=1000,
            result="verify failed"),
        # Runs at once, each choosing its probe by port (gadget i is on bus
        # i + 1) with an image of its own; then the first once more alone.
        row("two-at-once", 65536, [probe(), probe()], parallel=2),
        row("four-at-once", 65536, [probe(), probe(), probe(), probe()], parallel=4, solo=True),
        # Two runs choose one probe at once: one loads its image, the other
        # finds the probe in use; the probe holds the one image whole.
        row("same-probe-twice", 65536, [probe()], parallel=2, same_probe=True),
        # The installed package: its program downloads, its rule (where the
        # .deb puts it) tags the probe through udevd.
        row("package", 3000, [probe()], udev=True, arm64=True, package=True),
    ]
    return table


# --- what must come back ---------------------------------------------------

def progress(size, chunks=None):
    lines, left, chunk = [], size, 0
    while left > 0 and (chunks is None or chunk < chunks):
        lines.append(f"{chunk},{left} bytes left.\n")
        left -= min(left, CHUNK)
        chunk += 1
    return "".join(lines)


def write_log(size, chunks=None):
    count = (size + CHUNK - 1) // CHUNK if chunks is None else chunks
    return "".join(f"write 0x{LOAD_ADDRESS + CHUNK * i:08x} {min(CHUNK, size - CHUNK * i)}\n" for i in range(count))


def interface_endpoints(results, path):
    """The endpoint addresses of interface `path` (BUS-PORT:CONFIG.IFACE) in
    descriptor order, from the device's descriptors as sysfs gives them."""
    device, interface = path.split(":")[0], int(path.split(".")[-1])
    data = bytes(int(byte, 16) for byte in results.get(f"descriptors {device}", "").split())
    endpoints, at, current = [], 18, None  # the device descriptor comes first
    while at + 2 <= len(data) and data[at] >= 2:
        length, kind = data[at], data[at + 1]
        if kind == 4:
            current = data[at + 2]
        elif kind == 5 and current == interface:
            endpoints.append(data[at + 2])
        at += length
    return endpoints


def sysfs_endpoints(results, path):
    for line in results.get("sysfs", "").splitlines():
        if line.split(" ")[0] == path:
            return sorted(int(value, 16) for value in re.findall(r"ep=(\w+)", line))
    return []


def expected_transcript(case, results, image_size):
    if case["result"] == "no probe":
        return NO_PROBE
    if case["console"] is not None:
        return case["console"]
    text = "".join(f"Device path:  {path}\n" for path in case["paths"])
    if case["result"] in ("Error 5.", "WinUsb_Initialize Error 170."):
        return text + case["result"] + HINTS[case["result"]]
    endpoints = interface_endpoints(results, case["path"])
    text += SPEED_LINES[case["speed"]]
    for index, address in enumerate(endpoints[:2]):
        text += f"Endpoint index: {index} Pipe type: 2, Bulk Pipe ID: {address}.\n"
    served = case["stop_at"] - 1 if case["stop_at"] else None
    text += progress(image_size, served)
    if case["result"] == "write failed":
        text += f"Write failed at 0x{LOAD_ADDRESS + CHUNK * served:08x}.\n"
    elif case["result"] == "finish failed":
        text += "Finish failed.\n"
    elif case["result"] == "timed out":
        text += MSG_WRITE_TIMED_OUT % (LOAD_ADDRESS + CHUNK * served, EXCHANGE_LIMIT)
    elif case["stuck"] is not None:
        text += f"Verify failed at 0x{LOAD_ADDRESS + case['stuck']:08x}.\n"
    elif case["verify"]:
        text += f"Verified {image_size} bytes.\n"
    if case["lacked"] is not None:
        text += MSG_NOT_IMPLEMENTED % case["lacked"]
    return text


def expected_log(case, size):
    if case["result"] in ("no probe", "refused", "Error 5.", "WinUsb_Initialize Error 170."):
        return ""
    whole = write_log(size) + "finish\n"
    if case["verify"]:
        # Read back up to the chunk that holds the stuck cell, or whole.
        chunks = (size + CHUNK - 1) // CHUNK if case["stuck"] is None else case["stuck"] // CHUNK + 1
        reads = write_log(size, chunks).replace("write", "read")
        return write_log(size) + reads + ("finish\n" if case["stuck"] is None else "")
    if case["stop_at"]:
        lacked = "" if case["lacked"] is None else f"invalid 0x{case['lacked']:02x}\n"
        return write_log(size, case["logged"]) + lacked + (whole if case["again"] else "")
    return whole


def expected_memory(case, image):
    if case["result"] in ("no probe", "refused", "Error 5.", "WinUsb_Initialize Error 170."):
        return b""
    if case["stop_at"] and not case["again"]:
        return image[: CHUNK * case["stored"]]
    if case["stuck"] is not None:
        # The cell keeps the inverse of what was written.
        return image[: case["stuck"]] + bytes([image[case["stuck"]] ^ 0xFF]) + image[case["stuck"] + 1:]
    return image


def parse_results(text):
    sections, name = {}, None
    for line in text.splitlines(keepends=True):
        if line.startswith("=== "):
            name = line[4:].strip()
            sections[name] = ""
        elif name is not None:
            sections[name] += line
    return sections


# Which of the rule's two matches must tag the probe: its product string,
# or (for a product string without "CMSIS-DAP") its interface string.
def udev_problems(results, rule):
    problems = []
    product = results.get("product", "").strip()
    if rule == "product" and "CMSIS-DAP" not in product:
        problems.append(f"the product rule is not what is tried: the product string is {product!r}")
    if rule == "interface" and "CMSIS-DAP" in product:
        problems.append(f"the interface rule is not what is tried: the product string {product!r} matches first")
    tags = re.search(r"^TAGS=(.*)$", results.get("udev", ""), re.M)
    if not tags or ":uaccess:" not in tags.group(1):
        problems.append(f"the probe's node has no uaccess tag:\n{results.get('udev', '')}")
    mode = results.get("mode", "").strip()
    if not mode or int(mode, 8) & 0o002:
        problems.append(f"the probe's node is world-writable or missing (mode {mode!r})")
    return problems


def difference(what, want, got):
    """A short unified diff of expected against received text."""
    lines = list(difflib.unified_diff(want.splitlines(keepends=True), got.splitlines(keepends=True),
                                      "expected", "received", n=1))
    shown = "".join(lines[:24]) + ("...\n" if len(lines) > 24 else "")
    return f"{what} differs:\n{shown}"


def run_images(case):
    """The image of each run at once: its own bytes, its own length."""
    return [bytes(random.Random(f"{case['name']}-{i}").getrandbits(8) for _ in range(case["size"] + 128 * i))
            for i in range(case["parallel"])]


def run_probe(case, i):
    """The port run i chooses: gadget i's (bus i + 1), or the one probe's."""
    return "1-1" if case["same_probe"] else f"{i + 1}-1"


def parallel_problems(case, results):
    """Runs at once: each loads its own image onto its own probe, with the
    transcript of that probe alone; on one probe, one loads and the other
    finds it in use, and the probe holds the winner's image whole."""
    problems = []
    images = run_images(case)
    won = []
    for i, image in enumerate(images):
        path = run_probe(case, i) + ":1.0"
        status = results.get(f"status {i}", "").strip()
        transcript = base64.b64decode(results.get(f"transcript {i}", "")).decode(errors="replace")
        loaded = expected_transcript(dict(case, path=path, paths=[path]), results, len(image))
        busy = f"Device path:  {path}\nWinUsb_Initialize Error 170." + HINTS["WinUsb_Initialize Error 170."]
        if status == "0" and transcript == loaded:
            won.append(i)
        elif not (case["same_probe"] and status == str(FAILURE_STATUS) and transcript == busy):
            problems.append(f"run {i} exited with status {status!r}\n" + difference(f"run {i}'s transcript", loaded,
                                                                                   transcript))
    if case["same_probe"] and len(won) != 1:
        problems.append(f"{len(won)} of the two runs on one probe loaded their image, not one")
    if case["solo"] and results.get("status solo", "").strip() != "0":
        problems.append(f"the run alone exited with status {results.get('status solo', '').strip()!r}")
    gadgets = [(0, images[won[0]])] if case["same_probe"] and won else list(enumerate(images))
    for n, image in gadgets:
        solo = case["solo"] and n == 0
        want_log = (write_log(len(image)) + "finish\n") * (2 if solo else 1)
        if results.get(f"gadget {n} log") != want_log:
            problems.append(difference(f"gadget {n} command log", want_log, results.get(f"gadget {n} log") or ""))
        if base64.b64decode(results.get(f"gadget {n} memory", "")) != image:
            problems.append(f"gadget {n} does not hold run {n}'s image")
    return problems


def check(case, image, results, qemu_status, timed_out):
    problems = []
    if timed_out:
        return [f"the guest did not power off within {GUEST_SECONDS} s"]
    if qemu_status != 0 or "end" not in results:
        problems.append(f"the guest did not power off cleanly (QEMU status {qemu_status})")
    if "devices missing" in results:
        problems.append("a gadget never showed up on the host side")
    if case["parallel"]:
        return problems + parallel_problems(case, results)
    if case["udev"]:
        problems += udev_problems(results, case["udev"])
        if case["size"] is None:
            return problems

    if case["hold"] and "holding" not in results.get("holder", ""):
        problems.append(f"the interface holder did not hold the probe: {results.get('holder', '').strip()}")
    for line in results.get("signals", "").splitlines():
        name, _, mask = line.partition(":")
        if int(mask.strip() or "1", 16) != 0:
            problems.append(f"dapload was started with {name} {mask.strip()}, not as a shell starts it")
    if "signals" in results and not results["signals"].strip():
        problems.append("the guest did not say how dapload was started")
    status = results.get("status", "").strip()
    transcript = base64.b64decode(results.get("transcript", "")).decode(errors="replace")
    want = expected_transcript(case, results, len(image))
    if status == "137":  # its buffered output died with it
        problems.append(f"dapload hung and was killed after {DAPLOAD_SECONDS} s")
    elif status != str(0 if case["result"] == "done" else FAILURE_STATUS):
        problems.append(f"dapload exited with status {status!r}")
    if status != "137" and transcript != want:
        problems.append(difference("transcript", want, transcript))
    if case["again"]:
        again = base64.b64decode(results.get("transcript 2", "")).decode(errors="replace")
        want_again = expected_transcript(dict(case, result="done", stop_at=0), results, len(image))
        if results.get("status 2", "").strip() != "0":
            problems.append(f"the second run exited with status {results.get('status 2', '').strip()!r}")
        if again != want_again:
            problems.append(difference("the second run's transcript", want_again, again))
    if case["seconds"]:
        low, high = case["seconds"]
        started, ended = (float(value) for value in (results.get("seconds", "").split() or ["0", "-1"]))
        if not low <= ended - started <= high:
            problems.append(f"dapload ran {ended - started:.2f} s, not {low} to {high} s")
    if case["result"] != "no probe":
        used = sysfs_endpoints(results, case["path"])
        if sorted(interface_endpoints(results, case["path"])) != used:
            problems.append(f"sysfs endpoints {used} differ from the interface's descriptors")

    for n, args in enumerate(case["gadgets"]):
        if args is None:
            continue
        log = results.get(f"gadget {n} log")
        memory = base64.b64decode(results.get(f"gadget {n} memory", ""))
        want_log = expected_log(case, len(image)) if n == case["used"] else ""
        want_memory = expected_memory(case, image) if n == case["used"] else b""
        if log != want_log:
            problems.append(difference(f"gadget {n} command log", want_log, log or ""))
        if memory != want_memory:
            problems.append(f"gadget {n} memory differs: {len(memory)} bytes, expected {len(want_memory)}")
        errors = results.get(f"gadget {n} errors", "")
        if errors.strip():
            problems.append(f"gadget {n} reported: {errors.strip()}")
    return problems


# --- running guests --------------------------------------------------------

def guest_environment(case):
    environment = {"UDC_COUNT": len(case["gadgets"]), "RUN_AS": case["run_as"], "HOLD": int(case["hold"]),
                   "UDEV": int(bool(case["udev"])), "PACKAGE": int(case["package"]), "DAPLOAD_SECONDS": DAPLOAD_SECONDS,
                   "DAPLOAD_AGAIN": case["again"],
                   "DAPLOAD_ARGS": "" if case["size"] is None or case["parallel"] else "/image.bin",
                   "PARALLEL": case["parallel"], "SOLO": int(case["solo"])}
    if case["choose"] is not None:
        environment["DAPLOAD_PROBE"] = case["choose"]
    if case["verify"] is not None:
        environment["DAPLOAD_VERIFY"] = case["verify"]
    for i in range(case["parallel"]):
        environment[f"PROBE_{i}"] = run_probe(case, i)
    for n, args in enumerate(case["gadgets"]):
        if args:
            environment[f"GADGET_{n}"] = args
    return environment


def qemu_command(accel, vmlinux, initrd, folder, arch="amd64"):
    common = ["-nodefaults", "-display", "none", "-monitor", "none", "-no-reboot", "-accel", accel,
              "-kernel", vmlinux, "-initrd", initrd, "-serial", f"file:{folder}/console.log"]
    if arch == "arm64":
        # cortex-a57: -cpu max emulates pointer authentication and more,
        # and boots several times slower under TCG. The board's one UART is
        # the console; the results go to a virtio console (/dev/hvc0).
        return ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "768", "-smp", "1"] + common + [
            "-append", "console=ttyAMA0 panic=-1 rdinit=/init",
            "-device", "virtio-serial-device", "-chardev", f"file,id=results,path={folder}/results.log",
            "-device", "virtconsole,chardev=results"]
    return ["qemu-system-x86_64", "-m", "512", "-smp", "1"] + common + [
            # no_timer_check: under a loaded TCG host the kernel's early timer
            # check can miss its interrupt and panic ("IO-APIC + timer doesn't
            # work") before /init; the emulated timer itself works.
            "-append", "console=ttyS0 panic=-1 rdinit=/init no_timer_check",
            "-serial", f"file:{folder}/results.log"]


def boot(accel, vmlinux, initrd_bytes, folder, seconds, arch="amd64"):
    os.makedirs(folder, exist_ok=True)
    initrd = os.path.join(folder, "initrd.cpio")
    with open(initrd, "wb") as out:
        out.write(initrd_bytes)
    for name in ["console.log", "results.log"]:
        open(os.path.join(folder, name), "w").close()
    started = time.monotonic()
    try:
        status = subprocess.run(qemu_command(accel, vmlinux, initrd, folder, arch), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds).returncode
        timed_out = False
    except subprocess.TimeoutExpired:
        status, timed_out = None, True
    elapsed = time.monotonic() - started
    os.remove(initrd)  # 22 MB a guest; the base parts are rebuilt in a fraction of a second
    results = open(os.path.join(folder, "results.log"), errors="replace").read()
    return status, timed_out, elapsed, results


def boot_seconds(folder):
    """When /init began, from the kernel's own clock on the console."""
    console = open(os.path.join(folder, "console.log"), errors="replace").read()
    match = re.search(r"\[\s*(\d+\.\d+)\] Run /init as init process", console)
    return float(match.group(1)) if match else None


def kvm_works(vmlinux, base, work):
    """KVM only where a guest really boots and powers off under it. Without
    vmx or svm the host's /dev/kvm cannot run this kernel (a nested
    paravirtual KVM hangs it or fails on its instructions), so no guest is
    tried."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    flags = re.search(r"^flags\s*:(.*)$", open("/proc/cpuinfo").read(), re.M)
    if not flags or not {"vmx", "svm"} & set(flags.group(1).split()):
        return False
    initrd = base + guest.scenario_initramfs({"UDC_COUNT": 1}, None)
    status, timed_out, _, results = boot("kvm", vmlinux, initrd, os.path.join(work, "kvm-probe"), 15)
    return not timed_out and status == 0 and "=== end" in results


def parallel_ratio(results):
    """The guest-clock time of the runs at once against the run alone, or None."""
    try:
        started, ended = (float(value) for value in results["seconds parallel"].split())
        solo_started, solo_ended = (float(value) for value in results["seconds solo"].split())
        return (ended - started) / (solo_ended - solo_started)
    except (KeyError, ValueError, ZeroDivisionError):
        return None


def run_case(case, accel, vmlinux, base, work, arch="amd64", package_tree=None):
    image = bytes(random.Random(case["name"]).getrandbits(8) for _ in range(case["size"] or 0))
    initrd = base + guest.scenario_initramfs(guest_environment(case), None if case["size"] is None else image,
                                             package_tree if case["package"] else None, run_images(case))
    folder = os.path.join(work, "scenarios", case["name"])
    status, timed_out, elapsed, text = boot(accel, vmlinux, initrd, folder, GUEST_SECONDS, arch)
    if boot_seconds(folder) is None and not text:
        # The kernel died before it ran /init, so nothing of ours ran: boot
        # that guest once more rather than judge dapload on it.
        status, timed_out, elapsed, text = boot(accel, vmlinux, initrd, folder, GUEST_SECONDS, arch)
    results = parse_results(text)
    problems = check(case, image, results, status, timed_out)
    ratio = parallel_ratio(results) if case["solo"] else None
    return case, problems, elapsed, boot_seconds(folder), folder, ratio


def print_problems(problems, folder):
    """A failed guest's problems, indented under its verdict, and where its output is."""
    for problem in problems:
        print("    " + problem.replace("\n", "\n    "))
    print(f"    guest output: {folder}/console.log, results.log")


def lane_end(lane, failed, count, noun, seconds):
    """The lane's last line, and its exit status."""
    if failed:
        print(f"{lane}: FAILED: {len(failed)} of {count} {noun} in {seconds:.0f} s: {' '.join(sorted(failed))}")
        return 1
    print(f"{lane}: all {count} {noun} passed in {seconds:.0f} s")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build/kernel-lane"))
    parser.add_argument("--jobs", type=int, default=guest.default_jobs())
    parser.add_argument("--only", nargs="*", help="scenario names (a prefix selects a group)")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--arch", choices=sorted(guest.ARCHITECTURES), default="amd64")
    parser.add_argument("--deb", help="the package whose program and udev rule the package scenarios install")
    options = parser.parse_args()

    table = [case for case in scenarios() if (case["arm64"] or options.arch != "arm64")
             and (options.deb or not case["package"])]
    if options.only:
        table = [case for case in table if any(case["name"].startswith(name) for name in options.only)]
    if options.list or not table:
        print("\n".join(case["name"] for case in (table if options.list and table else scenarios())))
        return 0 if options.list else 2

    started = time.monotonic()
    arch = options.arch
    work = options.work if arch == "amd64" else os.path.join(options.work, arch)
    kernel_folder, version, udev_folder, busybox = guest.prepare_packages(work, arch)
    programs = {"usr/bin/dapload": os.path.join(options.build, "cli/dapload"),
                "usr/bin/dapgadget": os.path.join(options.build, "sim/gadget/dapgadget"),
                "usr/bin/dapholder": os.path.join(options.build, "sim/gadget/dapholder")}
    libraries = guest.shared_libraries if arch == "amd64" else guest.foreign_libraries(arch, work)
    base = guest.base_initramfs(kernel_folder, udev_folder, programs, os.path.join(ROOT, "tests/kernel/guest_init.sh"),
                                os.path.join(ROOT, "packaging/udev/60-dapload-cmsis-dap.rules"), arch, busybox,
                                libraries)
    package_tree = guest.package_tree(work, options.deb) if options.deb else None
    vmlinux = os.path.join(kernel_folder, guest.ARCHITECTURES[arch]["kernel"])
    accel = "kvm" if arch == "amd64" and kvm_works(vmlinux, base, work) else "tcg"
    prepared = time.monotonic() - started
    print(f"kernel lane: linux {version}, {accel}, {len(table)} scenarios, {options.jobs} guests at a time "
          f"(prepared in {prepared:.1f} s)", flush=True)

    failed, boots = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = [pool.submit(run_case, case, accel, vmlinux, base, work, arch, package_tree) for case in table]
        for future in concurrent.futures.as_completed(futures):
            case, problems, elapsed, booted, folder, ratio = future.result()
            name = case["name"]
            if booted is not None:
                boots.append(booted)
            verdict = "PASS" if not problems else "FAIL"
            boot_text = f"{booted:.1f}" if booted is not None else "?"
            print(f"{verdict} {name} ({elapsed:.1f} s, /init at {boot_text} s)", flush=True)
            if problems:
                failed.append(name)
                print_problems(problems, folder)
            if ratio is not None:
                print(f"    {case['parallel']} runs at once took {ratio:.2f}x the time of one alone (guest clock)")
    total = time.monotonic() - started
    if boots:
        boots.sort()
        print(f"kernel lane: /init reached after {boots[0]:.1f} to {boots[-1]:.1f} s "
              f"(median {boots[len(boots) // 2]:.1f} s) of guest time")
    return lane_end("kernel lane", failed, len(table), "scenarios", total)


if __name__ == "__main__":
    sys.exit(main())
