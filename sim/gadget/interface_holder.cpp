// dapholder: holds one interface of a USB device through usbfs, as a
// debugger holding the probe would, until it is killed. Used to show the
// host program a busy probe behind a real kernel.
//   dapholder /dev/bus/usb/BBB/DDD INTERFACE
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dapholder /dev/bus/usb/BBB/DDD INTERFACE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "dapholder: open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    unsigned int interface = static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10));
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
        std::fprintf(stderr, "dapholder: claim interface %u: %s\n", interface, std::strerror(errno));
        return 1;
    }
    std::printf("holding %s interface %u\n", argv[1], interface);
    std::fflush(stdout);
    for (;;) pause();
}
