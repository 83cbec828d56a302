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
//
//   tqr-e2e-silent-peer cookie-flood 127.0.0.1 50001 [PAUSE_MS]
//
// is not silent: a plain HTTP server that answers every request with 401 and
// 10,000 Set-Cookie headers, written in 100 pieces with PAUSE_MS (default 0)
// between them, so that a client spends a while inside one head.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

// One connection of cookie-flood: every request head gets the flood.
void serveFlood(int c, int pause_ms) {
  std::string head;
  char buf[4096];
  for (;;) {
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      head.append(buf, static_cast<size_t>(n));
      if (static_cast<unsigned char>(head[0]) == 0x16) {
        // A TLS ClientHello: answered as a plain HTTP server would.
        const std::string_view bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] auto sent = ::send(c, bad.data(), bad.size(), MSG_NOSIGNAL);
        ::close(c);
        return;
      }
    }
    head.erase(0, head.find("\r\n\r\n") + 4);
    std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n";
    for (int piece = 0; piece < 100; ++piece) {
      for (int i = 0; i < 100; ++i) {
        answer += "Set-Cookie: c" + std::to_string(piece * 100 + i) + "=v; Path=/\r\n";
      }
      if (piece == 99) answer += "\r\n";
      if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(answer.size())) {
        ::close(c);
        return;
      }
      answer.clear();
      if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s tcp-full|udp|cookie-flood ADDRESS PORT [PAUSE_MS]\n", argv[0]);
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
  } else if (mode == "cookie-flood") {
    const int pause_ms = argc == 5 ? std::atoi(argv[4]) : 0;
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(l, sa, sizeof addr) != 0) return fail("bind");
    if (::listen(l, 16) != 0) return fail("listen");
    std::thread([l, pause_ms] {
      for (;;) {
        const int c = ::accept(l, nullptr, nullptr);
        if (c < 0) continue;
        std::thread(serveFlood, c, pause_ms).detach();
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
