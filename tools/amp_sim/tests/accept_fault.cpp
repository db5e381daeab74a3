// Preloaded into amp_sim web by server.test.mjs: the listening socket's
// accept() fails once, as Linux lets it when a connection goes wrong before
// it is taken (a reset in the queue, a network error pending on it).
// AMP_ACCEPT_FAIL_AT=N fails the Nth call with AMP_ACCEPT_FAIL_ERRNO (a
// number, ECONNABORTED unless told); every other call is the real one.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

long from_env(const char* name, long otherwise) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : otherwise;
}

}  // namespace

extern "C" int accept(int fd, sockaddr* addr, socklen_t* len) {
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const auto real = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept"));
    static const long fail_at = from_env("AMP_ACCEPT_FAIL_AT", 0);
    static const int fail_errno = static_cast<int>(from_env("AMP_ACCEPT_FAIL_ERRNO", ECONNABORTED));
    static std::atomic<long> calls{0};
    if (++calls == fail_at) {
        errno = fail_errno;
        return -1;
    }
    return real(fd, addr, len);
}
