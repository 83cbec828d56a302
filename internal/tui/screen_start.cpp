// Welcome, system and server screens.
#include <utf8proc.h>

#include <algorithm>
#include <chrono>

#include "internal/connectors/sapb1/discover.h"
#include "internal/net/resolve.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

struct systemRow {
  std::string_view name;  // not translated
  std::string_view desc;  // catalog key; empty for none
  bool selectable;
};

// Only SAP Business One can be tested in this version; the others are shown
// as coming.
constexpr systemRow kSystems[] = {
    {"SAP Business One", "system.sapb1.desc", true},
    {"SAP HANA", "", false},
    {"SQL Server", "", false},
    {"PostgreSQL", "", false},
    {"REST API", "", false},
    {"Siesa", "", false},
    {"Siigo", "", false},
};
constexpr int kSystemCount = static_cast<int>(std::size(kSystems));

bool selectable(int i) {
  return i >= 0 && i < kSystemCount && kSystems[i].selectable;
}

// Unicode White_Space: what a copy from a web page or a document may carry
// around a name (no-break and ideographic spaces included).
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code points of a text, with the byte offset where each starts; a byte
// that is not UTF-8 counts as one character that is neither a space nor a
// digit.
struct decoded {
  std::size_t at;
  std::size_t len;
  char32_t cp;  // 0xFFFD for a broken byte
};
std::vector<decoded> decode(std::string_view s) {
  std::vector<decoded> out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const int n = rt::DecodeUtf8(s, i, cp);
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    out.push_back({i, len, n > 0 ? cp : char32_t{0xFFFD}});
    i += len;
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  const auto cps = decode(s);
  auto first =
      std::find_if(cps.begin(), cps.end(), [](const decoded& d) { return !isSpace(d.cp); });
  if (first == cps.end()) return {};
  auto last =
      std::find_if(cps.rbegin(), cps.rend(), [](const decoded& d) { return !isSpace(d.cp); });
  return std::string(s.substr(first->at, last->at + last->len - first->at));
}

bool allDecimalDigits(std::string_view s) {
  if (s.empty()) return false;
  const auto cps = decode(s);
  return std::all_of(cps.begin(), cps.end(), [](const decoded& d) {
    return d.cp != 0xFFFD &&
           utf8proc_category(static_cast<utf8proc_int32_t>(d.cp)) == UTF8PROC_CATEGORY_ND;
  });
}

}  // namespace

std::string cleanHost(std::string_view text) {
  std::string s = trimSpace(text);
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  if (auto p = s.find_first_of("/?#\\"); p != std::string::npos) s.erase(p);
  if (auto p = s.rfind('@'); p != std::string::npos) s.erase(0, p + 1);
  // One colon: a port after a name or an IPv4 address. Several: an IPv6
  // literal, left alone.
  if (const auto colon = s.find(':'); colon != std::string::npos &&
                                      s.find(':', colon + 1) == std::string::npos &&
                                      allDecimalDigits(std::string_view(s).substr(colon + 1))) {
    s.erase(colon);
  }
  return s;
}

std::string Model::validateHost(std::string_view text) const {
  if (text.empty()) return t("host.err.empty");
  if (text.find("://") != std::string_view::npos) return t("host.err.scheme");
  if (text.find_first_of("/?#\\") != std::string_view::npos) return t("host.err.path");
  if (text.find(':') != std::string_view::npos && !net::CanonicalIP(text)) {
    return t("host.err.port");
  }
  sapb1::DiscoverConfig cfg;
  cfg.Host = std::string(text);
  cfg.Ports = opts.Ports;
  cfg.Timeout = std::chrono::seconds(10);
  if (!sapb1::ValidateDiscover(cfg)) return t("host.err.chars");  // its own text is never shown
  return {};
}

rt::Cmd Model::keyWelcome(const rt::KeyMsg& k) {
  if (k.name == "enter") screen = ScreenSystem;
  return {};
}

rt::Cmd Model::keySystem(const rt::KeyMsg& k) {
  const std::string& key = k.name;
  if (key == "down" || key == "j") {
    for (int i = sysIdx + 1; i < kSystemCount; ++i) {
      if (selectable(i)) {
        sysIdx = i;
        break;
      }
    }
  } else if (key == "up" || key == "k") {
    for (int i = sysIdx - 1; i >= 0; --i) {
      if (selectable(i)) {
        sysIdx = i;
        break;
      }
    }
  } else if (key == "esc") {
    screen = ScreenWelcome;
  } else if (key == "enter" && selectable(sysIdx)) {
    screen = ScreenHost;
    hostIn.SetPlaceholder(t("host.placeholder"));
    return hostIn.Focus();
  }
  return {};
}

rt::Cmd Model::keyHost(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    hostIn.Blur();
    screen = ScreenSystem;
    return {};
  }
  if (k.name != "enter") {
    hostErr.clear();
    note.clear();
    return passToInputs(k);
  }
  // Surrounding spaces go silently; any other change is shown first and
  // confirmed by a second Enter.
  const std::string raw = trimSpace(hostIn.Value());
  const std::string cleaned = cleanHost(raw);
  if (cleaned != raw && !cleaned.empty() && validateHost(cleaned).empty()) {
    hostIn.SetValue(cleaned);
    hostErr.clear();
    note = t("host.note.cleaned", {"host", cleaned});
    return {};
  }
  // What cannot be cleaned into a valid name is judged as typed, so that the
  // message names what the user sees.
  if (std::string err = validateHost(raw); !err.empty()) {
    hostErr = std::move(err);
    note.clear();
    return {};
  }
  hostErr.clear();
  note.clear();
  host = raw;
  hostIn.Blur();
  return startDiscovery();
}

std::string Model::viewWelcome(int width, bool) const {
  std::string out = title(t("welcome.title")) + "\n\n";
  out += wrap(width, t("welcome.intro")) + "\n\n";
  out += theme.Accent.Render(t("welcome.safe.title"));
  const std::string mark = theme.Success.Render(theme.Icons.Passed + " ");
  for (int i = 1; i <= 4; ++i) {
    out += "\n" + hang(mark, width, t("welcome.safe." + std::to_string(i)));
  }
  out += "\n\n" + theme.Muted.Render(t("welcome.lang", {"lang", langName(lang)}));
  out += "\n" + theme.Accent.Render(t("welcome.start"));
  return out;
}

std::string Model::viewSystem(int width, bool) const {
  std::string out = title(t("system.title")) + "\n";
  out += theme.Muted.Render(t("system.help")) + "\n";
  for (int i = 0; i < kSystemCount; ++i) {
    const systemRow& row = kSystems[i];
    out += "\n";
    if (!row.selectable) {
      out += theme.Disabled.Render("   " + std::string(row.name) + "  (" + t("system.soon") + ")");
      continue;
    }
    // A description too long for the line hangs under the name.
    const std::string mark = " " + theme.Icons.Current + " ";
    const std::string name(row.name);
    const std::string desc = row.desc.empty() ? std::string() : t(row.desc);
    if (i == sysIdx) {
      // A highlighted bar across the whole width.
      out += theme.Selected.Render(hang(mark, width, desc.empty() ? name : name + "  " + desc));
    } else {
      out += hang(mark, width, desc.empty() ? name : name + "  " + theme.Muted.Render(desc));
    }
  }
  out += "\n\n" + theme.Disabled.Render("   " + t("system.hub"));
  out += "\n" + theme.Muted.Render("   " + t("system.hub.desc"));
  return out;
}

// The server screen down to its input line.
std::string Model::hostHead(int width, bool compact) const {
  std::string out = title(t("host.title")) + "\n\n";
  out += wrap(width, t("host.help")) + "\n";
  out += theme.Muted.Render(wrap(width, t("host.dont")));
  if (!compact) out += "\n" + theme.Muted.Render(wrap(width, t("gloss.ports")));

  // Label and input on one line; the input scrolls within what is left.
  const std::string label = t("host.label") + ": ";
  rt::TextInput in = hostIn;
  in.SetWidth(std::max(width - rt::DisplayWidth(label), 10));
  out += "\n\n" + theme.Accent.Render(label) + in.View();
  return out;
}

int Model::hostInputRow(int width, bool compact) const {
  return static_cast<int>(rt::SplitLines(hostHead(width, compact)).size()) - 1;
}

std::string Model::viewHost(int width, bool compact) const {
  std::string out = hostHead(width, compact);
  if (!hostErr.empty()) {
    out += "\n\n" +
           hang(theme.Error.Render(theme.Icons.Failed + " "), width, theme.Error.Render(hostErr));
  }
  if (!note.empty()) out += "\n\n" + theme.Warn.Render(wrap(width, note));
  return out;
}

}  // namespace tqr::tui
