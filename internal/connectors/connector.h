// Connector-neutral types shared by the engine, the summary, the reports and
// the wizard: Check, the record of one stage of a run, and Secret, a text
// whose every printable, loggable or serialisable form is "[REDACTED]".
//
//   connectors::Secret pw("s3cret");
//   std::cout << pw;                 // [REDACTED]
//   fmt::format("{}", pw);           // [REDACTED]
//   nlohmann::json(pw).dump();       // "[REDACTED]"
//   pw.Reveal();                     // s3cret: the only way to the clear text
#pragma once

#include <fmt/format.h>

#include "internal/base/text.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace tqr::connectors {

// Status words that the engine sets.
inline constexpr std::string_view kStatusPassed = "passed";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusNotTested = "not_tested";
inline constexpr std::string_view kStatusNotVerified = "not_verified";
inline constexpr std::string_view kStatusNotApplicable = "not_applicable";

// Error codes; each goes only with the status "failed".
inline constexpr std::string_view kDNSResolutionFailed = "DNS_RESOLUTION_FAILED";
inline constexpr std::string_view kTCPConnectionFailed = "TCP_CONNECTION_FAILED";
inline constexpr std::string_view kTLSValidationFailed = "TLS_VALIDATION_FAILED";
inline constexpr std::string_view kServiceUnavailable = "SERVICE_UNAVAILABLE";
inline constexpr std::string_view kConnectionTimeout = "CONNECTION_TIMEOUT";
inline constexpr std::string_view kAuthenticationFailed = "AUTHENTICATION_FAILED";
// The run was cancelled (Ctrl+C, termination) while the stage ran: nothing
// is known about the server from it. A run's deadline is a time-out instead.
inline constexpr std::string_view kInterrupted = "INTERRUPTED";

// Stage-specific facts, keyed by name; std::map keeps the keys ascending,
// which is the order they are written in. Values are any JSON value: a stage
// that means "no list" stores null, one that means "empty list" stores [].
using DetailMap = std::map<std::string, nlohmann::ordered_json>;

// One stage's outcome. Plain data, copied by value. JSON: "name", "status",
// "durationMs", then "errorCode", "message" and "details" only when not empty.
struct Check {
  std::string Name;
  std::string Status;
  std::int64_t DurationMs = 0;
  std::string ErrorCode;
  std::string Message;
  DetailMap Details;

  bool operator==(const Check&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Check& c);
void to_json(nlohmann::json& j, const Check& c);
// The compact JSON form; lets tests and logs print a record readably.
std::ostream& operator<<(std::ostream& os, const Check& c);

// A password. Holds the clear text unchanged; every form that could end up on
// a screen, in a log or in a file is "[REDACTED]", an empty Secret included.
// There is deliberately no conversion to a string: Reveal() is the one door.
class Secret {
 public:
  static constexpr std::string_view kRedacted = "[REDACTED]";

  Secret() = default;
  explicit Secret(std::string clear) : clear_(std::move(clear)) { base::SecureWipe(clear); }
  // Every copy wipes its text when it goes; a moved-from Secret is wiped at
  // once, since a short string's bytes stay in its own buffer after a move.
  Secret(const Secret&) = default;
  Secret(Secret&& o) noexcept : clear_(std::move(o.clear_)) { base::SecureWipe(o.clear_); }
  Secret& operator=(const Secret& o) {
    if (this != &o) {
      base::SecureWipe(clear_);
      clear_ = o.clear_;
    }
    return *this;
  }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      base::SecureWipe(clear_);
      clear_ = std::move(o.clear_);
      base::SecureWipe(o.clear_);
    }
    return *this;
  }
  ~Secret() { base::SecureWipe(clear_); }

  // The clear text. Used for the sign-in body and for redaction only.
  const std::string& Reveal() const { return clear_; }
  // An empty Secret means "no password".
  bool empty() const { return clear_.empty(); }

  std::string String() const { return std::string(kRedacted); }       // printable form
  std::string GoString() const { return std::string(kRedacted); }     // debug form
  std::string MarshalJSON() const { return "\"" + String() + "\""; }  // JSON form
  std::string MarshalText() const { return std::string(kRedacted); }  // text form

  bool operator==(const Secret&) const = default;

 private:
  std::string clear_;
};

std::ostream& operator<<(std::ostream& os, const Secret& s);
void to_json(nlohmann::ordered_json& j, const Secret& s);
void to_json(nlohmann::json& j, const Secret& s);

}  // namespace tqr::connectors

template <>
struct fmt::formatter<tqr::connectors::Secret> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tqr::connectors::Secret&, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(tqr::connectors::Secret::kRedacted, ctx);
  }
};
