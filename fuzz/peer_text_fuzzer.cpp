// Text a server chose, end to end: a certificate whose names (subject and
// issuer attributes of any string type, DNS names) and a Server header whose
// value come from the input, recorded as the engine records them; then the
// text report, the next steps and the wizard's certificate and summary
// frames. None of them may hold a C0 control but the line feed, DEL, a C1
// control, a bidi or other invisible format control, or ill-formed UTF-8
// (the frames' own colour sequences aside).
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "internal/base/text.h"
#include "internal/base/utf8.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/net/x509.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/style.h"

namespace {

using tqr::sapb1::CertInfo;
using tqr::sapb1::DiscoverResult;

// True when a terminal would obey something in `text` or could not read it.
bool unsafe(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    const int n = tqr::base::DecodeUtf8(text, i, r);
    if (n <= 0) return true;
    if ((r < 0x20 && r != '\n') || (r >= 0x7F && r <= 0x9F)) return true;
    if (r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
        (r >= 0x2066 && r <= 0x2069))
      return true;
    i += static_cast<std::size_t>(n);
  }
  return false;
}

// A frame without its colour and weight sequences (ESC [ digits and ; m).
std::string withoutSgr(std::string_view frame) {
  std::string out;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\x1b' && i + 1 < frame.size() && frame[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < frame.size() && ((frame[j] >= '0' && frame[j] <= '9') || frame[j] == ';')) ++j;
      if (j < frame.size() && frame[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += frame[i];
  }
  return out;
}

void check(std::string_view text) {
  if (unsafe(text)) std::abort();
}

constexpr int kTypes[] = {V_ASN1_UTF8STRING,      V_ASN1_T61STRING, V_ASN1_BMPSTRING,
                          V_ASN1_UNIVERSALSTRING, V_ASN1_IA5STRING, V_ASN1_PRINTABLESTRING,
                          V_ASN1_VISIBLESTRING};
constexpr const char* kFields[] = {"CN", "O", "OU", "C", "emailAddress", "1.2.3.4"};

void addNames(FuzzedDataProvider& in, X509_NAME* name) {
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 4); n > 0; --n) {
    const char* field = kFields[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFields) - 1)];
    const int type = kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
    const int set = in.ConsumeBool() ? 0 : -1;  // 0: a new RDN; -1: joins the previous one
    const std::string value = in.ConsumeRandomLengthString(96);
    ASN1_OBJECT* obj = OBJ_txt2obj(field, 0);
    X509_NAME_add_entry_by_OBJ(name, obj, type,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, set);
    ASN1_OBJECT_free(obj);
  }
}

// The certificate's names as the engine records them.
CertInfo certFrom(FuzzedDataProvider& in) {
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  X509_set_version(x.get(), 2);
  addNames(in, X509_get_subject_name(x.get()));
  addNames(in, X509_get_issuer_name(x.get()));
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3); n > 0; --n) {
    const std::string dns = in.ConsumeRandomLengthString(64);
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
    GENERAL_NAME* gn = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(gn, GEN_DNS, s);
    sk_GENERAL_NAME_push(names, gn);
  }
  if (sk_GENERAL_NAME_num(names) > 0) X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names, 0, 0);
  GENERAL_NAMES_free(names);

  CertInfo ci;
  tqr::sapb1::recordNames(ci, tqr::net::Certificate::Ref(x.get()));
  ci.TLSVersion = "TLS 1.2";
  ci.TLSVersionCode = 0x0303;
  ci.NotBefore = "2026-01-01T00:00:00Z";
  ci.NotAfter = "2027-01-01T00:00:00Z";
  for (int i = 0; i < 32; ++i) ci.SHA256 += i == 0 ? "AB" : ":AB";
  ci.SelfSigned = in.ConsumeBool();
  ci.Expired = in.ConsumeBool();
  ci.Problems = {std::string(tqr::sapb1::kProblemSelfSigned),
                 std::string(tqr::sapb1::kProblemNameMismatch)};
  return ci;
}

tqr::connectors::Check stage(std::string name, std::string status, std::string code = {}) {
  tqr::connectors::Check c;
  c.Name = std::move(name);
  c.Status = std::move(status);
  c.ErrorCode = std::move(code);
  return c;
}

// A search of "sap01" that found a self-signed TLS port, or (`found` false)
// one whose Service Layer paths were only refused.
DiscoverResult resultFrom(FuzzedDataProvider& in) {
  const bool found = in.ConsumeBool();
  DiscoverResult r;
  r.Tool = "tqr-sap-test";
  r.Host = "sap01";
  r.StartedAt = "2026-01-01T00:00:00Z";
  tqr::sapb1::PortResult p;
  p.Port = 50000;
  p.TCPOpen = true;
  p.Scheme = "https";
  p.Cert = certFrom(in);
  tqr::sapb1::EndpointProbe ep;
  ep.Path = "/b1s/v1/";
  ep.HTTPStatus = found ? 200 : 401;
  // The Server header as the service stage records it.
  ep.Server = tqr::base::PeerText(in.ConsumeRandomLengthString(256));
  ep.ServiceLayer = found;
  ep.Possible = !found;
  p.Endpoints.push_back(ep);
  r.Ports.push_back(std::move(p));
  r.Stages = {stage("dns", "passed"), stage("tcp", "passed"), stage("tls", "not_verified")};
  if (found) {
    r.Stages.push_back(stage("service", "passed"));
    tqr::sapb1::Recommendation rec;
    rec.BaseURL = "https://sap01:50000/b1s/v1/";
    rec.Version = "v1";
    rec.Port = 50000;
    rec.Scheme = "https";
    rec.PinSHA256 = r.Ports[0].Cert->SHA256;
    rec.Trust = tqr::sapb1::TrustKind::kNotTrusted;
    rec.CertTrust = tqr::sapb1::certTrust(rec.Trust);
    r.Recommended = rec;
  } else {
    r.Stages.push_back(stage("service", "failed", "SERVICE_UNAVAILABLE"));
    r.StoppedAt = "service";
  }
  r.Stages.push_back(stage("api", "not_tested"));
  r.Verdict = "fuzz";
  return r;
}

// The wizard through a search that ends with `r`, its frames checked at a
// few sizes on the certificate screen (fingerprint hidden and shown) and
// on the summary.
void checkFrames(const DiscoverResult& r) {
  tqr::tui::Options o;
  o.Lang = tqr::i18n::kEnglish;
  o.Version = "0.0.0-fuzz";
  o.Unicode = true;
  o.NoAnim = true;
  o.ReportDir = "/nonexistent-report-dir";
  o.Now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56)); };
  auto m = tqr::tui::New(std::move(o));
  auto frames = [&] {
    for (const auto& [w, h] : {std::pair{60, 20}, {80, 24}, {120, 40}}) {
      m->Update(tqr::tui::rt::WindowSizeMsg{w, h});
      check(withoutSgr(m->View()));
    }
  };
  auto key = [&](std::string name) { return m->Update(tqr::tui::rt::KeyMsg{name, "", false}); };
  key("enter");
  key("enter");
  for (char c : std::string_view("sap01")) m->Update(tqr::tui::rt::KeyMsg{{c}, {c}, false});
  key("enter");  // the run's command is dropped: the result is given below
  const auto job = m->state().job;
  if (!job) std::abort();
  job->Finish(r);
  m->Update(tqr::tui::SearchDoneMsg{job});
  frames();
  key("enter");  // the certificate screen, when there is one
  frames();
  key("ctrl+r");
  frames();
  key("ctrl+n");  // the summary; its report save is dropped
  frames();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const DiscoverResult r = resultFrom(in);
  tqr::report::Moment at;
  at.Zone = "UTC";
  for (const auto& lang : {tqr::i18n::kEnglish, tqr::i18n::kSpanish}) {
    const tqr::report::Summary s = tqr::report::Summarize(lang, false, r);
    for (const std::string& next : s.Next) check(next);
    check(tqr::report::TextReport(lang, "0.0.0-fuzz", at, s, r));
  }
  checkFrames(r);
  return 0;
}
