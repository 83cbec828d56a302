// The least any program linked against this OpenSSL takes for a small part
// of what a plain-text run does: the TLS library's set-up, one handshake on
// port 50000 with one HTTPS request over it, then one plain HTTP request on
// port 50001. One after the other, no threads, no deadlines, no certificate
// judged, no report. bench/plaintext_vs_tools.sh prints its median beside
// tqr-connect's: a run cannot be faster than this on the same machine.
//   tls_floor IPV4_ADDRESS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace {

int Dial(const char* ip, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (s < 0 || ::inet_pton(AF_INET, ip, &a.sin_addr) != 1 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

constexpr std::string_view kRequest =
    "GET /b1s/v1/ HTTP/1.1\r\nHost: floor\r\nAccept: application/json\r\nConnection: "
    "close\r\n\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tls_floor IPV4_ADDRESS\n");
    return 2;
  }
  char buf[4096];
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const int tls = Dial(argv[1], 50000);
  SSL* ssl = ctx != nullptr && tls >= 0 ? SSL_new(ctx) : nullptr;
  if (ssl == nullptr || SSL_set_fd(ssl, tls) != 1 || SSL_connect(ssl) != 1 ||
      SSL_write(ssl, kRequest.data(), static_cast<int>(kRequest.size())) <= 0 ||
      SSL_read(ssl, buf, sizeof buf) <= 0) {
    std::fprintf(stderr, "tls_floor: no HTTPS answer on port 50000\n");
    return 1;
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(tls);

  const int plain = Dial(argv[1], 50001);
  if (plain < 0 || ::write(plain, kRequest.data(), kRequest.size()) <= 0 ||
      ::read(plain, buf, sizeof buf) <= 0) {
    std::fprintf(stderr, "tls_floor: no HTTP answer on port 50001\n");
    return 1;
  }
  ::close(plain);
  return 0;
}
