// Builds a discovery result from fuzzer bytes: every text, number, flag and
// list length of the record comes from the input, so the record JSON, the
// summary and the text report see results no engine run would make.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "internal/connectors/sapb1/records.h"

namespace tqr::fuzz {

// Any bytes, at most 64 of them, and empty once the input runs out.
inline std::string Text(FuzzedDataProvider& in) {
  return in.ConsumeRandomLengthString(64);
}

// Mostly the words the engine uses, sometimes anything.
inline std::string Word(FuzzedDataProvider& in, std::initializer_list<const char*> words) {
  // One bool picks free text or a listed word, so inputs reach both the values the formatters know
  // and ones they have never seen.
  if (in.ConsumeBool()) return Text(in);
  std::vector<const char*> w(words);
  // The index is clamped to the list, so any listed word can be picked; the list must hold at
  // least one word.
  return w[in.ConsumeIntegralInRange<size_t>(0, w.size() - 1)];
}

inline std::vector<std::string> Texts(FuzzedDataProvider& in) {
  // Zero to three texts, each drawn after the count.
  std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& s : out) s = Text(in);
  return out;
}

// Fields are drawn in this fixed order, so one input always builds the same record; reordering the
// draws changes what every saved corpus input builds.
inline sapb1::DiscoverResult Result(FuzzedDataProvider& in) {
  sapb1::DiscoverResult r;
  r.Tool = Text(in);
  r.Version = Text(in);
  r.Host = Text(in);
  r.StartedAt = Text(in);
  // Any 64-bit value, negative ones included.
  r.DurationMs = in.ConsumeIntegral<int64_t>();
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 6); i > 0; --i) {
    connectors::Check c;
    c.Name = Word(in, {"dns", "tcp", "tls", "service", "api"});
    c.Status = Word(in, {"passed", "failed", "not_tested", "not_verified", "not_applicable"});
    c.DurationMs = in.ConsumeIntegral<int64_t>();
    c.ErrorCode = Word(
        in, {"", "DNS_RESOLUTION_FAILED", "TCP_CONNECTION_FAILED", "TLS_VALIDATION_FAILED",
             "SERVICE_UNAVAILABLE", "CONNECTION_TIMEOUT", "AUTHENTICATION_FAILED", "INTERRUPTED"});
    c.Message = Text(in);
    // Up to three details per stage; the key is one of three words or free text, and the value is
    // either one text or a list of texts.
    for (size_t d = in.ConsumeIntegralInRange<size_t>(0, 3); d > 0; --d) {
      const std::string key = Word(in, {"tlsHandshakeFailed", "httpsPorts", "x"});
      if (in.ConsumeBool()) {
        c.Details[key] = Text(in);
      } else {
        c.Details[key] = Texts(in);
      }
    }
    r.Stages.push_back(std::move(c));
  }
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 3); i > 0; --i) {
    sapb1::PortResult p;
    // Any int, so ports outside 0 to 65535 reach the formatters.
    p.Port = in.ConsumeIntegral<int>();
    p.TCPOpen = in.ConsumeBool();
    p.TCPError = Text(in);
    p.TLSError = Text(in);
    p.Scheme = Word(in, {"https", "http", ""});
    if (in.ConsumeBool()) {
      sapb1::CertInfo ci;
      ci.TLSVersion = Word(in, {"TLS 1.2", "TLS 1.3", "TLS 1.0"});
      // Kept within 0x0300 to 0x0305 and drawn apart from the TLSVersion text, so the two can
      // disagree.
      ci.TLSVersionCode = in.ConsumeIntegralInRange<int>(0x0300, 0x0305);
      ci.Subject = Text(in);
      ci.Issuer = Text(in);
      ci.SHA256 = Text(in);
      ci.SANs = Texts(in);
      ci.SelfSigned = in.ConsumeBool();
      ci.TrustedForLogin = in.ConsumeBool();
      p.Cert = ci;
    }
    for (size_t e = in.ConsumeIntegralInRange<size_t>(0, 3); e > 0; --e) {
      sapb1::EndpointProbe ep;
      ep.Path = Text(in);
      ep.HTTPStatus = in.ConsumeIntegral<int>();
      ep.Server = Text(in);
      ep.ServiceLayer = in.ConsumeBool();
      ep.Possible = in.ConsumeBool();
      ep.Error = Text(in);
      // The cast only sees values from 0 through KeyTooWeak's value.
      ep.ErrorKind = static_cast<net::ErrorKind>(
          in.ConsumeIntegralInRange<int>(0, static_cast<int>(net::ErrorKind::KeyTooWeak)));
      p.Endpoints.push_back(std::move(ep));
    }
    r.Ports.push_back(std::move(p));
  }
  if (in.ConsumeBool()) {
    sapb1::Recommendation rec;
    rec.BaseURL = Text(in);
    rec.Version = Word(in, {"v1", "v2"});
    rec.Port = in.ConsumeIntegral<int>();
    rec.Scheme = Word(in, {"https", "http"});
    rec.PinSHA256 = Text(in);
    rec.CertTrust = Word(in, {"system-trusted", "pinned (fingerprint confirmed)", "unverified"});
    // The same bound as for ErrorKind: 0 through kNotTrusted's value.
    rec.Trust = static_cast<sapb1::TrustKind>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(sapb1::TrustKind::kNotTrusted)));
    rec.Alternatives = Texts(in);
    r.Recommended = rec;
  }
  r.Possible = Texts(in);
  r.APIRequested = in.ConsumeBool();
  r.Verdict = Text(in);
  r.StoppedAt = Text(in);
  if (in.ConsumeBool()) {
    sapb1::APIResult api;
    api.BaseURL = Text(in);
    api.LoginAttempted = in.ConsumeBool();
    api.LoginHTTPStatus = in.ConsumeIntegral<int>();
    api.LoginOK = in.ConsumeBool();
    api.LoggedOut = in.ConsumeBool();
    // Up to eight probes, each with its own name, path and status.
    for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 8); i > 0; --i) {
      sapb1::APIProbeResult p;
      p.Name = Text(in);
      p.Path = Text(in);
      p.HTTPStatus = in.ConsumeIntegral<int>();
      p.Result = Word(in, {"ok", "no_permission", "not_available", "request_failed"});
      // HasRows stays unset unless the first bool is true, so records with and without it both
      // occur.
      if (in.ConsumeBool()) p.HasRows = in.ConsumeBool();
      api.Probes.push_back(std::move(p));
    }
    r.API = api;
  }
  // All texts are drawn first, then one kind per text, so a warning's kind comes from bytes after
  // every warning text.
  for (std::string& text : Texts(in)) {
    const auto kind = static_cast<sapb1::WarningKind>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(sapb1::WarningKind::kInterrupted)));
    r.Warnings.push_back({kind, std::move(text)});
  }
  return r;
}

}  // namespace tqr::fuzz
