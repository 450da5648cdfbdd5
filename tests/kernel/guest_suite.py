#!/usr/bin/env python3
"""A cross build's test suite inside a guest of its architecture: each test
executable that ctest lists with the label `guest` (tests/CMakeLists.txt
gives one per executable where nothing on this machine runs them) boots a
throw-away QEMU guest of the kernel lane that runs it in its ctest folder,
and passes when it exits with 0. The tests that run on this machine (no
label) are ctest's to run.

    guest_suite.py --arch arm64 --build build/arm64 [--jobs N] [--only NAME...]
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
import kernel_lane  # noqa: E402

ROOT = kernel_lane.ROOT
GUEST_SLACK = 60  # seconds a guest may take beyond its test's own limit


def guest_tests(build):
    """(name, program, folder, seconds) of every test labelled `guest`."""
    listing = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                                        capture_output=True, text=True).stdout)
    tests = []
    for test in listing["tests"]:
        properties = {item["name"]: item["value"] for item in test.get("properties", [])}
        if "guest" not in properties.get("LABELS", []):
            continue
        tests.append((test["name"], test["command"][0], properties.get("WORKING_DIRECTORY", build),
                      int(properties.get("TIMEOUT", 300))))
    return tests


def suite_base(kernel_folder, busybox, libraries, arch, build):
    """What every test's guest shares: busybox, the modules (for the results
    line), the program some tests run (at its build path) and the source
    tree's test data (at its path, where the tests were told to look)."""
    archive = guest.Cpio()
    for name in ["proc", "sys", "dev", "tmp"]:
        archive.directory(name)
    guest.add_busybox(archive, busybox)
    archive.tree("", os.path.join(kernel_folder, "root"))
    guest.add_program(archive, os.path.join(build, "cli/dapload"), os.path.join(build, "cli/dapload"), libraries)
    tests = os.path.join(ROOT, "tests")
    for entry in sorted(os.listdir(tests)):
        data = os.path.join(tests, entry, "data")
        if os.path.isdir(data):
            archive.tree(data, data)
    archive.host_file("init", os.path.join(ROOT, "tests/kernel/suite_init.sh"), 0o755)
    guest.add_results_line(archive, arch)
    return archive.finish()


def run_test(test, base, libraries, kernel, work, arch):
    name, program, folder, seconds = test
    archive = guest.Cpio()
    guest.add_program(archive, program, program, libraries)
    archive.directory(folder)
    archive.file("suite.env", f"TEST_PROGRAM='{program}'\nTEST_FOLDER='{folder}'\nTEST_SECONDS={seconds}\n".encode())
    case_folder = os.path.join(work, "suite", name)
    status, timed_out, elapsed, text = kernel_lane.boot("tcg", kernel, base + archive.finish(), case_folder,
                                                        seconds + GUEST_SLACK, arch)
    results = kernel_lane.parse_results(text)
    problems = []
    if timed_out:
        problems.append(f"the guest did not power off within {seconds + GUEST_SLACK} s")
    elif status != 0 or "end" not in results:
        problems.append(f"the guest did not power off cleanly (QEMU status {status})")
    exit_status = results.get("status", "").strip()
    if not timed_out and exit_status != "0":
        output = results.get("output", "")
        failures = [line for line in output.splitlines() if line.startswith("[  FAILED  ]")]
        shown = "\n".join(failures) if failures else "\n".join(output.splitlines()[-20:])
        problems.append(f"exit status {exit_status or '?'}" + (" (killed at its time limit)" if exit_status == "137"
                                                                else "") + f":\n{shown}")
    output = results.get("output", "").splitlines()
    passed = [line for line in output if line.startswith("[  PASSED  ]")]
    skipped = sorted({line[len("[  SKIPPED ] "):].split(" (")[0] for line in output
                      if line.startswith("[  SKIPPED ] ") and line.endswith(" ms)")})
    return name, problems, elapsed, (passed[0][len("[  PASSED  ] "):] if passed else ""), skipped, case_folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", choices=sorted(set(guest.ARCHITECTURES) - {"amd64"}), default="arm64")
    parser.add_argument("--build", default=os.path.join(ROOT, "build/arm64"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build/kernel-lane"))
    parser.add_argument("--jobs", type=int, default=guest.default_jobs())
    parser.add_argument("--only", nargs="*", help="test executables (a prefix selects a group)")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    tests = guest_tests(build)
    if options.only:
        tests = [test for test in tests if any(test[0].startswith(name) for name in options.only)]
    if not tests:
        print(f"guest suite: no test labelled guest in {build} (a cross build without an emulator?)")
        return 2
    started = time.monotonic()
    work = os.path.join(options.work, options.arch)
    kernel_folder, version, _, busybox = guest.prepare_packages(work, options.arch)
    libraries = guest.foreign_libraries(options.arch, work)
    base = suite_base(kernel_folder, busybox, libraries, options.arch, build)
    kernel = os.path.join(kernel_folder, guest.ARCHITECTURES[options.arch]["kernel"])
    print(f"guest suite: linux {version}, {len(tests)} test executables of {build}, {options.jobs} guests at a time "
          f"(prepared in {time.monotonic() - started:.1f} s)", flush=True)

    failed, left_out = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = [pool.submit(run_test, test, base, libraries, kernel, work, options.arch) for test in tests]
        for future in concurrent.futures.as_completed(futures):
            name, problems, elapsed, passed, skipped, folder = future.result()
            print(f"{'PASS' if not problems else 'FAIL'} {name} ({elapsed:.1f} s{', ' + passed if passed else ''})",
                  flush=True)
            for test in skipped:
                print(f"    skipped itself in the guest: {test}")
            left_out += [f"{options.arch} guest: {test}" for test in skipped]
            if problems:
                failed.append(name)
                kernel_lane.print_problems(problems, folder)
    total = time.monotonic() - started
    if left_out and os.environ.get("DAPLOAD_SKIPPED_CHECKS"):  # test.sh counts them
        with open(os.environ["DAPLOAD_SKIPPED_CHECKS"], "a") as out:
            out.write("".join(f"{check}\n" for check in sorted(left_out)))
    return kernel_lane.lane_end("guest suite", failed, len(tests), "executables", total)


if __name__ == "__main__":
    sys.exit(main())
