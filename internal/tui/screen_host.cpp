// The server screen: the name to search, cleaned of what is often pasted
// with it.
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {

rt::Cmd Model::keyHost(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    hostInput.Blur();
    screen = Screen::kSystem;
    return {};
  }
  if (k.name != "enter") {
    hostError.reset();
    notice.reset();
    return passToInputs(k);
  }
  // Surrounding spaces go silently; any other change is shown first and
  // confirmed by a second Enter.
  const std::string raw = trimUnicodeSpace(hostInput.Value());
  const std::string cleaned = cleanHost(raw);
  if (cleaned != raw && !cleaned.empty() && HostProblem(cleaned, opts.Ports).empty()) {
    hostInput.SetValue(cleaned);
    hostError.reset();
    notice = Notice{"host.note.cleaned", {"host", cleaned}};
    return {};
  }
  // What cannot be cleaned into a valid name is judged as typed, so that the
  // message names what the user sees.
  if (const std::string_view problem = HostProblem(raw, opts.Ports); !problem.empty()) {
    hostError = Notice{std::string(problem), {}};
    notice.reset();
    return {};
  }
  hostError.reset();
  notice.reset();
  host = raw;
  hostInput.Blur();
  return startDiscovery();
}

rt::Cmd Model::typeIntoHost(const rt::Msg& msg) {
  return hostInput.Update(msg);
}

// The server screen down to its input line.
std::string Model::hostHead(int width, bool compact) const {
  std::string out = title(t("host.title")) + "\n\n";
  out += wrap(width, t("host.help")) + "\n";
  out += theme.Muted.Render(wrap(width, t("host.dont")));
  if (!compact) out += "\n" + theme.Muted.Render(wrap(width, t("gloss.ports")));
  out +=
      "\n\n" + inputLine(theme.Accent, t("host.label") + ": ", hostInput, width, InputEnd::kToEdge);
  return out;
}

int Model::hostReach(int width, bool compact, int) const {
  return static_cast<int>(rt::SplitLines(hostHead(width, compact)).size());
}

std::string Model::viewHost(int width, bool compact) const {
  std::string out = hostHead(width, compact);
  if (hostError) {
    // The icon and the text styled apart, unlike errorLine: the server
    // screen has always drawn its error this way.
    out += "\n\n" + hang(theme.Error.Render(theme.Icons.Failed + " "), width,
                         theme.Error.Render(t(*hostError)));
  }
  if (notice) out += "\n\n" + theme.Warn.Render(wrap(width, t(*notice)));
  return out;
}

const ScreenRow Model::kHostScreen = {
    .step = 2,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyHost(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewHost(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> {
      return {"hint.next", "hint.back"};
    },
    .inputReach = [](const Model& m, int width, bool compact,
                     int bodyLines) { return m.hostReach(width, compact, bodyLines); },
    .type = [](Model& m, const rt::Msg& msg) { return m.typeIntoHost(msg); },
};

}  // namespace tqr::tui
