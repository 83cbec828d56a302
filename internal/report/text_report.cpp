#include "internal/report/text_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal/platform/env_time.h"
#include "internal/report/findings.h"

namespace tqr::report {

using connectors::Check;
using i18n::T;

namespace {

bool asciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool asciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool schemeChar(char c) {
  return asciiLetter(c) || asciiDigit(c) || c == '+' || c == '.' || c == '-';
}
bool endsURL(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '"':
    case '\'':
    case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

Moment LocalMoment(std::chrono::system_clock::time_point t) {
  // Flooring to whole seconds keeps the instant in the Moment in step with its wall-clock fields.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  platform::LocalTime(tt, tm);
  char zone[64] = {};
  // strftime returns 0 when it writes nothing or the buffer is too small, and the buffer's
  // contents are then unspecified, so it is emptied.
  if (std::strftime(zone, sizeof zone, "%Z", &tm) == 0) zone[0] = '\0';
  // Windows names the zone in full, in the ANSI code page ("Hora estándar
  // romance"): not UTF-8, so the offset stands in for it.
  if (std::any_of(zone, zone + std::strlen(zone), [](char c) { return (c & 0x80) != 0; })) {
    std::tm utc = tm;
    // TimeGM reads the local fields as if they were UTC, so the difference is the zone's offset in
    // seconds. For example, 13:00 local at 12:00 UTC gives 3600 s, so off is 60 and the label is
    // "UTC+01:00". An off of -330 gives "UTC-05:30".
    const long off = static_cast<long>(platform::TimeGM(&utc) - tt) / 60;
    std::snprintf(zone, sizeof zone, "UTC%c%02ld:%02ld", off < 0 ? '-' : '+', std::abs(off) / 60,
                  std::abs(off) % 60);
  }
  return Moment{secs,       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min,         tm.tm_sec,     zone};
}

Moment Now() {
  return LocalMoment(std::chrono::system_clock::now());
}

std::string scrub(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Any byte that is not an ASCII letter, including UTF-8 bytes, is copied unchanged, because
    // only a letter can start a scheme.
    if (!asciiLetter(text[i])) {
      out += text[i++];
      continue;
    }
    // The scheme ends at the first byte that cannot be part of one; no
    // shorter scheme could be followed by "://" either, since every byte
    // before that point is a scheme byte.
    size_t j = i + 1;
    while (j < text.size() && schemeChar(text[j])) ++j;
    if (text.substr(j, 3) == "://" && j + 3 < text.size() && !endsURL(text[j + 3])) {
      size_t k = j + 3;
      while (k < text.size() && !endsURL(text[k])) ++k;
      out += "[url]";
      i = k;
      continue;
    }
    // No URL starts anywhere in [i, j): every start there runs to j as well.
    out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

sapb1::DiscoverResult sanitize(const i18n::Lang& lang, const sapb1::DiscoverResult& result,
                               const Summary& summary) {
  sapb1::DiscoverResult copy = result;  // deep: every list is copied

  for (Check& c : copy.Stages) {
    // Failed stages, and the "api" stage when not verified, lose all Details. Other stages keep
    // their Details apart from the tlsHandshakeFailed entry.
    const bool explained = c.Status == connectors::kStatusFailed ||
                           (c.Status == connectors::kStatusNotVerified && c.Name == "api");
    if (explained) {
      // explain is given the untouched result, not the copy being rewritten.
      c.Message = explain(lang, c, result).What;
      c.Details.clear();
    } else {
      c.Message = scrub(c.Message);
      c.Details.erase("tlsHandshakeFailed");
    }
  }

  for (sapb1::PortResult& p : copy.Ports) {
    // "refused" and "timeout" are the engine's own words, and they call for
    // different fixes; any other text is the error's and is not kept.
    if (!p.TCPError.empty() && p.TCPError != "refused" && p.TCPError != "timeout")
      p.TCPError = "unreachable";
    if (!p.TLSError.empty()) p.TLSError = "handshake failed";
    for (sapb1::EndpointProbe& e : p.Endpoints) {
      if (!e.Error.empty()) e.Error = "request failed";
    }
  }

  // The login code and message are rewritten only when a code is present; otherwise the message
  // stays as it was in result.
  if (copy.API && !copy.API->LoginSAPCode.empty()) {
    copy.API->LoginSAPCode = scrub(serverText(copy.API->LoginSAPCode));
    copy.API->LoginSAPMessage = scrub(serverText(copy.API->LoginSAPMessage));
  }

  for (sapb1::Warning& w : copy.Warnings) w.Text = scrub(w.Text);

  // The verdict is rebuilt from the summary's key and the same key with ".sub" appended.
  copy.Verdict = T(lang, summary.VerdictKey) + ": " + T(lang, summary.VerdictKey + ".sub");
  return copy;
}

std::string_view checkTag(std::string_view status) {
  if (status == kLineFailed) return "FAIL";
  if (status == kLinePassed) return "OK";
  if (status == kLineWarning) return "REVIEW";
  // Any status other than the three line statuses is shown as SKIP.
  return "SKIP";
}

std::string TextReport(const i18n::Lang& lang, std::string_view version, const Moment& at,
                       const Summary& summary, const sapb1::DiscoverResult& result) {
  // Every field printed from the result comes from this copy, while the summary's check and
  // next-step texts are printed as given.
  const sapb1::DiscoverResult copy = sanitize(lang, result, summary);

  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };

  std::string date = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", at.Year, at.Month,
                                 at.Day, at.Hour, at.Minute, at.Second);
  if (!at.Zone.empty()) date += " " + at.Zone;

  line(fmt::format("{} ({})", T(lang, "report.title"), version));
  line(T(lang, "report.generated", {"date", date}));
  line(T(lang, "report.host", {"host", copy.Host}));
  line(T(lang, "report.verdict", {"verdict", copy.Verdict}));
  line("");
  line(T(lang, "report.contents"));
  line("");
  line(T(lang, "report.checks"));
  for (const CheckLine& c : summary.Checks)
    line(fmt::format("  [{}] {}", checkTag(c.Status), c.Text));
  if (copy.Recommended) {
    line("");
    line("  " + T(lang, "disc.found.url", {"url", copy.Recommended->BaseURL}));
  }
  line("");
  line(T(lang, "next.title"));
  for (const std::string& n : summary.Next) line("  - " + n);
  line("");
  line(T(lang, "report.technical"));
  // The status column is as wide as its longest word.
  size_t statusWidth = 0;
  // With statuses of 6 and 11 characters, for example, every status is padded to 11 so the
  // duration column lines up.
  for (const Check& c : copy.Stages) statusWidth = std::max(statusWidth, c.Status.size());
  for (const Check& c : copy.Stages) {
    const std::string message = c.ErrorCode.empty() ? c.Message : c.ErrorCode + ": " + c.Message;
    // Names longer than 8 characters are not cut, so they push that row's later columns to the
    // right.
    line(fmt::format("  {:<8} {:<{}} {:>5}ms  {}", c.Name, c.Status, statusWidth, c.DurationMs,
                     message));
  }
  if (copy.API) {
    for (const sapb1::APIProbeResult& p : copy.API->Probes) {
      // An absent HasRows adds nothing; a present one adds rows=true or rows=false.
      const std::string rows = p.HasRows ? (*p.HasRows ? " rows=true" : " rows=false") : "";
      line(fmt::format("  api/{:<18} HTTP {} {}{}", p.Name, p.HTTPStatus, p.Result, rows));
    }
  }
  for (const std::string& l : certificateLines(lang, copy)) line(l);
  for (const std::string& l : warningLines(lang, result)) line(l);
  line("");
  line(T(lang, "report.safe"));
  line(T(lang, "legal.notice"));
  return out;
}

}  // namespace tqr::report
