// Preloaded by dapsim into the command, in front of umockdev's preload.
// umockdev stands in for each uevent netlink socket with a Unix socket named
// after the descriptor's number, in the testbed folder that every program
// of the testbed shares ("event6"). Programs started at once (parallel runs
// on several probes) race on that name: umockdev removes the name and binds
// it, and between the two another program's bind can take it, so one bind
// fails with EADDRINUSE, and with it libusb_init. Binding again wins the
// name; no real system has this race.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

namespace {
constexpr int BIND_TRIES = 100;
using BindFunction = int (*)(int, const sockaddr*, socklen_t);
}  // namespace

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    static const auto next = reinterpret_cast<BindFunction>(dlsym(RTLD_NEXT, "bind"));
    int result = next(fd, address, length);
    for (int tries = 1; result != 0 && errno == EADDRINUSE && address != nullptr && address->sa_family == AF_NETLINK &&
                        tries < BIND_TRIES;
         ++tries) {
        result = next(fd, address, length);
    }
    return result;
}
