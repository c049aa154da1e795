// The floor for Modbus TCP servers on this machine: one blocking thread per
// connection that reads one frame and writes a zero answer the size of a read
// of 100 holding registers. Nothing but the kernel's socket and wake-up cost;
// no project code. Listens on a free loopback port, prints it, and serves
// until its standard input closes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void Serve(int fd)
{
    uint8_t in[260];
    uint8_t out[9 + 200] = {};
    for (;;) {
        std::size_t got = 0;
        do { // a frame: its 6-byte head, then Length more bytes
            const ssize_t n = ::recv(fd, in + got, sizeof in - got, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            got += std::size_t(n);
        } while (got < 6 || got < 6u + (in[4] << 8 | in[5]));
        std::memcpy(out, in, 4); // transaction and protocol identifiers
        out[4] = 0;
        out[5] = 3 + 200;
        out[6] = in[6];
        out[7] = 3;
        out[8] = 200;
        if (::send(fd, out, sizeof out, MSG_NOSIGNAL) != ssize_t(sizeof out)) {
            ::close(fd);
            return;
        }
    }
}

} // namespace

int main()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 4096) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("%u\n", ntohs(a.sin_port));
    std::fflush(stdout);
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread(Serve, fd).detach();
        }
    }).detach();
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
