/*
 * Implements the command. It declares the flags, resolves the language, answers --version and
 * validates --theme, then hands off to the plain-text run or the wizard through the Seams, whose
 * function members tests replace. chooseMode turns the no-tui request, the terminal test and the
 * escape test into one of three modes. The plain-console mode asks for a missing server with
 * askServer and still runs the plain-text code. The remaining functions decide whether the wizard
 * draws for a dark background, using the --theme value, the console's own colour on Windows, or
 * the last field of COLORFGBG.
 */
#include "cmd/tqr-connect/run.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#include "cmd/tqr-connect/flags.h"
#include "cmd/tqr-connect/wizard.h"
#include "internal/platform/console.h"

namespace tqr::cmd {

// Only the members that reach the real console are set. readLine, runText and runWizard keep the
// defaults from the Seams declaration.
Seams DefaultSeams() {
  Seams s;
  s.isTTY = platform::IsTTY;
  s.takesEscapes = platform::ConsoleTakesEscapes;
  s.pause = [](const i18n::Lang& lang) {
    if (pauseNeeded()) {
      consolePause(lang, std::cout, platform::FlushConsoleInput, [] { platform::SkipLine(0); });
    }
  };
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
      "terminal background: dark, light or auto (auto: COLORFGBG, else colours that read on "
      "both; the terminal is never queried)");
  bool& version = fs.Bool("version", false, "print version and legal notice");
  bool& about = fs.Bool("about", false, "same as --version");
  // Any parse failure, -h included, exits with code 2 before the language or any flag value is
  // looked at.
  if (!fs.Parse(args, io.err)) return 2;

  // The detected language is only the fallback. An unaccepted --lang is a usage error even when
  // --version is also given.
  i18n::Lang language = i18n::Detect();
  if (!lang.empty()) {
    auto parsed = i18n::Parse(lang);
    if (!parsed.accepted) {
      io.err << "unsupported --lang (use es or en)\n";
      return 2;
    }
    language = parsed.lang;
  }

  // Handled before the theme check, so an invalid --theme does not block a version request.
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

  // Both ends must be terminals. Redirecting either input or output alone leads to plain-text
  // mode.
  bool terminal = seams.isTTY(io.inFd) && seams.isTTY(io.outFd);
  // Output for scripts, or a list of servers: the wizard has no use for them.
  const bool scripted = json || jsonLines || !hostsFile.empty() || hosts.size() > 1;
  // Several --host values, a hosts file or either JSON output force noTUI. For example, "--host a
  // --host b" on a terminal runs the plain-text mode.
  TextRequest req{.hosts = hosts,
                  .hostsFile = hostsFile,
                  .noTUI = noTUI || scripted,
                  .json = json,
                  .jsonLines = jsonLines,
                  .parallel = parallel};
  // When io.in is null, runText reads from this empty stream instead.
  std::istringstream none;
  std::istream& in = io.in != nullptr ? *io.in : none;
  // The short-circuit means takesEscapes is called only when the wizard is still possible, that
  // is, a terminal on both ends without noTUI.
  const bool escapes = req.noTUI || !terminal || seams.takesEscapes(io.inFd, io.outFd);
  switch (chooseMode(req.noTUI, terminal, escapes)) {
    case Mode::kText:
      return seams.runText(language, req, in, io.out, io.err);
    case Mode::kWizard:
      return seams.runWizard(language, theme, io.inFd, io.outFd);
    case Mode::kPlainConsole:
      break;
  }
  // Reached only on a terminal that does not take escapes. It shows the notice, then asks for the
  // server when no --host was given.
  io.out << i18n::T(language, "console.plain.notice") << "\n";
  if (req.hosts.empty()) {
    if (auto server = askServer(language, io.out, [&] { return seams.readLine(io.inFd); })) {
      req.hosts = {*server};
    }
  }
  int code = 2;
  // A server typed on the plain line is checked in plain-text mode. With none, the message goes to
  // err and the exit code stays 2.
  if (!req.hosts.empty()) {
    req.noTUI = true;
    code = seams.runText(language, req, in, io.out, io.err);
  } else {
    io.err << i18n::T(language, "console.plain.none") << "\n";
  }
  // The pause runs on both outcomes, after the report or after the message.
  seams.pause(language);
  return code;
}

// noTUI or a missing terminal decides before escapes: (false, true, false) gives kPlainConsole,
// while (true, true, true) gives kText.
Mode chooseMode(bool noTUI, bool terminal, bool takesEscapes) {
  if (noTUI || !terminal) return Mode::kText;
  return takesEscapes ? Mode::kWizard : Mode::kPlainConsole;
}

std::optional<std::string> askServer(const i18n::Lang& lang, std::ostream& out,
                                     const std::function<std::optional<std::string>()>& readLine) {
  out << i18n::T(lang, "console.plain.ask") << " " << std::flush;
  std::optional<std::string> line = readLine();
  // At end of input the cursor still sits after the question, so a newline is written first. A
  // blank answer returns nothing and writes no newline.
  if (!line) {
    out << "\n";  // the next text starts on a line of its own
    return std::nullopt;
  }
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto b = line->find_first_not_of(ws);
  if (b == std::string::npos) return std::nullopt;
  // Both ends are trimmed: "  sap01.example.test \r" gives "sap01.example.test".
  return line->substr(b, line->find_last_not_of(ws) - b + 1);
}

bool darkBackground(std::string_view theme, std::string_view colorfgbg) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  // Only the last field counts. "0;default;7" reads 7 and is light, while "7" alone has no ';' and
  // is dark.
  auto last = colorfgbg.rfind(';');
  if (last == std::string_view::npos) return true;  // fewer than two fields
  std::string_view v = colorfgbg.substr(last + 1);
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = v.find_first_not_of(ws);
  if (b == std::string_view::npos) return true;
  v = v.substr(b, v.find_last_not_of(ws) - b + 1);
  // The field is trimmed first, so "0; 15 " is light. Any other value, such as 8 or default, is
  // dark.
  return !(v == "7" || v == "15");
}

bool darkBackgroundOn(std::string_view theme, std::string_view platform, std::string_view colorfgbg,
                      const std::function<std::optional<platform::ConsoleBackground>()>& console) {
  // An empty console function, or a console that cannot tell, falls through to the COLORFGBG rule.
  if (theme == "auto" && platform == "windows" && console) {
    if (const auto bg = console()) return darkConsoleBackground(*bg);
  }
  return darkBackground(theme, colorfgbg);
}

std::optional<bool> knownDarkBackground(
    std::string_view theme, std::string_view platform, std::string_view colorfgbg,
    const std::function<std::optional<platform::ConsoleBackground>()>& console) {
  if (theme == "auto" && platform == "windows" && console) {
    if (const auto bg = console()) return darkConsoleBackground(*bg);
  }
  if (theme == "dark" || theme == "light") return theme == "dark";
  const auto last = colorfgbg.rfind(';');
  // No ';', an empty last field or one with a non-digit gives nullopt here, where darkBackground
  // would answer dark.
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view v = colorfgbg.substr(last + 1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty() || !std::ranges::all_of(v, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The last field is known to be all digits here, and darkBackground reads that same field, so
  // only 7 and 15 come back light.
  return darkBackground(theme, colorfgbg);
}

bool darkConsoleBackground(const platform::ConsoleBackground& bg) {
  if (bg.rgb) {
    // Perceived brightness (ITU-R BT.601 weights) of the colour as shown.
    const int y = 299 * bg.rgb->r + 587 * bg.rgb->g + 114 * bg.rgb->b;
    // Mid grey (128, 128, 128) gives exactly 128000 and still counts as dark.
    return y <= 128 * 1000;
  }
  // Without RGB values, only indices 7 and 15 count as light, matching darkBackground.
  return !(bg.index == 7 || bg.index == 15);
}

}  // namespace tqr::cmd
