// libFuzzer target for the key decoder, built by a fuzz build only
// (scripts/fuzz.sh: clang with -fsanitize=fuzzer).
//
// Input layout: the first byte chooses where the rest is split into reads
// (bit i set: a read ends after byte i, for the first 8 bytes; afterwards
// every (first byte + 1)-th byte). Checks, besides memory safety:
//   - splitting the bytes over reads (all at the same time) never changes the
//     keys, apart from the `after_text` mark, which tells by design whether
//     a line end came in the same read as the text before it;
//   - only "enter" carries that mark;
//   - every key has a name, and its text is valid UTF-8;
//   - after the timer has run out nothing is held back unless a paste is open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/runtime/key.h"
#include "internal/tui/runtime/text.h"

namespace {

using tqr::tui::rt::KeyDecoder;
using tqr::tui::rt::KeyMsg;

std::vector<KeyMsg> Decode(const std::vector<std::string_view>& reads) {
  KeyDecoder dec;
  std::vector<KeyMsg> out;
  for (auto r : reads) {
    for (auto& k : dec.Feed(r, KeyDecoder::Duration(0))) out.push_back(std::move(k));
  }
  for (auto& k : dec.Expire(KeyDecoder::Duration(std::chrono::seconds(1))))
    out.push_back(std::move(k));
  return out;
}

// The keys with the read-dependent mark cleared, after checking where it is.
std::vector<KeyMsg> Unmarked(std::vector<KeyMsg> keys) {
  for (KeyMsg& k : keys) {
    if (k.after_text && k.name != "enter") std::abort();
    k.after_text = false;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned split = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> reads;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool cut = i < 8 ? ((split >> i) & 1U) != 0 : (i % (split + 1)) == 0;
    if (cut) {
      reads.push_back(bytes.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < bytes.size()) reads.push_back(bytes.substr(start));

  const std::vector<KeyMsg> whole = Unmarked(Decode({bytes}));
  const std::vector<KeyMsg> split_keys = Unmarked(Decode(reads));
  if (whole != split_keys) std::abort();

  for (const KeyMsg& k : whole) {
    if (k.name.empty()) std::abort();
    if (!tqr::tui::rt::IsValidUtf8(k.text) || !tqr::tui::rt::IsValidUtf8(k.name)) std::abort();
    if (k.paste != (k.name == "paste")) std::abort();
  }

  // Only an open paste may hold bytes after the timer.
  KeyDecoder dec;
  dec.Feed(bytes, KeyDecoder::Duration(0));
  dec.Expire(KeyDecoder::Duration(std::chrono::seconds(1)));
  if (dec.Deadline().has_value()) std::abort();
  return 0;
}
