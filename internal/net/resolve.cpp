#include "internal/net/resolve.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

std::string FormatIPv4(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

bool IsV4Mapped(const std::uint8_t* b) {
  static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, prefix, sizeof prefix) == 0;
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or
// more zero groups (the first on a tie) becomes "::". Written by hand because
// inet_ntop prints some addresses in a dotted tail that other tools do not.
std::string FormatIPv6(const std::uint8_t* b) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

std::string FormatBytes(const std::vector<std::uint8_t>& b) {
  if (b.size() == 4) return FormatIPv4(b.data());
  return IsV4Mapped(b.data()) ? FormatIPv4(b.data() + 12) : FormatIPv6(b.data());
}

std::expected<std::vector<std::string>, Error> BlockingLookup(const std::string& host) {
  auto found = platform::LookupHost(host);
  if (!found) {
    return std::unexpected(Error{found.error().notFound ? ErrorKind::NotFound : ErrorKind::Other,
                                 "lookup " + host + ": " + found.error().why});
  }
  std::vector<std::string> out;
  for (const auto& bytes : *found) {
    std::string text = FormatBytes(bytes);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

// What the lookup thread hands back. Shared, because the thread may outlive
// the caller that stopped waiting for it.
struct LookupState {
  std::mutex mu;
  bool done = false;
  std::expected<std::vector<std::string>, Error> result;
};

}  // namespace

std::expected<std::vector<std::string>, Error> SystemLookup(const ContextPtr& ctx,
                                                            std::string_view host) {
  if (auto err = ctx->Err()) {
    return std::unexpected(Error{err->kind, "lookup " + std::string(host) + ": " + err->message});
  }
  auto state = std::make_shared<LookupState>();
  // The waiter sleeps on a child of ctx: the child ends when ctx ends (cancel
  // or deadline) or when the lookup thread calls `finished`, whichever first.
  auto [wait_ctx, finished] = WithCancel(ctx);
  try {
    std::thread([state, finished, name = std::string(host)] {
      auto result = BlockingLookup(name);
      {
        std::lock_guard lock(state->mu);
        state->result = std::move(result);
        state->done = true;
      }
      finished();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(
        Error{ErrorKind::Other, "lookup " + std::string(host) + ": cannot start resolver thread"});
  }
  while (!wait_ctx->WaitUntil(Clock::now() + std::chrono::hours(1))) {
  }
  {
    std::lock_guard lock(state->mu);
    if (state->done) return std::move(state->result);
  }
  auto err = ctx->Err().value_or(Error{ErrorKind::Canceled, "context canceled"});
  return std::unexpected(Error{err.kind, "lookup " + std::string(host) + ": " + err.message});
}

std::optional<std::string> CanonicalIP(std::string_view text) {
  const auto bytes = platform::ParseIP(text);
  if (!bytes) return std::nullopt;
  return FormatBytes(*bytes);
}

std::optional<std::string> FormatIP(std::string_view bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() == 4) return FormatIPv4(b);
  if (bytes.size() == 16) return IsV4Mapped(b) ? FormatIPv4(b + 12) : FormatIPv6(b);
  return std::nullopt;
}

bool IsIPv4(std::string_view ip) {
  const auto bytes = platform::ParseIP(ip);
  return bytes && (bytes->size() == 4 || IsV4Mapped(bytes->data()));
}

}  // namespace tqr::net
