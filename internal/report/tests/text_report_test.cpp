#include "internal/report/text_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "internal/platform/env_time.h"
#include "tests/support/report_fixtures.h"

namespace tqr::report {
namespace {

using testing::At;
using testing::kVersion;

using namespace std::chrono;
using connectors::Check;
using i18n::kEnglish;
using i18n::kSpanish;
using sapb1::DiscoverResult;

// The texts every report shares, as the catalogs spell them.
const std::string kEnContents =
    "This report lists the server name or IP address, the addresses it resolves to, the ports "
    "tried, "
    "certificate details, the server header and status codes. It holds no password, session or "
    "business "
    "data. Check it before sharing it outside your organization.\n";
const std::string kEnFooter =
    "No password, session data or business data is stored in this report.\n"
    "TELQAR Ruvidor is a TELQAR trademark. All rights reserved.\n";
const std::string kEsContents =
    "Este informe incluye el nombre o la dirección IP del servidor, las direcciones que le "
    "corresponden, los "
    "puertos probados, los datos del certificado, el encabezado del servidor y los códigos de "
    "estado. No "
    "contiene contraseñas, datos de sesión ni datos del negocio. Revísalo antes de compartirlo "
    "fuera de tu "
    "organización.\n";
const std::string kEsFooter =
    "Este informe no guarda ninguna contraseña, dato de sesión ni dato del negocio.\n"
    "TELQAR Ruvidor es marca de TELQAR. Derechos reservados.\n";

std::string render(const i18n::Lang& lang, const DiscoverResult& r, bool certConfirmed = false) {
  return TextReport(lang, kVersion, At(), Summarize(lang, certConfirmed, r), r);
}

TEST(TextReportTest, DnsFailureEnglish) {
  const std::string want =
      "TELQAR Ruvidor report (0.1.0-20261119)\n"
      "Generated: 2026-11-19 15:30:05 CET\n"
      "Server: sap01.example.com\n"
      "Verdict: FAILED: SAP could not be reached, the sign-in failed, or there is no read access.\n"
      "\n" +
      kEnContents +
      "\n"
      "Checklist\n"
      "  [FAIL] SAP Service Layer not found\n"
      "\n"
      "What to do next\n"
      "  - Check the spelling, or try the IP address instead. Ask your IT team if the name should "
      "exist.\n"
      "\n"
      "Technical detail (no passwords, no session data, no business data)\n"
      "  dns      failed        41ms  DNS_RESOLUTION_FAILED: This computer does not know that "
      "server name.\n"
      "  tcp      not_tested     0ms  skipped: dns failed\n"
      "  tls      not_tested     0ms  skipped: dns failed\n"
      "  service  not_tested     0ms  skipped: dns failed\n"
      "  api      not_tested     0ms  skipped: dns failed\n"
      "\n" +
      kEnFooter;
  EXPECT_EQ(render(kEnglish, testing::DnsFailed()), want);
}

TEST(TextReportTest, DnsFailureSpanish) {
  const std::string want =
      "Informe de TELQAR Ruvidor (0.1.0-20261119)\n"
      "Generado: 2026-11-19 15:30:05 CET\n"
      "Servidor: sap01.example.com\n"
      "Veredicto: NO SE PUDO: No se pudo llegar a SAP, el inicio de sesión falló o no hay acceso "
      "de lectura.\n"
      "\n" +
      kEsContents +
      "\n"
      "Lista de comprobación\n"
      "  [FAIL] SAP Service Layer no encontrado\n"
      "\n"
      "Qué hacer ahora\n"
      "  - Revisa cómo está escrito o prueba con la dirección IP. Pregunta a tu equipo de TI si "
      "ese nombre "
      "debería existir.\n"
      "\n"
      "Detalle técnico (sin contraseñas, sin datos de sesión, sin datos del negocio)\n"
      "  dns      failed        41ms  DNS_RESOLUTION_FAILED: Esta computadora no conoce ese nombre "
      "de servidor.\n"
      "  tcp      not_tested     0ms  skipped: dns failed\n"
      "  tls      not_tested     0ms  skipped: dns failed\n"
      "  service  not_tested     0ms  skipped: dns failed\n"
      "  api      not_tested     0ms  skipped: dns failed\n"
      "\n" +
      kEsFooter;
  EXPECT_EQ(render(kSpanish, testing::DnsFailed()), want);
}

TEST(TextReportTest, SelfSignedServiceLayerEnglish) {
  const std::string want =
      "TELQAR Ruvidor report (0.1.0-20261119)\n"
      "Generated: 2026-11-19 15:30:05 CET\n"
      "Server: sap01.example.com\n"
      "Verdict: NEEDS ATTENTION: SAP was found, but some checks were not completed or need "
      "review.\n"
      "\n" +
      kEnContents +
      "\n"
      "Checklist\n"
      "  [OK] SAP Service Layer found\n"
      "  [REVIEW] Certificate not confirmed\n"
      "  [SKIP] Sign-in not tested\n"
      "  [SKIP] Read access not tested\n"
      "\n"
      "  Address to use: https://sap01.example.com:50000/b1s/v1/\n"
      "\n"
      "What to do next\n"
      "  - Ask the SAP administrator for the certificate fingerprint and run the test again.\n"
      "\n"
      "Technical detail (no passwords, no session data, no business data)\n"
      "  dns      passed        12ms  sap01.example.com -> 10.0.0.5 (using 10.0.0.5)\n"
      "  tcp      passed         7ms  open: 50000; closed: 50001 (refused), 443 (timeout), 8443 "
      "(unreachable)\n"
      "  tls      not_verified    83ms  https on 50000 (TLS 1.3, self-signed, not trusted by this "
      "computer)\n"
      "  service  passed       120ms  Service Layer at [url] (v1)\n"
      "  api      not_tested     0ms  no company/user/password supplied\n"
      // Added after the technical lines: the certificate and the warnings.
      "\n"
      "Certificate (port 50000)\n"
      "  Subject: CN=sap01\n"
      "  Issuer: CN=sap01\n"
      "  Valid from: 2026-01-01 00:00:00 UTC\n"
      "  Valid until: 2027-01-01 00:00:00 UTC\n"
      "  Names: none\n"
      "  SHA-256 fingerprint: AB:CD\n"
      "  TLS version: TLS 1.3\n"
      "  - This computer does not trust this certificate.\n"
      "\n"
      "Warnings\n"
      "  - Port 50000: no answer to /b1s/v2/ (no answer in time).\n"
      "  - certificate of [url] is self-signed (see [url])\n"
      "\n" +
      kEnFooter;
  EXPECT_EQ(render(kEnglish, testing::Found("https", "not trusted")), want);
}

TEST(TextReportTest, SelfSignedServiceLayerSpanish) {
  const std::string want =
      "Informe de TELQAR Ruvidor (0.1.0-20261119)\n"
      "Generado: 2026-11-19 15:30:05 CET\n"
      "Servidor: sap01.example.com\n"
      "Veredicto: REQUIERE ATENCIÓN: Se encontró SAP, pero algunas comprobaciones no se "
      "completaron o necesitan "
      "revisión.\n"
      "\n" +
      kEsContents +
      "\n"
      "Lista de comprobación\n"
      "  [OK] SAP Service Layer encontrado\n"
      "  [REVIEW] Certificado no confirmado\n"
      "  [SKIP] Inicio de sesión no probado\n"
      "  [SKIP] Acceso de lectura no probado\n"
      "\n"
      "  Dirección a usar: https://sap01.example.com:50000/b1s/v1/\n"
      "\n"
      "Qué hacer ahora\n"
      "  - Pide al administrador de SAP la huella digital del certificado y vuelve a hacer la "
      "prueba.\n"
      "\n"
      "Detalle técnico (sin contraseñas, sin datos de sesión, sin datos del negocio)\n"
      "  dns      passed        12ms  sap01.example.com -> 10.0.0.5 (using 10.0.0.5)\n"
      "  tcp      passed         7ms  open: 50000; closed: 50001 (refused), 443 (timeout), 8443 "
      "(unreachable)\n"
      "  tls      not_verified    83ms  https on 50000 (TLS 1.3, self-signed, not trusted by this "
      "computer)\n"
      "  service  passed       120ms  Service Layer at [url] (v1)\n"
      "  api      not_tested     0ms  no company/user/password supplied\n"
      // Added after the technical lines: the certificate and the warnings.
      "\n"
      "Certificado (puerto 50000)\n"
      "  Titular: CN=sap01\n"
      "  Emisor: CN=sap01\n"
      "  Válido desde: 2026-01-01 00:00:00 UTC\n"
      "  Válido hasta: 2027-01-01 00:00:00 UTC\n"
      "  Nombres: ninguno\n"
      "  Huella digital SHA-256: AB:CD\n"
      "  Versión de TLS: TLS 1.3\n"
      "  - Esta computadora no confía en este certificado.\n"
      "\n"
      "Advertencias\n"
      "  - Puerto 50000: sin respuesta a /b1s/v2/ (sin respuesta a tiempo).\n"
      "  - certificate of [url] is self-signed (see [url])\n"
      "\n" +
      kEsFooter;
  EXPECT_EQ(render(kSpanish, testing::Found("https", "not trusted")), want);
}

TEST(TextReportTest, SignedInWithSevenProbesEnglish) {
  const std::string want =
      "TELQAR Ruvidor report (0.1.0-20261119)\n"
      "Generated: 2026-11-19 15:30:05 CET\n"
      "Server: sap01.example.com\n"
      "Verdict: NEEDS ATTENTION: SAP was found, but some checks were not completed or need "
      "review.\n"
      "\n" +
      kEnContents +
      "\n"
      "Checklist\n"
      "  [OK] SAP Service Layer found\n"
      "  [OK] Certificate confirmed by you (fingerprint)\n"
      "  [OK] Signed in once\n"
      "  [OK] Signed out\n"
      "  [REVIEW] Read access: 5 of 7 checks passed\n"
      "\n"
      "  Address to use: https://sap01.example.com:50000/b1s/v1/\n"
      "\n"
      "What to do next\n"
      "  - Some read checks did not pass (no permission or not available). Show the report to the "
      "SAP "
      "administrator.\n"
      "\n"
      "Technical detail (no passwords, no session data, no business data)\n"
      "  dns      passed        12ms  sap01.example.com -> 10.0.0.5 (using 10.0.0.5)\n"
      "  tcp      passed         7ms  open: 50000; closed: 50001 (refused), 443 (timeout), 8443 "
      "(unreachable)\n"
      "  tls      not_verified    83ms  https on 50000 (TLS 1.3, self-signed, not trusted by this "
      "computer)\n"
      "  service  passed       120ms  Service Layer at [url] (v1)\n"
      "  api      passed       640ms  signed in, 5 of 7 read checks ok\n"
      "  api/CompanyService     HTTP 200 ok rows=true\n"
      "  api/BusinessPartners   HTTP 200 ok rows=false\n"
      "  api/Items              HTTP 200 ok rows=true\n"
      "  api/Orders             HTTP 200 ok rows=false\n"
      "  api/Invoices           HTTP 200 ok rows=true\n"
      "  api/ChartOfAccounts    HTTP 403 no_permission\n"
      "  api/Users              HTTP 403 no_permission\n"
      // Added after the technical lines: the certificate and the warnings.
      "\n"
      "Certificate (port 50000)\n"
      "  Subject: CN=sap01\n"
      "  Issuer: CN=sap01\n"
      "  Valid from: 2026-01-01 00:00:00 UTC\n"
      "  Valid until: 2027-01-01 00:00:00 UTC\n"
      "  Names: none\n"
      "  SHA-256 fingerprint: AB:CD\n"
      "  TLS version: TLS 1.3\n"
      "  - This computer does not trust this certificate.\n"
      "\n"
      "Warnings\n"
      "  - Port 50000: no answer to /b1s/v2/ (no answer in time).\n"
      "\n" +
      kEnFooter;
  EXPECT_EQ(render(kEnglish, testing::SignedIn(5, 7), /*certConfirmed=*/true), want);
}

TEST(TextReportTest, SignedInWithSevenProbesSpanish) {
  const std::string want =
      "Informe de TELQAR Ruvidor (0.1.0-20261119)\n"
      "Generado: 2026-11-19 15:30:05 CET\n"
      "Servidor: sap01.example.com\n"
      "Veredicto: TODO BIEN: SAP responde y las comprobaciones pasaron.\n"
      "\n" +
      kEsContents +
      "\n"
      "Lista de comprobación\n"
      "  [OK] SAP Service Layer encontrado\n"
      "  [OK] Certificado confirmado por ti (huella digital)\n"
      "  [OK] Sesión iniciada una vez\n"
      "  [OK] Sesión cerrada\n"
      "  [OK] Acceso de lectura: 7 de 7 comprobaciones correctas\n"
      "\n"
      "  Dirección a usar: https://sap01.example.com:50000/b1s/v1/\n"
      "\n"
      "Qué hacer ahora\n"
      "  - Guarda el informe. Revisa lo que contiene antes de compartirlo fuera de tu "
      "organización.\n"
      "\n"
      "Detalle técnico (sin contraseñas, sin datos de sesión, sin datos del negocio)\n"
      "  dns      passed        12ms  sap01.example.com -> 10.0.0.5 (using 10.0.0.5)\n"
      "  tcp      passed         7ms  open: 50000; closed: 50001 (refused), 443 (timeout), 8443 "
      "(unreachable)\n"
      "  tls      not_verified    83ms  https on 50000 (TLS 1.3, self-signed, not trusted by this "
      "computer)\n"
      "  service  passed       120ms  Service Layer at [url] (v1)\n"
      "  api      passed       640ms  signed in, 7 of 7 read checks ok\n"
      "  api/CompanyService     HTTP 200 ok rows=true\n"
      "  api/BusinessPartners   HTTP 200 ok rows=false\n"
      "  api/Items              HTTP 200 ok rows=true\n"
      "  api/Orders             HTTP 200 ok rows=false\n"
      "  api/Invoices           HTTP 200 ok rows=true\n"
      "  api/ChartOfAccounts    HTTP 200 ok rows=false\n"
      "  api/Users              HTTP 200 ok rows=true\n"
      // Added after the technical lines: the certificate and the warnings.
      "\n"
      "Certificado (puerto 50000)\n"
      "  Titular: CN=sap01\n"
      "  Emisor: CN=sap01\n"
      "  Válido desde: 2026-01-01 00:00:00 UTC\n"
      "  Válido hasta: 2027-01-01 00:00:00 UTC\n"
      "  Nombres: ninguno\n"
      "  Huella digital SHA-256: AB:CD\n"
      "  Versión de TLS: TLS 1.3\n"
      "  - Esta computadora no confía en este certificado.\n"
      "\n"
      "Advertencias\n"
      "  - Puerto 50000: sin respuesta a /b1s/v2/ (sin respuesta a tiempo).\n"
      "\n" +
      kEsFooter;
  EXPECT_EQ(render(kSpanish, testing::SignedIn(7, 7), /*certConfirmed=*/true), want);
}

TEST(TextReportTest, WideValuesAreNotCut) {
  DiscoverResult r = testing::SignedIn(1, 1);
  r.Stages[0].DurationMs = 123456;
  r.Stages[1].Name = "a-very-long-stage";
  r.API->Probes[0].Name = "AVeryLongProbeNameIndeed";
  const std::string text = render(kEnglish, r, true);
  EXPECT_NE(text.find("\n  dns      passed     123456ms  sap01"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  a-very-long-stage passed         7ms  open"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  api/AVeryLongProbeNameIndeed HTTP 200 ok rows=true\n"),
            std::string::npos)
      << text;
}

TEST(TextReportTest, EmptyZoneLeavesNoTrailingBlank) {
  Moment at = At();
  at.Zone.clear();
  const DiscoverResult r = testing::DnsFailed();
  const std::string text = TextReport(kEnglish, kVersion, at, Summarize(kEnglish, false, r), r);
  EXPECT_NE(text.find("\nGenerated: 2026-11-19 15:30:05\n"), std::string::npos) << text;
}

TEST(CheckTagTest, Tags) {
  EXPECT_EQ(checkTag("failed"), "FAIL");
  EXPECT_EQ(checkTag("passed"), "OK");
  EXPECT_EQ(checkTag("warning"), "REVIEW");
  EXPECT_EQ(checkTag("not_tested"), "SKIP");
  EXPECT_EQ(checkTag("anything"), "SKIP");
}

TEST(ScrubTest, ReplacesUrlLikeParts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no url here", "no url here"},
      {"open: 50000; closed: 443 (timeout)", "open: 50000; closed: 443 (timeout)"},
      {"Service Layer at https://sap01:50000/b1s/v1/ (v1)", "Service Layer at [url] (v1)"},
      {"Get \"https://h:1/b1s/v2/?a=1&b=2\": EOF", "Get \"[url]\": EOF"},
      {"see 'http://x/y' now", "see '[url]' now"},
      {"(https://a/b) and ftp://c\td", "([url]) and [url]\td"},
      {"svn+ssh://host/repo.", "[url]"},
      {"x-y.z+1://rest", "[url]"},
      {"1http://a", "1[url]"},  // the scheme starts with a letter
      {"ü http://a", "ü [url]"},
      {"http:// nothing after", "http:// nothing after"},
      {"http://", "http://"},
      {"://x", "://x"},
      {"a://b c://d", "[url] [url]"},
      {"http:/x", "http:/x"},
      {"mailto:x@y", "mailto:x@y"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(scrub(in), want);
  }
}

TEST(ScrubTest, LongTextWithoutUrlIsLinear) {
  // A long run of letters with no "://" must not be rescanned from every letter.
  const std::string text(1 << 20, 'a');
  EXPECT_EQ(scrub(text), text);
}

TEST(SanitizeTest, ReportCopyAndUntouchedOriginal) {
  DiscoverResult r = testing::ServiceFailedPossible();
  r.Stages[2].Details = {{"certificates", "50000: CN=sap01"},
                         {"httpPorts", nlohmann::ordered_json::array()},
                         {"httpsPorts", {"50000"}},
                         {"noAnswerPorts", nlohmann::ordered_json::array()},
                         {"tlsHandshakeFailed", {"8443: wrong version number"}}};
  r.Stages[3].Details = {{"tried", "https://sap01.example.com:50000/b1s/v1/"}};
  r.Ports[0].TLSError = "";
  r.Ports[3].TCPOpen = true;
  r.Ports[3].TCPError = "";
  r.Ports[3].TLSError = "OpenSSL: wrong version number";
  r.Ports[0].Endpoints.push_back(
      {"/b1s/v2/", 0, "", false, false, "Get \"https://x/b1s/v2/\": EOF"});
  r.Warnings = {"cert of https://sap01.example.com:50000/ is self-signed", "plain warning"};
  const DiscoverResult original = r;

  const Summary s = Summarize(kEnglish, false, r);
  const DiscoverResult c = sanitize(kEnglish, r, s);

  EXPECT_EQ(r, original);  // the caller's result is unchanged

  // Failed stage: the explanation, no details, the code kept.
  EXPECT_EQ(c.Stages[3].Message, "The server answers, but SAP Service Layer was not recognized.");
  EXPECT_TRUE(c.Stages[3].Details.empty());
  EXPECT_EQ(c.Stages[3].ErrorCode, "SERVICE_UNAVAILABLE");
  // Other stages: URLs scrubbed, tlsHandshakeFailed dropped, the rest kept.
  EXPECT_EQ(c.Stages[2].Message, "https on 50000");
  EXPECT_EQ(c.Stages[2].Details.count("tlsHandshakeFailed"), 0u);
  for (const char* key : {"certificates", "httpPorts", "httpsPorts", "noAnswerPorts"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(c.Stages[2].Details.at(key), r.Stages[2].Details.at(key));
  }
  EXPECT_EQ(c.Stages[4].Message, "skipped: service failed");
  EXPECT_EQ(c.Stages[0], r.Stages[0]);

  // Ports and endpoints: neutral words, everything else kept.
  EXPECT_EQ(c.Ports[1].TCPError, "unreachable");
  EXPECT_EQ(c.Ports[2].TCPError, "unreachable");
  EXPECT_EQ(c.Ports[0].TCPError, "");
  EXPECT_EQ(c.Ports[3].TLSError, "handshake failed");
  EXPECT_EQ(c.Ports[0].TLSError, "");
  EXPECT_EQ(c.Ports[0].Endpoints[0], r.Ports[0].Endpoints[0]);  // no error: untouched
  EXPECT_EQ(c.Ports[0].Endpoints[1].Error, "request failed");
  EXPECT_EQ(c.Ports[0].Endpoints[1].Path, "/b1s/v2/");
  EXPECT_EQ(c.Ports[0].Scheme, "https");

  EXPECT_EQ(c.Warnings,
            (std::vector<std::string>{"cert of [url] is self-signed", "plain warning"}));
  EXPECT_EQ(c.Verdict,
            "FAILED: SAP could not be reached, the sign-in failed, or there is no read access.");

  // Everything else stays as it was.
  EXPECT_EQ(c.Possible, r.Possible);
  EXPECT_EQ(c.Host, r.Host);
  EXPECT_EQ(c.StartedAt, r.StartedAt);
  EXPECT_EQ(c.StoppedAt, r.StoppedAt);
  EXPECT_EQ(c.DurationMs, r.DurationMs);
}

TEST(SanitizeTest, UnverifiedApiIsExplainedAndRecommendationKept) {
  DiscoverResult r = testing::Found("https", "not trusted");
  r.APIRequested = true;
  r.Stages.back() =
      Check{"api", "not_verified", 0, "", "refusing to send credentials to https://x/", {{"k", 1}}};
  const DiscoverResult c = sanitize(kSpanish, r, Summarize(kSpanish, false, r));
  EXPECT_EQ(c.Stages.back().Message,
            "La prueba de inicio de sesión no se hizo porque el certificado no se confirmó.");
  EXPECT_TRUE(c.Stages.back().Details.empty());
  EXPECT_EQ(c.Recommended, r.Recommended);  // its URLs stay
  EXPECT_EQ(
      c.Verdict,
      "NO SE PUDO: No se pudo llegar a SAP, el inicio de sesión falló o no hay acceso de lectura.");
}

TEST(LocalMomentTest, FollowsTheZone) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX TZ rules; the Windows C runtime reads TZ without them and shortens names";
#endif
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  platform::SetEnv("TZ", "UTC0");
  ::tzset();
  const auto t =
      sys_days{year{2026} / 11 / 19} + hours{14} + minutes{30} + seconds{5} + milliseconds{900};
  Moment m = LocalMoment(t);
  EXPECT_EQ(m.UTC, sys_days{year{2026} / 11 / 19} + hours{14} + minutes{30} + seconds{5});
  EXPECT_EQ((std::tuple{m.Year, m.Month, m.Day, m.Hour, m.Minute, m.Second}),
            (std::tuple{2026, 11, 19, 14, 30, 5}));
  EXPECT_EQ(m.Zone, "UTC");

  platform::SetEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  m = LocalMoment(t);
  EXPECT_EQ(m.Hour, 15);
  EXPECT_EQ(m.Zone, "CET");

  if (old) {
    platform::SetEnv("TZ", saved.c_str());
  } else {
    platform::UnsetEnv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace tqr::report
