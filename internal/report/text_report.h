// The plain-text report for people, and the sanitised copy of a result that
// both reports are written from.
//
//   report::Summary s = report::Summarize(lang, false, result);
//   std::cout << report::TextReport(lang, "0.1.0", report::Now(), s, result);
//
// In the copy, failed stages carry the catalog's plain-language explanation
// instead of the engine's text, other messages and warnings lose their URLs,
// and port and endpoint errors become neutral words, so a report can be
// shared outside the organisation. Everything here is pure: no printing, no
// files, no clock (the caller passes the time).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"
#include "internal/report/summary.h"

namespace tqr::report {

// A point in time together with the wall clock of its zone. Reports show the
// local wall clock and zone abbreviation, and file the instant in UTC; tests
// build one by hand to fix both.
struct Moment {
  std::chrono::sys_seconds UTC{};  // the instant
  int Year = 1970;                 // wall clock in Zone
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  std::string Zone;  // abbreviation, e.g. "CET"

  bool operator==(const Moment&) const = default;
};

// `t` in the machine's local time zone (whole seconds).
Moment LocalMoment(std::chrono::system_clock::time_point t);
// The current local time.
Moment Now();

// `text` with every URL-like part ("scheme://" and what follows up to white
// space, a quote or a closing parenthesis) replaced by "[url]".
std::string scrub(std::string_view text);

// The report copy of `result`; `result` itself is not touched.
sapb1::DiscoverResult sanitize(const i18n::Lang& lang, const sapb1::DiscoverResult& result,
                               const Summary& summary);

// The tag of a checklist line: FAIL, OK, REVIEW or SKIP.
std::string_view checkTag(std::string_view status);

// The whole report, lines ending in "\n". Sanitises `result` itself. After
// the technical detail come the certificate blocks and the warnings block
// of findings.h.
std::string TextReport(const i18n::Lang& lang, std::string_view version, const Moment& at,
                       const Summary& summary, const sapb1::DiscoverResult& result);

}  // namespace tqr::report
