#include "internal/tui/runtime/key.h"

#include <array>
#include <charconv>

#include "internal/tui/runtime/text.h"

namespace tqr::tui::rt {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Longer parameter lists are not keys; bounding them keeps garbage from
// growing the buffer while the timer runs.
constexpr std::size_t kMaxCsiParams = 32;

// One step of decoding: `len` bytes consumed (0: the bytes so far could still
// become a longer sequence), maybe a key, maybe the start of a paste.
struct Token {
  std::size_t len = 0;
  bool has_key = false;
  KeyMsg key;
  bool paste_start = false;
};

Token Named(std::size_t len, std::string name) {
  Token t;
  t.len = len;
  t.has_key = true;
  t.key.name = std::move(name);
  return t;
}

Token Nothing(std::size_t len) {
  Token t;
  t.len = len;
  return t;
}

Token Typed(std::size_t len, std::string ch) {
  Token t = Named(len, ch);
  t.key.text = std::move(ch);
  return t;
}

std::string Modifiers(int bits) {
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p;
}

std::string_view ControlName(unsigned char b) {
  static constexpr std::array<std::string_view, 32> kNames = {
      "ctrl+@",    "ctrl+a", "ctrl+b", "ctrl+c", "ctrl+d",  "ctrl+e", "ctrl+f", "ctrl+g",
      "backspace", "tab",    "enter",  "ctrl+k", "ctrl+l",  "enter",  "ctrl+n", "ctrl+o",
      "ctrl+p",    "ctrl+q", "ctrl+r", "ctrl+s", "ctrl+t",  "ctrl+u", "ctrl+v", "ctrl+w",
      "ctrl+x",    "ctrl+y", "ctrl+z", "esc",    "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"};
  return kNames[b];
}

std::string_view TildeName(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
      return "f1";
    case 12:
      return "f2";
    case 13:
      return "f3";
    case 14:
      return "f4";
    case 15:
      return "f5";
    case 17:
      return "f6";
    case 18:
      return "f7";
    case 19:
      return "f8";
    case 20:
      return "f9";
    case 21:
      return "f10";
    case 23:
      return "f11";
    case 24:
      return "f12";
    default:
      return {};
  }
}

// Final bytes shared by CSI and SS3 forms.
std::string_view LetterName(char f) {
  switch (f) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return {};
  }
}

// "CSI code u" (fixterms): keys that otherwise share a byte with something
// else. The Windows backend sends Escape this way.
std::string_view CsiUName(int code) {
  switch (code) {
    case 9:
      return "tab";
    case 13:
      return "enter";
    case 27:
      return "esc";
    case 127:
      return "backspace";
    default:
      return {};
  }
}

// rxvt writes modified arrows with lower-case finals.
std::string_view RxvtArrow(char f) {
  switch (f) {
    case 'a':
      return "up";
    case 'b':
      return "down";
    case 'c':
      return "right";
    case 'd':
      return "left";
    default:
      return {};
  }
}

// Parses "n;m" parameters; false for private markers, sub-parameters or junk.
bool ParseParams(std::string_view p, std::array<int, 4>& v, int& count) {
  count = 0;
  v = {0, 0, 0, 0};
  if (p.empty()) return true;
  if (p.front() < '0' || p.front() > ';') return false;  // "<", "=", ">", "?"
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    const std::string_view f =
        p.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (count == 4) return false;
    int n = 0;
    if (!f.empty()) {
      const auto r = std::from_chars(f.data(), f.data() + f.size(), n);
      if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return false;
    }
    v[static_cast<std::size_t>(count++)] = n;
    if (semi == std::string_view::npos) return true;
    start = semi + 1;
  }
}

Token ParseCsi(std::string_view b, std::size_t i) {
  std::size_t j = i + 2;
  if (j >= b.size()) return {};
  if (b[j] == '[') {  // Linux console: ESC [ [ A .. E are F1 .. F5
    if (j + 1 >= b.size()) return {};
    const char c = b[j + 1];
    if (c >= 'A' && c <= 'E')
      return Named(4, "f" + std::string(1, static_cast<char>('1' + (c - 'A'))));
    return Nothing(3);
  }
  const std::size_t params_start = j;
  while (j < b.size() && b[j] >= 0x30 && b[j] <= 0x3F) {
    if (j - params_start >= kMaxCsiParams) return Nothing(j - i);
    ++j;
  }
  const std::size_t params_end = j;
  while (j < b.size() && b[j] >= 0x20 && b[j] <= 0x2F) {
    if (j - params_start >= kMaxCsiParams) return Nothing(j - i);
    ++j;
  }
  if (j >= b.size()) return {};
  const auto f = static_cast<unsigned char>(b[j]);
  if (f < 0x40 || f > 0x7E) return Nothing(j - i);  // malformed: resume at the odd byte
  const std::size_t len = j - i + 1;
  if (params_end != j) return Nothing(len);  // intermediates: not a key we know

  std::array<int, 4> v{};
  int count = 0;
  if (!ParseParams(b.substr(params_start, params_end - params_start), v, count))
    return Nothing(len);
  const int mod_bits = count >= 2 && v[1] > 1 ? (v[1] - 1) & 7 : 0;

  if (f == 'Z') return Named(len, "shift+tab");
  if (f == 'u') {
    const std::string_view name = CsiUName(v[0]);
    if (name.empty()) return Nothing(len);
    return Named(len, Modifiers(mod_bits) + std::string(name));
  }
  if (f == '~' || f == '^') {
    if (v[0] == 200) {
      Token t = Nothing(len);
      t.paste_start = true;
      return t;
    }
    const std::string_view name = TildeName(v[0]);
    if (name.empty()) return Nothing(len);
    return Named(len, Modifiers(mod_bits | (f == '^' ? 4 : 0)) + std::string(name));
  }
  if (std::string_view name = LetterName(static_cast<char>(f)); !name.empty()) {
    return Named(len, Modifiers(mod_bits) + std::string(name));
  }
  if (std::string_view name = RxvtArrow(static_cast<char>(f)); !name.empty()) {
    return Named(len, "shift+" + std::string(name));
  }
  return Nothing(len);  // focus reports, mouse and the like
}

Token ParseSs3(std::string_view b, std::size_t i) {
  std::size_t j = i + 2;
  if (j >= b.size()) return {};
  int mod_bits = 0;
  if (b[j] >= '1' && b[j] <= '9') {  // old xterm: ESC O 5 A
    if (j + 1 >= b.size()) return {};
    mod_bits = (b[j] - '1') & 7;
    ++j;
  }
  const auto f = static_cast<unsigned char>(b[j]);
  if (f < 0x40 || f > 0x7E) return Named(2, "alt+O");
  const std::size_t len = j - i + 1;
  if (f == 'M') return Named(len, Modifiers(mod_bits) + "enter");
  if (std::string_view name = LetterName(static_cast<char>(f)); !name.empty()) {
    return Named(len, Modifiers(mod_bits) + std::string(name));
  }
  if (std::string_view name = RxvtArrow(static_cast<char>(f)); !name.empty()) {
    return Named(len, "ctrl+" + std::string(name));
  }
  return Nothing(len);
}

Token ParseEscape(std::string_view b, std::size_t i) {
  if (i + 1 >= b.size()) return {};
  const auto c = static_cast<unsigned char>(b[i + 1]);
  if (c == '[') return ParseCsi(b, i);
  if (c == 'O') return ParseSs3(b, i);
  // Escape before a control byte (another Escape, Ctrl+C ...) is a key of
  // its own, so that a quick Esc never swallows the next key.
  if (c < 0x20) return Named(1, "esc");
  if (c == 0x7f) return Named(2, "alt+backspace");
  if (c == ' ') return Named(2, "alt+space");
  char32_t cp = 0;
  const int n = DecodeUtf8(b, i + 1, cp);
  if (n == 0) return {};
  if (n < 0 || (cp >= 0x80 && cp < 0xA0)) return Named(1, "esc");
  return Named(1 + static_cast<std::size_t>(n),
               "alt+" + std::string(b.substr(i + 1, static_cast<std::size_t>(n))));
}

Token ParseOne(std::string_view b, std::size_t i) {
  const auto c = static_cast<unsigned char>(b[i]);
  if (c == 0x1b) return ParseEscape(b, i);
  if (c < 0x20) return Named(1, std::string(ControlName(c)));
  if (c == 0x7f) return Named(1, "backspace");
  if (c == ' ') {
    Token t = Named(1, "space");
    t.key.text = " ";
    return t;
  }
  if (c < 0x80) return Typed(1, std::string(1, static_cast<char>(c)));
  char32_t cp = 0;
  const int n = DecodeUtf8(b, i, cp);
  if (n == 0) return {};
  if (n < 0) return Nothing(1);  // invalid byte: dropped
  const auto len = static_cast<std::size_t>(n);
  if (cp < 0xA0) return Nothing(len);  // C1 controls type nothing
  return Typed(len, std::string(b.substr(i, len)));
}

// The timer ran out on bytes that could not be finished.
Token Force(std::string_view b, std::size_t i) {
  const std::size_t rest = b.size() - i;
  if (b[i] != kEsc) return Nothing(rest);  // an unfinished character
  if (rest == 1) return Named(1, "esc");
  const char c = b[i + 1];
  if (rest == 2 && (c == '[' || c == 'O')) return Named(2, std::string("alt+") + c);
  if (c == '[' || c == 'O') return Nothing(rest);  // an unfinished sequence
  return Named(1, "esc");                          // Escape, then an unfinished character
}

// Pasted bytes become text: line ends as "\n", tabs kept, other control
// characters and invalid bytes dropped.
std::string CleanPaste(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int n = DecodeUtf8(raw, i, cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    if (cp >= 0xA0) out.append(raw.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

void KeyDecoder::Decode(std::vector<KeyMsg>& out, bool flush) {
  std::size_t i = 0;
  const std::string_view b = buf_;
  bool text_before = false;  // typed or pasted text decoded earlier in this read
  auto take_paste = [&](std::string_view bytes) {
    if (paste_.size() < kMaxPaste) paste_.append(bytes.substr(0, kMaxPaste - paste_.size()));
  };
  while (i < b.size()) {
    if (in_paste_) {
      const std::size_t end = b.find(kPasteEnd, i);
      if (end == std::string_view::npos) {
        // Keep a tail that could be the start of the end marker.
        std::size_t keep = std::min(kPasteEnd.size() - 1, b.size() - i);
        while (keep > 0 && b.substr(b.size() - keep) != kPasteEnd.substr(0, keep)) --keep;
        take_paste(b.substr(i, b.size() - i - keep));
        i = b.size() - keep;
        break;
      }
      take_paste(b.substr(i, end - i));
      i = end + kPasteEnd.size();
      in_paste_ = false;
      std::string text = CleanPaste(paste_);
      paste_.clear();
      if (!text.empty()) out.push_back(KeyMsg{"paste", std::move(text), true});
      // An Enter in the same read as the end marker came with the paste,
      // even when nothing printable was pasted.
      text_before = true;
      continue;
    }
    Token t = ParseOne(b, i);
    if (t.len == 0) {
      if (!flush) break;
      t = Force(b, i);
    }
    if (t.has_key) {
      // Every encoding of Enter (CR, LF, "ESC O M", "CSI 13 u") counts.
      const bool enter = t.key.name == "enter";
      if (enter && text_before) t.key.after_text = true;
      if (!t.key.text.empty()) {
        text_before = true;
      } else if (!enter) {
        text_before = false;
      }
      out.push_back(std::move(t.key));
    }
    if (t.paste_start) in_paste_ = true;
    i += t.len;
  }
  buf_.erase(0, i);
}

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes, Duration now) {
  std::vector<KeyMsg> out;
  if (!buf_.empty() && !in_paste_ && now - last_ >= timeout_) Decode(out, true);
  if (bytes.empty()) return out;
  buf_.append(bytes);
  last_ = now;
  Decode(out, false);
  return out;
}

std::vector<KeyMsg> KeyDecoder::Expire(Duration now) {
  std::vector<KeyMsg> out;
  const auto deadline = Deadline();
  if (deadline && now >= *deadline) Decode(out, true);
  return out;
}

std::optional<KeyDecoder::Duration> KeyDecoder::Deadline() const {
  if (buf_.empty() || in_paste_) return std::nullopt;
  return last_ + timeout_;
}

}  // namespace tqr::tui::rt
