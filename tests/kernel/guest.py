"""The guest of the kernel lane: Debian's kernel, taken from the package
registry and cached in the build folder, and initramfs images built around
it (busybox, the needed modules, dapload with its libraries, the gadget,
systemd-udevd, the scenario). The guest is amd64 or arm64; an arm64 guest's
busybox, udev and libraries come from the registry's arm64 packages."""

import lzma
import os
import re
import shutil
import subprocess
import tempfile

# What the guest needs from the kernel's modules; modules.dep adds the rest.
WANTED_MODULES = ["configfs", "libcomposite", "usb_f_fs", "dummy_hcd"]
# systemd-udevd is udevadm under another name.
UDEVADM = "bin/udevadm"
UDEVD = "lib/systemd/systemd-udevd"
XZ_MAGIC = b"\xfd7zXZ\x00"

# What differs between the guests of the two architectures. apt: the
# qualifier of the architecture's package names (none for the host's own);
# kernel: what QEMU boots, the ELF kernel taken out of the bzImage or the
# arm64 Image as it comes; results: the serial line the guest writes its
# results to (the arm64 board has a single UART, so a virtio console that
# needs results_modules); triplet: the multiarch folder of its libraries.
ARCHITECTURES = {
    "amd64": dict(apt="", kernel="vmlinux", results="/dev/ttyS1", results_modules=[], triplet="x86_64-linux-gnu"),
    "arm64": dict(apt=":arm64", kernel="vmlinuz", results="/dev/hvc0", results_modules=["virtio_mmio", "virtio_console"],
                  triplet="aarch64-linux-gnu"),
}


def default_jobs():
    """Guests at a time: one for every two CPUs this process may use (its CPU
    set, as nproc tells it, not the machine's count), at least one, at most 8.
    DAPLOAD_KERNEL_JOBS, which the scripts pass as --jobs, overrides it."""
    return min(8, max(1, len(os.sched_getaffinity(0)) // 2))


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def kernel_package(arch):
    """The versioned image package linux-image-ARCH depends on today."""
    for line in run(["apt-cache", "depends", f"linux-image-{arch}{ARCHITECTURES[arch]['apt']}"]).splitlines():
        match = re.match(r"\s*Depends:\s*(linux-image-[^\s:]+)", line)
        if match:
            return match.group(1)
    raise RuntimeError(f"apt-cache depends linux-image-{arch} names no kernel image")


def package_files(packages):
    """The .deb file names apt would download now (they move with the
    registry), in one query."""
    files = {}
    for line in run(["apt-get", "download", "--print-uris"] + packages).splitlines():
        fields = line.split()
        if len(fields) >= 2:
            files[fields[1].split("_")[0]] = fields[1]
    names = [package.split(":")[0] for package in packages]
    missing = [name for name in names if name not in files]
    if missing:
        raise RuntimeError(f"apt-get knows no download for {' '.join(missing)}")
    return [files[name] for name in names]


def download(package, name, folder):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        run(["apt-get", "download", package], cwd=folder)
    return path


def extract_vmlinux(bzimage, target):
    """The ELF kernel inside the bzImage (xz with the x86 BCJ filter): QEMU
    boots it through its PVH entry, several times faster than the bzImage
    under TCG."""
    data = open(bzimage, "rb").read()
    start = data.find(XZ_MAGIC)
    if start < 0:
        raise RuntimeError(f"{bzimage}: no xz stream inside")
    elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
    if not elf.startswith(b"\x7fELF"):
        raise RuntimeError(f"{bzimage}: the xz stream is not an ELF kernel")
    with open(target, "wb") as out:
        out.write(elf)


def module_depends(path):
    match = re.search(rb"\0depends=([^\0]*)\0", open(path, "rb").read())
    if not match or not match.group(1):
        return []
    return match.group(1).decode().split(",")


def module_closure(tree, version, wanted):
    """Relative paths of the wanted modules and of everything they need."""
    base = os.path.join(tree, "lib/modules", version)
    by_name = {}
    for line in open(os.path.join(base, "modules.order")):
        relative = line.strip()
        name = os.path.basename(relative).split(".ko")[0].replace("-", "_")
        by_name[name] = relative
    chosen, todo = {}, list(wanted)
    while todo:
        name = todo.pop().replace("-", "_")
        if name in chosen:
            continue
        if name not in by_name or not os.path.exists(os.path.join(base, by_name[name])):
            raise RuntimeError(f"module {name} is not in {version}'s USB and configfs modules")
        chosen[name] = by_name[name]
        todo += module_depends(os.path.join(base, by_name[name]))
    return sorted(chosen.values())


def refresh_package_lists():
    command = ["apt-get", "update", "-qq"]
    if os.geteuid() != 0:
        command = ["sudo"] + command
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def prepare_packages(cache, arch="amd64"):
    """The kernel's and udev's folders (see below), each downloaded and
    extracted once per package file. A machine whose package lists are
    missing, or older than the registry (whose files then are gone), gets
    them read anew once."""
    try:
        return fetch_packages(cache, arch)
    except (subprocess.CalledProcessError, RuntimeError):
        refresh_package_lists()
        return fetch_packages(cache, arch)


def fetch_packages(cache, arch="amd64"):
    """The kernel's folder, its version, udev's folder and the busybox
    program for a guest of architecture arch."""
    qualifier = ARCHITECTURES[arch]["apt"]
    kernel = kernel_package(arch)
    wanted = [kernel + qualifier, "udev" + qualifier] + (["busybox-static" + qualifier] if qualifier else [])
    files = package_files(wanted)
    packages = os.path.join(cache, "packages")
    kernel_folder, version = prepare_kernel(cache, kernel, download(wanted[0], files[0], packages), arch)
    udev_folder = prepare_udev(cache, download(wanted[1], files[1], packages))
    busybox = shutil.which("busybox")
    if qualifier:  # the host's busybox cannot run in the guest: the architecture's own static one
        busybox = os.path.join(prepare_udev(cache, download(wanted[2], files[2], packages)), "bin/busybox")
    return kernel_folder, version, udev_folder, busybox


def prepare_kernel(cache, package, deb, arch="amd64"):
    """The kernel QEMU boots and a tree holding only the needed modules, in
    cache/PACKAGE-FILE/."""
    folder = os.path.join(cache, os.path.basename(deb)[: -len(".deb")])
    done = os.path.join(folder, "ready")
    version = package[len("linux-image-"):]
    if os.path.exists(done):
        return folder, version
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with tempfile.TemporaryDirectory(dir=cache) as unpacked:
        # Only the kernel and the USB and configfs modules (a few MB of the
        # package's 466 MB unpacked).
        members = ["./boot/vmlinuz-*", "./lib/modules/*/modules.*", "./lib/modules/*/kernel/drivers/usb/*",
                   "./lib/modules/*/kernel/fs/configfs/*"]
        if ARCHITECTURES[arch]["results_modules"]:
            members += ["./lib/modules/*/kernel/drivers/virtio/*", "./lib/modules/*/kernel/drivers/char/*"]
        subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -x -C '{unpacked}' --wildcards "
                       + " ".join(f"'{member}'" for member in members), shell=True, check=True)
        vmlinuz = os.path.join(unpacked, "boot", f"vmlinuz-{version}")
        if ARCHITECTURES[arch]["kernel"] == "vmlinux":
            extract_vmlinux(vmlinuz, os.path.join(folder, "vmlinux"))
        else:
            shutil.copy2(vmlinuz, os.path.join(folder, "vmlinuz"))
        for relative in module_closure(unpacked, version, WANTED_MODULES + ARCHITECTURES[arch]["results_modules"]):
            source = os.path.join(unpacked, "lib/modules", version, relative)
            target = os.path.join(folder, "root/lib/modules", version, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
        for index in ["modules.order", "modules.builtin", "modules.builtin.modinfo"]:
            shutil.copy2(os.path.join(unpacked, "lib/modules", version, index),
                         os.path.join(folder, "root/lib/modules", version, index))
    run(["busybox", "depmod", "-b", os.path.join(folder, "root"), version])
    open(done, "w").close()
    return folder, version


def prepare_udev(cache, deb):
    """A package's files, extracted once into cache/PACKAGE-FILE/ (never
    installed on the host): udev's systemd-udevd and udevadm, an arm64
    busybox or library."""
    folder = os.path.join(cache, os.path.basename(deb)[: -len(".deb")])
    if not os.path.exists(os.path.join(folder, "ready")):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        run(["dpkg-deb", "-x", deb, folder])
        open(os.path.join(folder, "ready"), "w").close()
    return folder


def shared_libraries(program):
    """The libraries ldd resolves for a program, and its loader, as
    (guest path, host path) pairs: the same path on both."""
    libraries = []
    listing = subprocess.run(["ldd", program], capture_output=True, text=True).stdout  # fails for static programs
    for line in listing.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            libraries.append((match.group(1), match.group(1)))
    return libraries


def elf_dynamic(path):
    """The loader, NEEDED names and RUNPATH folders of an ELF file of any
    architecture (readelf reads them all)."""
    program = run(["readelf", "-l", "-W", path])
    loader = re.search(r"program interpreter: (\S+)\]", program)
    dynamic = run(["readelf", "-d", "-W", path])
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
    runpath = [folder for entry in re.findall(r"\((?:RUNPATH|RPATH)\).*\[(.+)\]", dynamic)
               for folder in entry.split(":")]
    return (loader.group(1) if loader else None), needed, runpath


def host_twin_packages(names):
    """The packages holding the host's own builds of libraries `names`: the
    same package names serve the other architecture (Multi-Arch: same)."""
    patterns = [f"*/{ARCHITECTURES['amd64']['triplet']}/{name}" for name in names]
    listing = subprocess.run(["dpkg", "-S"] + patterns, capture_output=True, text=True).stdout
    return sorted({line.split(":")[0] for line in listing.splitlines() if ":" in line})


def foreign_libraries(arch, cache):
    """A function that gives the (guest path, host path) pairs of the loader
    and libraries a program of architecture arch needs, ldd's work done by
    hand: each name is looked up in the architecture's multiarch folders
    (the installed :arm64 packages), then in the cross compiler's folder,
    then in the architecture's package of the host's twin of the library,
    downloaded and extracted once into cache/libraries/ (where later runs
    find it without asking dpkg and apt)."""
    triplet, qualifier = ARCHITECTURES[arch]["triplet"], ARCHITECTURES[arch]["apt"]
    extracted = os.path.join(cache, "libraries")
    roots = ["/"] + sorted(os.path.join(extracted, name) for name in
                           (os.listdir(extracted) if os.path.isdir(extracted) else [])
                           if os.path.exists(os.path.join(extracted, name, "ready")))

    def locate(name, runpath):
        for root in roots:
            for folder in runpath + [f"/lib/{triplet}", f"/usr/lib/{triplet}"]:
                path = os.path.join(root, folder.lstrip("/"), name)
                if os.path.exists(path):
                    return os.path.join(folder, name), path
        path = f"/usr/{triplet}/lib/{name}"
        return (f"/lib/{triplet}/{name}", path) if os.path.exists(path) else None

    def fetch(names):
        """The packages of the missing libraries, in one query and one
        download (apt takes seconds to start)."""
        packages = [package + qualifier for package in host_twin_packages(names)]
        if not packages:
            return
        folder = os.path.join(cache, "packages")
        files = package_files(packages)
        wanted = [package for package, name in zip(packages, files) if not os.path.exists(os.path.join(folder, name))]
        if wanted:
            os.makedirs(folder, exist_ok=True)
            run(["apt-get", "download"] + wanted, cwd=folder)
        for name in files:
            roots.append(prepare_udev(extracted, os.path.join(folder, name)))

    def libraries(program):
        loader, needed, runpath = elf_dynamic(program)
        found = {loader: loader} if loader else {}
        level = [(name, runpath) for name in needed]
        while level:  # one level of the dependency tree at a time
            missing = sorted({name for name, folders in level if not locate(name, folders)})
            if missing:
                fetch(missing)
            below = []
            for name, folders in level:
                if any(os.path.basename(guest_path) == name for guest_path in found):
                    continue
                place = locate(name, folders)
                if not place:
                    raise RuntimeError(f"no {arch} build of {name} (needed by {program}) was found")
                found[place[0]] = place[1]
                _, more, more_runpath = elf_dynamic(place[1])
                below += [(other, more_runpath) for other in more]
            level = below
        return sorted(found.items())

    return libraries


class Cpio:
    """An uncompressed newc archive; the kernel unpacks concatenated ones."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1
        self.seen = set()

    def _entry(self, name, mode, body=b"", target=None):
        if target is not None:
            body = target.encode()
        name_bytes = name.encode() + b"\0"
        fields = [self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name_bytes), 0]
        self.inode += 1
        self.data += b"070701" + b"".join(b"%08X" % field for field in fields) + name_bytes
        self.data += b"\0" * (-len(self.data) % 4) + body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        parts = name.strip("/").split("/")
        for depth in range(1, len(parts) + 1):
            path = "/".join(parts[:depth])
            if path and path not in self.seen:
                self.seen.add(path)
                self._entry(path, 0o040755)

    def file(self, name, body, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, 0o100000 | mode, body)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, 0o120777, target=target)

    def host_file(self, name, path, mode=None):
        """A file from the host; a library's symlink chain is resolved."""
        if mode is None:
            mode = os.stat(path).st_mode & 0o7777
        self.file(name, open(os.path.realpath(path), "rb").read(), mode)

    def tree(self, prefix, folder):
        for root, directories, files in os.walk(folder):
            directories.sort()
            for entry in sorted(files):
                path = os.path.join(root, entry)
                self.host_file(os.path.join(prefix, os.path.relpath(path, folder)), path)

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def add_program(archive, name, path, libraries=shared_libraries):
    archive.host_file(name, path, 0o755)
    for guest_path, host_path in libraries(path):
        if guest_path.strip("/") not in archive.seen:
            archive.host_file(guest_path, host_path, 0o755)


def add_busybox(archive, busybox):
    """busybox as /bin, /sbin the same folder."""
    archive.host_file("bin/busybox", busybox, 0o755)
    # The applets of the same busybox release, listed by the host's build.
    for applet in run([shutil.which("busybox"), "--list"]).split():
        if applet != "busybox":
            archive.symlink(f"bin/{applet}", "busybox")
    archive.symlink("sbin", "bin")


def add_results_line(archive, arch):
    """What an /init sources to open the architecture's results line and
    power the guest off at the end."""
    facts = ARCHITECTURES[arch]
    archive.file("arch.env", f"RESULTS='{facts['results']}'\nRESULTS_MODULES='{' '.join(facts['results_modules'])}'\n"
                 .encode())
    archive.host_file("results_line.sh", os.path.join(os.path.dirname(os.path.abspath(__file__)), "results_line.sh"),
                      0o644)


def base_initramfs(kernel_folder, udev_folder, programs, init_script, udev_rule, arch="amd64", busybox=None,
                   libraries=shared_libraries):
    """The part every scenario shares. programs maps guest paths to host
    binaries; libraries finds what they need (foreign_libraries for a guest
    of another architecture, whose busybox is given)."""
    archive = Cpio()
    for name in ["proc", "sys", "dev", "tmp", "run", "etc/udev/rules.d", "sys/kernel/config"]:
        archive.directory(name)
    add_busybox(archive, busybox or shutil.which("busybox"))
    archive.symlink("usr/sbin", "../bin")
    archive.tree("", os.path.join(kernel_folder, "root"))
    for name, path in programs.items():
        add_program(archive, name, path, libraries)
    add_program(archive, UDEVADM, os.path.join(udev_folder, UDEVADM), libraries)
    archive.symlink(UDEVD, "/" + UDEVADM)
    archive.host_file("etc/udev/rules.d/" + os.path.basename(udev_rule), udev_rule, 0o644)
    archive.file("etc/passwd", b"root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n")
    archive.file("etc/group", b"root:x:0:\nnogroup:x:65534:\n")
    archive.host_file("init", init_script, 0o755)
    add_results_line(archive, arch)
    return archive.finish()


def package_tree(cache, deb):
    """The files of a dapload .deb, extracted afresh (the package is
    rebuilt under the same name)."""
    folder = os.path.join(cache, "package", os.path.basename(deb)[: -len(".deb")])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run(["dpkg-deb", "-x", deb, folder])
    return folder


def scenario_initramfs(environment, image, package=None, run_images=()):
    """The scenario's part; the files of an extracted package, when given,
    replace the build's (the kernel unpacks this archive last). Runs at once
    each have an image of their own, image0.bin, image1.bin, ..."""
    archive = Cpio()
    text = "".join(f"{key}='{value}'\n" for key, value in environment.items())
    archive.file("scenario.env", text.encode())
    if image is not None:
        archive.file("image.bin", image)
    for i, run_image in enumerate(run_images):
        archive.file(f"image{i}.bin", run_image)
    if package is not None:
        archive.tree("", package)
    return archive.finish()
