#include "cmd/tqr-connect/run.h"

#include <sstream>

#include "cmd/tqr-connect/flags.h"
#include "internal/platform/console.h"

namespace tqr::cmd {

Seams DefaultSeams() {
  Seams s;
  s.isTTY = platform::IsTTY;
  return s;
}

int run(const std::vector<std::string>& args, const IO& io, const Seams& seams) {
  FlagSet fs("tqr-connect");
  bool& noTUI = fs.Bool("no-tui", false, "plain-text discovery (needs --host); no wizard");
  std::string& lang = fs.String("lang", "", "language: es or en (default: auto-detect)");
  std::vector<std::string>& hosts =
      fs.Strings("host", "server host name or IP (with --no-tui); repeat it for more servers");
  std::string& hostsFile = fs.String(
      "hosts-file", "",
      "file with one server per line (# comments, blank lines skipped; - for standard input)");
  bool& json = fs.Bool("json", false,
                       "plain-text mode, the report as JSON on standard output (several "
                       "servers: one array)");
  bool& jsonLines = fs.Bool(
      "json-lines", false, "plain-text mode, one JSON report per line as each server's check ends");
  int& parallel = fs.Int("parallel", kDefaultParallel,
                         "servers checked at the same time (1 to 64, with several servers)");
  std::string& theme = fs.String(
      "theme", "auto",
      "terminal background: dark, light or auto (auto: COLORFGBG, else dark; the terminal is "
      "never queried)");
  bool& version = fs.Bool("version", false, "print version and legal notice");
  bool& about = fs.Bool("about", false, "same as --version");
  if (!fs.Parse(args, io.err)) return 2;

  i18n::Lang language = i18n::Detect();
  if (!lang.empty()) {
    auto parsed = i18n::Parse(lang);
    if (!parsed.accepted) {
      io.err << "unsupported --lang (use es or en)\n";
      return 2;
    }
    language = parsed.lang;
  }

  if (version || about) {
    io.out << i18n::T(language, "about.version", {"version", kVersion}) << "\n";
    io.out << i18n::T(language, "legal.notice") << "\n";
    io.out.flush();
    return 0;
  }

  if (theme != "auto" && theme != "dark" && theme != "light") {
    io.err << "unsupported --theme (use dark, light or auto)\n";
    return 2;
  }

  bool terminal = seams.isTTY(io.inFd) && seams.isTTY(io.outFd);
  // Output for scripts, or a list of servers: the wizard has no use for them.
  const bool scripted = json || jsonLines || !hostsFile.empty() || hosts.size() > 1;
  if (noTUI || scripted || !terminal) {
    TextRequest req{.hosts = hosts,
                    .hostsFile = hostsFile,
                    .noTUI = noTUI || scripted,
                    .json = json,
                    .jsonLines = jsonLines,
                    .parallel = parallel};
    std::istringstream none;
    return seams.runText(language, req, io.in != nullptr ? *io.in : none, io.out, io.err);
  }
  return seams.runWizard(language, theme, io.inFd, io.outFd);
}

bool darkBackground(std::string_view theme, std::string_view colorfgbg) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  auto last = colorfgbg.rfind(';');
  if (last == std::string_view::npos) return true;  // fewer than two fields
  std::string_view v = colorfgbg.substr(last + 1);
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = v.find_first_not_of(ws);
  if (b == std::string_view::npos) return true;
  v = v.substr(b, v.find_last_not_of(ws) - b + 1);
  return !(v == "7" || v == "15");
}

bool darkBackgroundOn(std::string_view theme, std::string_view platform, std::string_view colorfgbg,
                      const std::function<std::optional<platform::ConsoleBackground>()>& console) {
  if (theme == "auto" && platform == "windows" && console) {
    if (const auto bg = console()) return darkConsoleBackground(*bg);
  }
  return darkBackground(theme, colorfgbg);
}

bool darkConsoleBackground(const platform::ConsoleBackground& bg) {
  if (bg.rgb) {
    // Perceived brightness (ITU-R BT.601 weights) of the colour as shown.
    const int y = 299 * bg.rgb->r + 587 * bg.rgb->g + 114 * bg.rgb->b;
    return y <= 128 * 1000;
  }
  return !(bg.index == 7 || bg.index == 15);
}

}  // namespace tqr::cmd
