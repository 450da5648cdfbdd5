#!/usr/bin/env python3
"""The Windows program under Wine: one case per run, by name.

The download cases run the test copy of dapload.exe beside the test-only
setupapi.dll and winusb.dll (sim/win), which serve emulated probes set up
by a small settings file; the others run the product's own dapload.exe,
with Wine's own DLLs. Console output is compared after dropping the CR
of text mode; the pause step's prompt is whatever the command interpreter's
PAUSE prints, taken from cmd.exe itself.

The cases are listed here and nowhere else: tests/win/CMakeLists.txt makes
one ctest test of each name that --list prints.

The same cases serve the 32-bit program (--arch x86, run by the i386 loader
`wine` in a 32-bit prefix) and the 64-bit one (--arch x64, run by the 64-bit
loader in a 64-bit prefix); --wine names the loader.

usage: wine_cases.py CASE --arch x86|x64 --wine LOADER --product EXE --simdir DIR --work DIR --golden DIR
                     --objdump PROG
       wine_cases.py --list
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

LOAD_ADDRESS = 0x1B040000
PROBE_CLASS = "{cdb3b5ad-293b-4663-aa36-1aae46463776}"
QUIET_WINE = "mscoree,mshtml=;winedbg.exe=d"
TIME_LIMIT = 120
# The time-outs the program gives its pipes: the drain's, then each exchange's
# and the finish reply's, in seconds. Under Wine the test DLLs wait for them
# in real time, as WinUSB does.
DRAIN_TIMEOUT_MS = 5
EXCHANGE_LIMIT = 5
FINISH_LIMIT = 60
MSG_WRITE_TIMED_OUT = "Write failed at 0x%08x: the probe did not answer within %u s.\n"
MSG_NOT_IMPLEMENTED = ("The probe answered that it does not implement command 0x%02x (DAP_Invalid): its firmware must"
                       " provide the vendor download commands.\n")
# What each architecture's program is, as objdump and its manifest name it.
ARCHITECTURES = {
    "x86": dict(magic="010b", format="pei-i386", manifest="x86"),
    "x64": dict(magic="020b", format="pei-x86-64", manifest="amd64"),
}
# The cases that only read the program's file and start no Wine.
WITHOUT_WINE = {"pe_format"}
# The Wine loader of the program's architecture (--wine).
WINE = "wine"


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise CaseFailed(f"{what} differs\n--- expected\n{expected!r}\n--- actual\n{actual!r}")


def windows_path(path):
    """A host path as the Windows program sees it: Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args, cwd, dll_overrides="", settings=None):
    return wine_status(args, cwd, dll_overrides, settings)[0]


def wine_environment(dll_overrides, settings, variables=None):
    env = dict(os.environ, **(variables or {}))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = QUIET_WINE + (";" + dll_overrides if dll_overrides else "")
    env.pop("DAPLOAD_WINSIM", None)
    if settings is not None:
        env["DAPLOAD_WINSIM"] = windows_path(settings)
    return env


def default_signals():
    """Runs in the child before exec: the program under test starts as a
    user's shell starts it, every signal at its default action and none
    blocked, whatever this harness or whoever started it changed."""
    for number in signal.valid_signals():
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass  # SIGKILL, SIGSTOP
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def console_text(output):
    return output.replace(b"\r", b"").decode("latin-1")


def wine_status(args, cwd, dll_overrides="", settings=None, time_limit=TIME_LIMIT, variables=None):
    """The console and the exit status of one run."""
    try:
        result = subprocess.run([WINE] + args, cwd=cwd, env=wine_environment(dll_overrides, settings, variables),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=time_limit, preexec_fn=default_signals)
    except subprocess.TimeoutExpired:
        raise CaseFailed(f"the program did not end by itself within {time_limit} s")
    return console_text(result.stdout), result.returncode


def join_session():
    """Starts the Wine session if it is not running yet: without the DLL
    override (Wine's services would inherit it and fail) and on no pipe
    (Wine's background processes would hold it open)."""
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES=QUIET_WINE)
    env.pop("DAPLOAD_WINSIM", None)
    subprocess.run([WINE, "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIME_LIMIT)


def pause_prompt(work):
    """What the command interpreter's PAUSE prints under this Wine. Now and
    then Wine's cmd.exe prints nothing at all when the session is busy (seen
    once in a 64-bit prefix, in a CI run); such a run is no answer and is
    asked again."""
    for _ in range(3):
        prompt = wine(["cmd.exe", "/c", "PAUSE"], cwd=work)
        if prompt:
            return prompt
    raise CaseFailed("cmd.exe /c PAUSE printed nothing, three times")


def image_bytes(size):
    return bytes((i * 7 + (i >> 8) * 13 + 1) & 0xFF for i in range(size))


def device_path(serial):
    return f"\\\\?\\usb#vid_1209&pid_0001#{serial}#{PROBE_CLASS}"


def composite_path(number):
    """A function of a composite probe: its path holds a generated id."""
    return f"\\\\?\\usb#vid_1209&pid_0001&mi_01#7&dapsim&0&{number:04d}#{PROBE_CLASS}"


def link_lines(serials, speed="3 (High speed)", paths=None):
    lines = [f"Device path:  {path}\n" for path in (paths or [device_path(s) for s in serials])]
    return "".join(lines) + (f"Device speed: {speed}.\n"
                             "Endpoint index: 0 Pipe type: 2, Bulk Pipe ID: 1.\n"
                             "Endpoint index: 1 Pipe type: 2, Bulk Pipe ID: 129.\n")


def progress_lines(size, chunks=None):
    lines = []
    left = size
    number = 0
    while left > 0 and (chunks is None or number < chunks):
        lines.append(f"{number},{left} bytes left.\n")
        left -= min(left, 128)
        number += 1
    return "".join(lines)


def read_commands(size):
    return [line.replace("write", "read", 1) for line in write_commands(size)]


def write_commands(size):
    commands = []
    for offset in range(0, size, 128):
        commands.append(f"write 0x{LOAD_ADDRESS + offset:08x} {min(128, size - offset)}")
    return commands


# The download cases: the probes' settings, the image, what the console
# shows (before the pause prompt), the vendor commands the probe receives
# and the target memory it ends with.
DOWNLOADS = {
    "download": dict(
        settings=["serials WHOLE1"], image=300,
        console=lambda: link_lines(["WHOLE1"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300)),
    "download_full_speed": dict(
        settings=["serials FULL1", "speed full"], image=1000,
        console=lambda: link_lines(["FULL1"], "1 (Full speed)") + progress_lines(1000),
        commands=write_commands(1000) + ["finish"], memory=image_bytes(1000)),
    "download_empty_image": dict(
        settings=["serials EMPTY1"], image=0,
        console=lambda: link_lines(["EMPTY1"]),
        commands=["finish"], memory=b""),
    "two_probes": dict(
        settings=["probes 2", "serials FIRST1 SECOND2"], image=200,
        console=lambda: link_lines(["FIRST1", "SECOND2"]) + progress_lines(200),
        commands=write_commands(200) + ["finish"], memory=image_bytes(200), opened="SECOND2"),
    "open_access_denied": dict(
        settings=["serials DENIED1", "deny 1"], image=300,
        console=lambda: f"Device path:  {device_path('DENIED1')}\nError 5.",
        commands=[], memory=None, bound=False),
    "initialize_fails": dict(
        settings=["serials INIT1", "fail WinUsb_Initialize 31"], image=300,
        console=lambda: f"Device path:  {device_path('INIT1')}\nWinUsb_Initialize Error 31.",
        commands=[], memory=None, bound=False),
    # Transfers are counted OUT and IN alike: the 3rd is the second chunk's
    # request, lost on the way, so the probe has served only the first.
    "transfer_fails_mid_download": dict(
        settings=["serials BROKEN1", "fail-transfer 3"], image=300,
        console=lambda: link_lines(["BROKEN1"]) + progress_lines(300, 1) +
        f"Write failed at 0x{LOAD_ADDRESS + 128:08x}.\n",
        commands=write_commands(300)[:1], memory=image_bytes(128)),
    # The probe is gone once it has answered the second chunk.
    "unplugged_mid_download": dict(
        settings=["serials GONE1", "unplug-after 2"], image=300,
        console=lambda: link_lines(["GONE1"]) + progress_lines(300, 2) +
        f"Write failed at 0x{LOAD_ADDRESS + 256:08x}.\n",
        commands=write_commands(300)[:2], memory=image_bytes(256)),
    # A reply one byte short is no answer to the request it follows.
    "short_reply_mid_download": dict(
        settings=["serials SHORT1", "short-reply-at 2"], image=300,
        console=lambda: link_lines(["SHORT1"]) + progress_lines(300, 1) +
        f"Write failed at 0x{LOAD_ADDRESS + 128:08x}.\n",
        commands=write_commands(300)[:2], memory=image_bytes(256)),
    # A firmware built without a vendor command answers DAP_Invalid in its
    # place: a line after the stop names the command, and no finish follows
    # a refused write.
    "write_not_implemented": dict(
        settings=["serials NOWRITE1", "invalid-command 0x95"], image=300,
        console=lambda: link_lines(["NOWRITE1"]) + f"Write failed at 0x{LOAD_ADDRESS:08x}.\n" +
        MSG_NOT_IMPLEMENTED % 0x95,
        commands=["invalid 0x95"], memory=b""),
    "finish_not_implemented": dict(
        settings=["serials NOFINISH1", "invalid-command 0x96"], image=300,
        console=lambda: link_lines(["NOFINISH1"]) + progress_lines(300) + "Finish failed.\n" +
        MSG_NOT_IMPLEMENTED % 0x96,
        commands=write_commands(300) + ["invalid 0x96"], memory=image_bytes(300)),
    # DAPLOAD_PROBE chooses one probe among several, read from the device
    # instance ids: the single-function probe's path holds its serial, the
    # composite probe's parent device's id does. Only the chosen one is
    # opened and its path printed; paths compare without regard to case.
    "probe_by_serial": dict(
        settings=["probes 3", "serials PICK1 PICK2 PICK3"], probe="PICK2", image=300,
        console=lambda: link_lines(["PICK2"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), opened="PICK2"),
    "probe_by_path_in_other_case": dict(
        settings=["probes 2", "serials CASE1 CASE2"], probe=device_path("CASE1").upper(), image=300,
        console=lambda: link_lines(["CASE1"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), opened="CASE1"),
    "probe_of_a_composite_device": dict(
        settings=["probes 2", "composite", "serials COMP1 COMP2"], probe="COMP2", image=300,
        console=lambda: link_lines([], paths=[composite_path(2)]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300)),
    "probe_matches_none": dict(
        settings=["probes 2", "serials - NONE2"], probe="NONE9", image=300,
        console=lambda: "DAPLOAD_PROBE=NONE9 matches no probe present (by serial number, path or port):\n"
        f"  no serial, path \\\\?\\usb#vid_1209&pid_0001#5&dapsim&0&1#{PROBE_CLASS}\n"
        f"  serial NONE2, path {device_path('NONE2')}\n",
        commands=[], memory=None, bound=False),
    # Windows keeps instance ids unique: of two probes with one serial, the
    # second gets a generated id, so the serial names the first alone.
    "probe_serials_equal": dict(
        settings=["probes 3", "serials CLONE OTHER CLONE"], probe="CLONE", image=300,
        console=lambda: link_lines(["CLONE"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), opened="CLONE"),
    # DAPLOAD_VERIFY: the image read back before the finish; a cell that
    # does not keep its byte stops the download there, unfinished.
    "verify_download": dict(
        settings=["serials VERIFY1"], verify="1", image=300,
        console=lambda: link_lines(["VERIFY1"]) + progress_lines(300) + "Verified 300 bytes.\n",
        commands=write_commands(300) + read_commands(300) + ["finish"], memory=image_bytes(300)),
    "verify_finds_a_stuck_cell": dict(
        settings=["serials STUCK1", "stuck-at 200"], verify="yes", image=300,
        console=lambda: link_lines(["STUCK1"]) + progress_lines(300) + f"Verify failed at 0x{LOAD_ADDRESS + 200:08x}.\n",
        commands=write_commands(300) + read_commands(300)[:2], memory=None),
    "missing_image": dict(
        settings=["serials NOFILE1"], image=None,
        console=lambda: link_lines(["NOFILE1"]) + "File open error.\n",
        commands=[], memory=None),
    # WinUSB reports 1 for full speed or lower, 3 for high speed or higher.
    "download_low_speed": dict(
        settings=["serials LOW1", "speed low"], image=300,
        console=lambda: link_lines(["LOW1"], "1 (Full speed)") + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), zero_packets=2),
    "download_super_speed": dict(
        settings=["serials SUPER1", "speed super"], image=1000,
        console=lambda: link_lines(["SUPER1"], "3 (High speed)") + progress_lines(1000),
        commands=write_commands(1000) + ["finish"], memory=image_bytes(1000), zero_packets=0),
    # At full speed the firmware reads whole transfers: a last chunk of 56
    # or 120 bytes makes a 64- or 128-byte request, which only a zero-length
    # packet ends.
    "full_speed_last_request_64": dict(
        settings=["serials FULL64", "speed full"], image=2 * 128 + 56,
        console=lambda: link_lines(["FULL64"], "1 (Full speed)") + progress_lines(2 * 128 + 56),
        commands=write_commands(2 * 128 + 56) + ["finish"], memory=image_bytes(2 * 128 + 56), zero_packets=1),
    "full_speed_last_request_128": dict(
        settings=["serials FULL128", "speed full"], image=120,
        console=lambda: link_lines(["FULL128"], "1 (Full speed)") + progress_lines(120),
        commands=write_commands(120) + ["finish"], memory=image_bytes(120), zero_packets=1),
    # A reply left queued by an interrupted run is drained before the first request.
    "stale_reply": dict(
        settings=["serials STALE1", "stale-reply"], image=300,
        console=lambda: link_lines(["STALE1"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), drained=2),
    # Each step of getting the pipes ready that can fail: its message, nothing sent.
    "zero_packets_refused": dict(
        settings=["serials ZLP1", "fail WinUsb_SetPipePolicy1 31"], image=300,
        console=lambda: link_lines(["ZLP1"]) + "Error setting zero-length packets on the OUT pipe: 31.\n",
        commands=[], memory=None),
    "drain_time_out_refused": dict(
        settings=["serials TIME1", "fail WinUsb_SetPipePolicy2 50"], image=300,
        console=lambda: link_lines(["TIME1"]) + "Error setting the IN pipe time-out: 50.\n",
        commands=[], memory=None),
    "drain_read_fails": dict(
        settings=["serials DRAIN1", "stale-reply", "fail WinUsb_ReadPipe1 31"], image=300,
        console=lambda: link_lines(["DRAIN1"]) + "Error draining the IN pipe: 31.\n",
        commands=[], memory=None),
    # After the drain both pipes get the exchange's limit, IN then OUT.
    "in_exchange_limit_refused": dict(
        settings=["serials LIMIT1", "fail WinUsb_SetPipePolicy3 6"], image=300,
        console=lambda: link_lines(["LIMIT1"]) + "Error setting the IN pipe time-out: 6.\n",
        commands=[], memory=None),
    "out_exchange_limit_refused": dict(
        settings=["serials LIMIT2", "fail WinUsb_SetPipePolicy4 50"], image=300,
        console=lambda: link_lines(["LIMIT2"]) + "Error setting the OUT pipe time-out: 50.\n",
        commands=[], memory=None),
    # The finish reply's own limit cannot be set: the image is written, but
    # no finish is sent that could wait longer than the pipe allows.
    "finish_limit_refused": dict(
        settings=["serials LIMIT3", "fail WinUsb_SetPipePolicy5 31"], image=300,
        console=lambda: link_lines(["LIMIT3"]) + progress_lines(300) + "Finish failed.\n",
        commands=write_commands(300), memory=image_bytes(300)),
    # A firmware that hangs after the first chunk: it takes the second
    # request, stores its data and never answers. WinUSB's time-out ends the
    # read after the exchange's limit, and no finish follows the partial image.
    "mute_mid_download": dict(
        settings=["serials MUTE1", "mute-after 1"], image=300,
        console=lambda: link_lines(["MUTE1"]) + progress_lines(300, 1) +
        MSG_WRITE_TIMED_OUT % (LOAD_ADDRESS + 128, EXCHANGE_LIMIT),
        commands=write_commands(300)[:2], memory=image_bytes(256),
        seconds=(EXCHANGE_LIMIT, EXCHANGE_LIMIT + 1)),
    # Slow but within the limits: the second chunk's reply 2 s late, and the
    # finish (the fourth vendor command) answered after 6 s, past the
    # exchanges' limit but within its own.
    "slow_write_reply": dict(
        settings=["serials SLOW1", "reply-delay 2000:2"], image=300,
        console=lambda: link_lines(["SLOW1"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), seconds=(2, 2 + 1)),
    "slow_finish": dict(
        settings=["serials SLOWEND1", "reply-delay 6000:4"], image=300,
        console=lambda: link_lines(["SLOWEND1"]) + progress_lines(300),
        commands=write_commands(300) + ["finish"], memory=image_bytes(300), seconds=(6, 6 + 1)),
}


def read_same_scenarios():
    """The scenarios the fake platform runs too (tests/support/data/same_scenarios.txt),
    as download cases named same_NAME: the same settings must give the same
    console and the same vendor commands under Wine."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "data", "same_scenarios.txt")
    cases, case, section = {}, None, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("== "):
                name, serial, size = line[3:].split()
                case = cases["same_" + name] = dict(settings=[f"serials {serial}"], image=int(size), text="",
                                                    commands=[], memory=None)
                section = None
            elif line in ("-- console", "-- log"):
                section = line
            elif case is None or not line or line.startswith("#"):
                continue
            elif section == "-- console":
                case["text"] += line + "\n"
            elif section == "-- log":
                case["commands"].append(line)
            else:
                case["settings"].append(line)
    for case in cases.values():
        case["console"] = lambda text=case.pop("text"): text
    return cases


DOWNLOADS.update(read_same_scenarios())


# The environment variables dapload reads, by the case key that sets them.
CASE_VARIABLES = {"probe": "DAPLOAD_PROBE", "verify": "DAPLOAD_VERIFY"}



def run_download(name, opts):
    case = DOWNLOADS[name]
    work = os.path.join(opts.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    log, trace, memory = (os.path.join(work, f) for f in ("log.txt", "trace.txt", "memory.bin"))
    settings = os.path.join(work, "probes.txt")
    with open(settings, "w") as out:
        out.write("\n".join(case["settings"] + [f"log {windows_path(log)}", f"trace {windows_path(trace)}",
                                                f"memory-out {windows_path(memory)}"]) + "\n")
    image = os.path.join(work, "image.bin")
    if case["image"] is not None:
        with open(image, "wb") as out:
            out.write(image_bytes(case["image"]))

    low, high = case.get("seconds", (0, TIME_LIMIT))
    started = time.monotonic()
    console, status = wine_status([os.path.join(opts.simdir, "dapload.exe"), windows_path(image)], cwd=work,
                                  dll_overrides="setupapi,winusb=n", settings=settings,
                                  time_limit=min(TIME_LIMIT, 2 * high),
                                  variables={name: case[key] for key, name in CASE_VARIABLES.items() if key in case})
    elapsed = time.monotonic() - started
    check_equal(console, case["console"]() + pause_prompt(work), "console")
    # A wait that is the probe's (a late reply, a time-out) takes its time in
    # full, and the run ends within a second of it.
    check(low <= elapsed <= high, f"the run took {elapsed:.1f} s, not {low} to {high} s")
    # Every download that reached its finish did its work; any other printed why not.
    check_equal(status, 0 if case["commands"][-1:] == ["finish"] else 1, "exit status")

    with open(log) as f:
        check_equal(f.read().splitlines(), case["commands"], "vendor commands")
    with open(trace) as f:
        calls = f.read().splitlines()
    check(not any(line.startswith("left open") for line in calls), "handles left open: " + str(calls[-2:]))
    check(calls.count("SetupDiDestroyDeviceInfoList") == 1, "the device information set is not released once")
    check_equal(calls.count("WinUsb_Free"), 1 if case.get("bound", True) else 0, "WinUSB handles freed")
    if "opened" in case:
        check(f"WinUsb_Initialize usb#vid_1209&pid_0001#{case['opened'].lower()}#{PROBE_CLASS}" in calls,
              "the last probe walked is not the one opened")
    if case["image"] and case["commands"][:1] and case["commands"][0].startswith("write"):
        # The first request on the wire: envelope, write command, address, count, data.
        first = next(line for line in calls if line.startswith("WinUsb_WritePipe "))
        payload = bytes([0x7F, 0x01, 0x95]) + LOAD_ADDRESS.to_bytes(4, "little") + bytes([min(128, case["image"])])
        payload += image_bytes(case["image"])[:128]
        check_equal(first, "WinUsb_WritePipe 0x01 " + payload.hex(), "first request")
    if case["memory"] is not None:
        with open(memory, "rb") as f:
            check(f.read() == case["memory"], "target memory differs from the image")
    writes = [line for line in calls if line.startswith("WinUsb_WritePipe ")]
    if not case["commands"]:
        check_equal(writes, [], "requests sent")
    if "zero_packets" in case:
        check_equal(sum(line.startswith("zero-length packet ") for line in calls), case["zero_packets"],
                    "zero-length packets")
    # The reads before the first request are the drain's, with its short
    # time-out; every reply after it is read within its exchange's limit,
    # the finish's within its own. Writes keep the exchange's limit.
    drain, limits, expected, out_limit = [], [], [], 0
    request = None
    for line in calls:
        words = line.split()
        if line.startswith("WinUsb_SetPipePolicy 0x01 3 "):
            out_limit = int(words[3])
        elif line.startswith("WinUsb_WritePipe "):
            request = words[2] if len(words) > 2 else ""
            check_equal(out_limit, EXCHANGE_LIMIT * 1000, "the OUT pipe's time-out at a request")
        elif line.startswith("WinUsb_ReadPipe ") and request is None:
            drain.append(int(words[4]))
        elif line.startswith("WinUsb_ReadPipe "):
            limits.append(int(words[4]))
            expected.append((FINISH_LIMIT if request.startswith("7f0196") else EXCHANGE_LIMIT) * 1000)
    check_equal(limits, expected, "the IN pipe's time-out of each reply read")
    if writes and case.get("bound", True):
        check_equal(drain, [DRAIN_TIMEOUT_MS] * case.get("drained", 1), "drain reads")


def run_killed_while_waiting(opts):
    """SIGKILL of the Windows process while it waits for a reply that never
    comes (a CI job's time limit, a script's timeout): every line it printed
    before is in what its reader got. Wine's C runtime hands printf output
    to a pipe at each line feed even unflushed, which Windows' does not, so
    here a lost line shows only for output that Wine keeps buffered (fputs,
    fwrite); the program's flush after each print covers both."""
    work = os.path.join(opts.work, "killed_while_waiting")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    log, settings, image = (os.path.join(work, f) for f in ("log.txt", "probes.txt", "image.bin"))
    with open(settings, "w") as out:
        out.write(f"serials KILL1\nmute-after 2\nlog {windows_path(log)}\n")
    with open(image, "wb") as out:
        out.write(image_bytes(300))
    program = subprocess.Popen([WINE, os.path.join(opts.simdir, "dapload.exe"), windows_path(image)], cwd=work,
                               env=wine_environment("setupapi,winusb=n", settings), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=default_signals)
    try:
        # Once the probe has logged the third request, the program has
        # printed the progress of two chunks and waits for the third reply.
        deadline = time.monotonic() + TIME_LIMIT
        while not (os.path.exists(log) and len(open(log).read().splitlines()) >= 3):
            check(program.poll() is None, f"the program ended by itself (status {program.returncode})")
            check(time.monotonic() < deadline, "the third request never reached the probe")
            time.sleep(0.05)
        time.sleep(0.5)  # well inside the exchange's limit
        program.send_signal(signal.SIGKILL)
        output = program.communicate(timeout=TIME_LIMIT)[0]
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    check_equal(program.returncode, -signal.SIGKILL, "how the program ended")
    check_equal(console_text(output), link_lines(["KILL1"]) + progress_lines(300, 2), "console")


def run_no_probe(opts):
    """The product itself, with Wine's own SetupAPI: no probe is present."""
    work = os.path.join(opts.work, "no_probe")
    os.makedirs(work, exist_ok=True)
    console, status = wine_status([opts.product, "image.bin"], cwd=work)
    check_equal(console, "Error 259.Can not find cmsis dap device.\n" + pause_prompt(work), "console")
    check_equal(status, 1, "exit status")


def run_no_wildcard_expansion(opts):
    """Arguments reach main as typed: *.bin with two matches is still one word."""
    work = os.path.join(opts.work, "no_wildcard_expansion")
    os.makedirs(work, exist_ok=True)
    for name in ("a.bin", "b.bin"):
        open(os.path.join(work, name), "wb").close()
    console = wine([opts.product, "*.bin"], cwd=work)
    check_equal(console, "Error 259.Can not find cmsis dap device.\n" + pause_prompt(work), "console")


def run_default_image(opts):
    """No argument: defaultl.bin beside the executable, found through its own path."""
    work = os.path.join(opts.work, "default_image")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    log = os.path.join(work, "log.txt")
    settings = os.path.join(work, "probes.txt")
    with open(settings, "w") as out:
        out.write(f"serials DEFAULT1\nlog {windows_path(log)}\n")
    with open(os.path.join(opts.simdir, "defaultl.bin"), "wb") as out:
        out.write(image_bytes(130))
    console, status = wine_status([os.path.join(opts.simdir, "dapload.exe")], cwd=work,
                                  dll_overrides="setupapi,winusb=n", settings=settings)
    check_equal(console, link_lines(["DEFAULT1"]) + progress_lines(130) + pause_prompt(work), "console")
    check_equal(status, 0, "exit status")
    with open(log) as f:
        check_equal(f.read().splitlines(), write_commands(130) + ["finish"], "vendor commands")


def c_array(data, element_size):
    """The converter's text, written out independently, with LF line ends."""
    if element_size == 4:
        text = "int data[] = {"
        for i in range(len(data) // 4):
            if i % 8 == 0:
                text += f"\n/*{i * 4:08x}*/\t\t"
            text += f"0x{int.from_bytes(data[i * 4:i * 4 + 4], 'little'):08x},"
    elif element_size == 1:
        text = "__root static const unsigned char data[128*1024] @0x1b040000 = {"
        for i, byte in enumerate(data):
            if i % 8 == 0:
                text += f"\n/*{i:08x}*/\t\t"
            text += f"0x{byte:02x},"
    else:
        text = ""
    return text + "};\n"


def run_b2c(opts):
    """b2c writes text mode: CRLF line ends, otherwise the bytes of every other build."""
    work = os.path.join(opts.work, "b2c")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ten = bytes(range(1, 11))
    with open(os.path.join(opts.golden, "example_bytes.c"), "rb") as f:
        golden_bytes = f.read()
    with open(os.path.join(opts.golden, "example_words.c"), "rb") as f:
        golden_words = f.read()
    cases = [  # input, element size as typed, the LF text expected
        (ten, "1", golden_bytes),
        (ten, "4", golden_words),
        (ten, "0x4", golden_words),
        (image_bytes(77), "1", c_array(image_bytes(77), 1).encode()),
        (image_bytes(301), "4", c_array(image_bytes(301), 4).encode()),
        (b"", "4", c_array(b"", 4).encode()),
        (ten, "2", b"};\n"),
    ]
    for number, (data, size, expected) in enumerate(cases):
        source = os.path.join(work, f"in{number}.bin")
        target = os.path.join(work, f"out{number}.c")
        with open(source, "wb") as out:
            out.write(data)
        console, status = wine_status([opts.product, "b2c", windows_path(source), windows_path(target), size],
                                      cwd=work)
        check_equal(console, "", f"console of b2c case {number}")
        check_equal(status, 0, f"exit status of b2c case {number}")
        with open(target, "rb") as f:
            written = f.read()
        check(b"\n" not in written.replace(b"\r\n", b""), f"b2c case {number}: a line end is not CRLF")
        check_equal(written.replace(b"\r\n", b"\n"), expected, f"b2c case {number} text")

    # Files that misbehave: the same messages as everywhere, no file left behind.
    missing, target = os.path.join(work, "missing.bin"), os.path.join(work, "never.c")
    console, status = wine_status([opts.product, "b2c", windows_path(missing), windows_path(target), "1"], cwd=work)
    check_equal(console, "File open error.\n", "console of b2c with a missing input")
    check_equal(status, 1, "exit status of b2c with a missing input")
    check(not os.path.exists(target), "b2c with a missing input created its output")
    target = windows_path(os.path.join(work, "no", "dir", "out.c"))
    console, status = wine_status([opts.product, "b2c", windows_path(os.path.join(work, "in0.bin")), target, "1"],
                                  cwd=work)
    check_equal(console, f"Can not create {target}.\n", "console of b2c with an output that cannot be created")
    check_equal(status, 1, "exit status of b2c with an output that cannot be created")

    # The byte form holds 131072 bytes, what its array declares; one more is
    # refused and the output left alone. Words have no such limit.
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as out:
        out.write(image_bytes(131073))
    kept = os.path.join(work, "kept.c")
    with open(kept, "wb") as out:
        out.write(b"precious\r\n")
    console, status = wine_status([opts.product, "b2c", windows_path(big), windows_path(kept), "1"], cwd=work)
    check_equal(console, f"{windows_path(big)} is 131073 bytes, more than the 131072 bytes of data[128*1024]; "
                f"{windows_path(kept)} is left as it was.\n", "console of b2c with too many bytes")
    check_equal(status, 1, "exit status of b2c with too many bytes")
    with open(kept, "rb") as f:
        check_equal(f.read(), b"precious\r\n", "the output b2c refused to write")
    console, status = wine_status([opts.product, "b2c", windows_path(big), windows_path(kept), "4"], cwd=work)
    check_equal((console, status), ("", 0), "console and exit status of b2c with the same input as words")


def run_pe_format(opts):
    """A console program of its architecture for Windows 6.0 with only the system DLLs it needs and its manifest."""
    arch = ARCHITECTURES[opts.arch]
    dump = subprocess.run([opts.objdump, "-p", opts.product], stdout=subprocess.PIPE, check=True,
                          text=True, errors="replace").stdout
    fields = dict(re.findall(r"^(\w+)\s+(\S+)", dump, re.M))
    check_equal(fields.get("Magic"), arch["magic"], "optional header magic (PE32 or PE32+)")
    check(f"file format {arch['format']}" in dump, f"not a {arch['format']} image")
    check_equal(fields.get("Subsystem"), "00000003", "subsystem (console)")
    for field in ("MajorSubsystemVersion", "MajorOSystemVersion"):
        check_equal(fields.get(field), "6", field)
    for field in ("MinorSubsystemVersion", "MinorOSystemVersion"):
        check_equal(fields.get(field), "0", field)
    imports = sorted(name.upper() for name in re.findall(r"DLL Name: (\S+)", dump))
    check_equal(imports, ["KERNEL32.DLL", "MSVCRT.DLL", "SETUPAPI.DLL", "SHLWAPI.DLL", "WINUSB.DLL"], "imports")

    # Resource types 24 (RT_MANIFEST, id 1: the process manifest) and 16 (RT_VERSION).
    def resource(kind):
        return re.search(r"Entry: ID: 0x%06x, Value: \S+\n\w+\s+Name Table:[^\n]*\n\w+\s+Entry: ID: 0x000001," % kind, dump)
    check(resource(24) is not None, "no manifest resource (type 24, id 1)")
    check(resource(16) is not None, "no version resource")
    with open(opts.product, "rb") as f:
        image = f.read()
    for needle in (f'processorArchitecture="{arch["manifest"]}"'.encode(),
                   b'requestedExecutionLevel level="asInvoker" uiAccess="false"',
                   b"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"):
        check(needle in image, "manifest lacks " + needle.decode())


RUNNERS = {"killed_while_waiting": run_killed_while_waiting, "no_probe": run_no_probe, "no_wildcard_expansion": run_no_wildcard_expansion,
           "default_image": run_default_image, "b2c": run_b2c, "pe_format": run_pe_format}


def case_names():
    return list(DOWNLOADS) + list(RUNNERS)


def main():
    if sys.argv[1:] == ["--list"]:
        print(";".join(case_names()))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--arch", required=True, choices=sorted(ARCHITECTURES))
    for option in ("--wine", "--product", "--simdir", "--work", "--golden", "--objdump"):
        parser.add_argument(option, required=True)
    opts = parser.parse_args()
    global WINE
    WINE = opts.wine
    os.makedirs(opts.work, exist_ok=True)
    try:
        if opts.case not in WITHOUT_WINE:
            join_session()
        if opts.case in DOWNLOADS:
            run_download(opts.case, opts)
        elif opts.case in RUNNERS:
            RUNNERS[opts.case](opts)
        else:
            print(f"unknown case {opts.case}; known: {sorted(case_names())}")
            return 2
    except CaseFailed as failure:
        print(f"FAILED {opts.case}: {failure}")
        return 1
    print(f"passed {opts.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
