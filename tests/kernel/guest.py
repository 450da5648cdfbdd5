"""The guest of the kernel lane: Debian's kernel, taken from the package
registry and cached in the build folder, and initramfs images built around
it (busybox, the needed modules, dapload with its libraries, the gadget,
systemd-udevd, the scenario)."""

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


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def kernel_package():
    """The versioned image package linux-image-amd64 depends on today."""
    for line in run(["apt-cache", "depends", "linux-image-amd64"]).splitlines():
        match = re.match(r"\s*Depends:\s*(linux-image-\S+)", line)
        if match:
            return match.group(1)
    raise RuntimeError("apt-cache depends linux-image-amd64 names no kernel image")


def package_files(packages):
    """The .deb file names apt would download now (they move with the
    registry), in one query."""
    files = {}
    for line in run(["apt-get", "download", "--print-uris"] + packages).splitlines():
        fields = line.split()
        if len(fields) >= 2:
            files[fields[1].split("_")[0]] = fields[1]
    missing = [package for package in packages if package not in files]
    if missing:
        raise RuntimeError(f"apt-get knows no download for {' '.join(missing)}")
    return [files[package] for package in packages]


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


def module_closure(tree, version):
    """Relative paths of the wanted modules and of everything they need."""
    base = os.path.join(tree, "lib/modules", version)
    by_name = {}
    for line in open(os.path.join(base, "modules.order")):
        relative = line.strip()
        name = os.path.basename(relative).split(".ko")[0].replace("-", "_")
        by_name[name] = relative
    chosen, todo = {}, list(WANTED_MODULES)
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


def prepare_packages(cache):
    """The kernel's and udev's folders (see below), each downloaded and
    extracted once per package file. A machine whose package lists are
    missing, or older than the registry (whose files then are gone), gets
    them read anew once."""
    try:
        return fetch_packages(cache)
    except (subprocess.CalledProcessError, RuntimeError):
        refresh_package_lists()
        return fetch_packages(cache)


def fetch_packages(cache):
    kernel = kernel_package()
    kernel_file, udev_file = package_files([kernel, "udev"])
    packages = os.path.join(cache, "packages")
    kernel_folder, version = prepare_kernel(cache, kernel, download(kernel, kernel_file, packages))
    return kernel_folder, version, prepare_udev(cache, download("udev", udev_file, packages))


def prepare_kernel(cache, package, deb):
    """vmlinux and a tree holding only the needed modules, in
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
        subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -x -C '{unpacked}' --wildcards "
                       + " ".join(f"'{member}'" for member in members), shell=True, check=True)
        extract_vmlinux(os.path.join(unpacked, "boot", f"vmlinuz-{version}"), os.path.join(folder, "vmlinux"))
        for relative in module_closure(unpacked, version):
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
    """systemd-udevd and udevadm from the udev package (never installed on
    the host)."""
    folder = os.path.join(cache, os.path.basename(deb)[: -len(".deb")])
    if not os.path.exists(os.path.join(folder, "ready")):
        shutil.rmtree(folder, ignore_errors=True)
        run(["dpkg-deb", "-x", deb, folder])
        open(os.path.join(folder, "ready"), "w").close()
    return folder


def shared_libraries(program):
    """The libraries ldd resolves for a program, and its loader."""
    libraries = []
    listing = subprocess.run(["ldd", program], capture_output=True, text=True).stdout  # fails for static programs
    for line in listing.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            libraries.append(match.group(1))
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


def add_program(archive, name, path):
    archive.host_file(name, path, 0o755)
    for library in shared_libraries(path):
        if library not in archive.seen:
            archive.host_file(library, library, 0o755)


def base_initramfs(kernel_folder, udev_folder, programs, init_script, udev_rule):
    """The part every scenario shares. programs maps guest paths to host
    binaries."""
    archive = Cpio()
    for name in ["proc", "sys", "dev", "tmp", "run", "etc/udev/rules.d", "sys/kernel/config"]:
        archive.directory(name)
    busybox = shutil.which("busybox")
    archive.host_file("bin/busybox", busybox, 0o755)
    for applet in run([busybox, "--list"]).split():
        if applet != "busybox":
            archive.symlink(f"bin/{applet}", "busybox")
    archive.symlink("sbin", "bin")
    archive.symlink("usr/sbin", "../bin")
    archive.tree("", os.path.join(kernel_folder, "root"))
    for name, path in programs.items():
        add_program(archive, name, path)
    add_program(archive, UDEVADM, os.path.join(udev_folder, UDEVADM))
    archive.symlink(UDEVD, "/" + UDEVADM)
    archive.host_file("etc/udev/rules.d/" + os.path.basename(udev_rule), udev_rule, 0o644)
    archive.file("etc/passwd", b"root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n")
    archive.file("etc/group", b"root:x:0:\nnogroup:x:65534:\n")
    archive.host_file("init", init_script, 0o755)
    return archive.finish()


def scenario_initramfs(environment, image):
    archive = Cpio()
    text = "".join(f"{key}='{value}'\n" for key, value in environment.items())
    archive.file("scenario.env", text.encode())
    if image is not None:
        archive.file("image.bin", image)
    return archive.finish()
