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

std::string Model::viewHost(int width, bool compact) const {
  return hostParts(width, compact).Join();
}

BodyParts Model::hostParts(int width, bool compact) const {
  BodyParts b;
  BodyParts::Add(b.head, title(t("host.title")));
  b.Lead("");
  b.Lead(wrap(width, t("host.help")));
  b.Lead(theme.Muted.Render(wrap(width, t("host.dont"))));
  if (!compact) b.Lead(theme.Muted.Render(wrap(width, t("gloss.ports"))));
  b.Lead("");
  BodyParts::Add(b.focus, inputLine(theme.Accent, t("host.label") + ": ", hostInput, width,
                                    InputEnd::kToEdge));
  if (hostError) {
    // The icon and the text styled apart, unlike errorLine: the server
    // screen has always drawn its error this way.
    b.focus.emplace_back();
    BodyParts::Add(b.focus, hang(theme.Error.Render(theme.Icons.Failed + " "), width,
                                 theme.Error.Render(t(*hostError))));
  }
  if (notice) {
    b.focus.emplace_back();
    BodyParts::Add(b.focus, theme.Warn.Render(wrap(width, t(*notice))));
  }
  return b;
}

const ScreenRow Model::kHostScreen = {
    .step = 2,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyHost(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewHost(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> {
      return {"hint.next", "hint.back"};
    },
    .parts = [](const Model& m, int width, bool compact) { return m.hostParts(width, compact); },
    .type = [](Model& m, const rt::Msg& msg) { return m.typeIntoHost(msg); },
};

}  // namespace tqr::tui
