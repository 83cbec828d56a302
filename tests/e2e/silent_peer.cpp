// A loopback peer that never answers, for the end-to-end tests:
//
//   tqr-e2e-silent-peer tcp-full 127.0.0.1 50000   # connections to the port hang
//   tqr-e2e-silent-peer udp 127.0.0.1 53            # a resolver that never replies
//
// tcp-full listens with a backlog of zero and fills that queue with one
// connection of its own that it never accepts: the kernel then drops every
// further SYN, so a client's connect waits until its own time limit. udp
// reads datagrams and throws them away. Prints "ready" once set up, then
// stays until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s tcp-full|udp ADDRESS PORT\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
  if (::inet_pton(AF_INET, argv[2], &addr.sin_addr) != 1) return fail("inet_pton");
  auto* sa = reinterpret_cast<sockaddr*>(&addr);

  if (mode == "tcp-full") {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(l, sa, sizeof addr) != 0) return fail("bind");
    if (::listen(l, 0) != 0) return fail("listen");
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, sa, sizeof addr) != 0) return fail("connect");  // queued, never accepted
    (void)l;  // both stay open until the process ends
  } else if (mode == "udp") {
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (::bind(u, sa, sizeof addr) != 0) return fail("bind");
    std::thread([u] {
      char buf[2048];
      while (::recv(u, buf, sizeof buf, 0) >= 0) {
      }
    }).detach();
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }

  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
