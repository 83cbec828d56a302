#include "internal/report/report_files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "internal/platform/env_time.h"
#include "internal/platform/files.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/report_schema.h"

namespace tqr::report {
namespace {

using testing::At;
using testing::kVersion;

namespace fs = std::filesystem;
using namespace std::chrono;
using i18n::kEnglish;
using i18n::kSpanish;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `name` in `dir` as the report code spells it: "/" on POSIX, "\\" on Windows.
std::string join(const std::string& dir, std::string_view name) {
  return (fs::path(dir) / fs::path(name)).lexically_normal().string();
}

#ifdef _WIN32
// MinGW's std::filesystem makes no links (ENOSYS), so the cases with links
// and the folder swapped for one run on POSIX only.
constexpr bool kLinks = false;
// The owner-only modes' Windows form: the file or folder's own access list,
// nothing inherited, with entries for the current user alone.
constexpr std::string_view kFolderAccess = "user only", kFileAccess = "user only";

std::string access(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring wide = fs::path(path).wstring();
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    ADD_FAILURE() << path;
    return "unknown";
  }
  std::string what;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  HANDLE token = nullptr;
  std::vector<unsigned char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
      !GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size)) {
    what = "no token";
  }
  if (token != nullptr) CloseHandle(token);
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  if (dacl == nullptr) what = "everyone (no access list)";
  for (DWORD i = 0; what.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, me)) what = "others too";
  }
  if (what.empty()) what = (control & SE_DACL_PROTECTED) != 0 ? "user only" : "inherited";
  LocalFree(sd);
  return what;
}

// Whether this system keeps the access list a folder is made with (Wine
// without stored security descriptors shows one made up from the Unix
// mode instead). Made with plain Win32 calls, not the code under test.
bool accessListsKept(const std::string& root) {
  HANDLE token = nullptr;
  std::vector<unsigned char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
  DWORD size = 0;
  LPWSTR me = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const bool ok =
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &me);
  CloseHandle(token);
  if (!ok) return false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(
      (std::wstring(L"D:P(A;;FA;;;") + me + L")").c_str(), SDDL_REVISION_1, &sd, nullptr);
  LocalFree(me);
  if (!made) return false;
  const std::string probe = join(root, "acl-probe");
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool created = CreateDirectoryW(fs::path(probe).wstring().c_str(), &sa) ||
                       GetLastError() == ERROR_ALREADY_EXISTS;
  LocalFree(sd);
  return created && access(probe) == "user only";
}
#else
constexpr bool kLinks = true;
bool accessListsKept(const std::string&) {
  return true;
}
constexpr std::string_view kFolderAccess = "0700", kFileAccess = "0600";

unsigned mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The permission bits in octal.
std::string access(const std::string& path) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode(path));
  return text;
}
#endif

// A fresh folder per test, removed afterwards.
class ReportFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 16 && root_.empty(); ++attempt) {
      const auto dir = fs::temp_directory_path() / ("tqr-report-test-" + std::to_string(random()));
      if (fs::create_directory(dir)) root_ = dir.lexically_normal().string();
    }
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string path(std::string_view name) const { return join(root_, name); }

  std::expected<SavedPaths, Error> save(const std::string& dir, const Moment& at = At(),
                                        std::string_view secret = {}) {
    const auto r = testing::SignedIn(5, 7);
    return SaveReport(dir, kEnglish, kVersion, at, Summarize(kEnglish, true, r), r, secret);
  }

  // The report folder `dir` of `home`, as both ReportDir and a save judge
  // it: taken when `error` is empty, otherwise refused by both with
  // "<dir><error>" and left empty.
  void expectFolderVerdict(const std::string& home, const std::string& dir,
                           const std::string& error) {
    const DirResult got = ReportDir([&] { return home; });
    auto saved = save(dir);
    if (error.empty()) {
      EXPECT_FALSE(got.Err) << got.Err->Message;
      EXPECT_TRUE(saved) << saved.error().Message;
      return;
    }
    ASSERT_TRUE(got.Err);
    EXPECT_EQ(got.Err->Message, dir + error);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message, dir + error);
    EXPECT_TRUE(fs::is_empty(dir));
  }

  std::string root_;
};

TEST_F(ReportFilesTest, SavesBothFilesOwnerOnly) {
  const std::string dir = path("home/TELQAR-Reports");  // missing, with a missing parent
  auto saved = save(dir);
  ASSERT_TRUE(saved) << saved.error().Message;
  EXPECT_EQ(saved->JSON, join(dir, "tqr-connect-report-20261119-153005.json"));
  EXPECT_EQ(saved->Text, join(dir, "tqr-connect-report-20261119-153005.txt"));
  if (accessListsKept(root_)) {
    EXPECT_EQ(access(dir), kFolderAccess);
  }
#ifndef _WIN32
  EXPECT_EQ(mode(path("home")), 0700u);  // Windows makes the parents as the system does
#endif
  if (accessListsKept(root_)) {
    EXPECT_EQ(access(saved->JSON), kFileAccess);
    EXPECT_EQ(access(saved->Text), kFileAccess);
  }

  const auto r = testing::SignedIn(5, 7);
  EXPECT_EQ(slurp(saved->Text),
            TextReport(kEnglish, kVersion, At(), Summarize(kEnglish, true, r), r));
}

TEST_F(ReportFilesTest, JsonRecord) {
  auto saved = save(root_);
  ASSERT_TRUE(saved) << saved.error().Message;
  const std::string text = slurp(saved->JSON);

  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');  // exactly one line feed at the end
  EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 1,\n  \"tool\": \"tqr-connect\",\n  \"version\": "
                       "\"0.1.0-20261119\",\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(test::SchemaViolations(text), "");
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);
  // The probe paths carry "&" between their query options.
  EXPECT_NE(text.find("\"path\": \"/CompanyService?$top=1\\u0026$select=x\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    \"tool\": \"tqr-sap-test\","),
            std::string::npos);  // two spaces a level

  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "schemaVersion", "tool", "version", "language", "generatedAt", "verdict",
                      "exitCode", "certificateConfirmedByUser", "contents", "legal", "discovery"}));
  EXPECT_EQ(j["language"], "en");
  EXPECT_EQ(j["generatedAt"], "2026-11-19T14:30:05Z");  // the instant in UTC, not the wall clock
  EXPECT_EQ(j["verdict"], "verdict.attention");
  EXPECT_EQ(j["exitCode"], 3);
  EXPECT_EQ(j["certificateConfirmedByUser"], true);
  EXPECT_EQ(j["contents"], i18n::T(kEnglish, "report.contents"));
  EXPECT_EQ(j["legal"], i18n::T(kEnglish, "legal.notice"));
  EXPECT_EQ(j["discovery"]["verdict"],
            "NEEDS ATTENTION: SAP was found, but some checks were not completed or need review.");
  // The discovery member is the sanitised copy.
  EXPECT_EQ(j["discovery"]["stages"][3]["message"], "Service Layer at [url] (v1)");
  EXPECT_EQ(j["discovery"]["ports"][1]["tcpError"], "refused");
  EXPECT_FALSE(j["discovery"]["stages"][2]["details"].contains("tlsHandshakeFailed"));
}

// A result with every optional member of every record set, so that a member
// the schema does not list shows up wherever it is added.
sapb1::DiscoverResult everyMember() {
  sapb1::DiscoverResult r = testing::SignedIn(5, 7, false);
  r.Possible = {"https://sap01.example.com:50001/b1s/v1/"};
  r.StoppedAt = "api";
  r.Warnings = {{sapb1::WarningKind::kOther, "a warning"}};
  r.Recommended->Alternatives = {"https://sap01.example.com:50001/b1s/v2/"};
  sapb1::CertInfo& cert = *r.Ports[0].Cert;
  cert.SANs = {"sap01.example.com", "10.0.0.5"};
  cert.Problems = {"self_signed"};
  cert.DaysLeft = 12;
  sapb1::PortResult& p = r.Ports[1];
  p.TCPError = "refused";
  p.TLSError = "handshake";
  p.Scheme = "http";
  p.Endpoints = {{"/b1s/v1/", 401, "gateway", false, true, "failed"}};
  r.Stages[0].ErrorCode = "DNS_RESOLUTION_FAILED";
  r.Interrupted = true;
  r.API->LoginSAPCode = "-304";
  r.API->LoginSAPMessage = "Fail to login";
  return r;
}

TEST(ReportSchemaTest, EveryReportMatchesTheSchema) {
  struct Case {
    std::string name;
    sapb1::DiscoverResult result;
  };
  const std::vector<Case> cases = {
      {"host only", testing::HostOnly("sap01")},
      {"not found", testing::NotFound()},
      {"dns failed", testing::DnsFailed()},
      {"tcp failed", testing::TcpFailed()},
      {"possible", testing::ServiceFailedPossible()},
      {"http", testing::Found("http")},
      {"system-trusted", testing::Found(sapb1::TrustKind::kSystem, "AB:CD")},
      {"signed in", testing::SignedIn(7, 7)},
      {"no probes", testing::SignedIn(0, 0)},
      {"every member", everyMember()},
  };
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const Case& c : cases) {
    for (const i18n::Lang& lang : {kEnglish, kSpanish}) {
      // The last case is also confirmed by a SHA-1 thumbprint, the member
      // only that sets.
      const Summary sum = &c == &cases.back()
                              ? Summarize(lang, Confirmation::kSHA1Thumbprint, c.result)
                              : Summarize(lang, false, c.result);
      all.push_back(reportDocument(lang, kVersion, At(), sum, sanitize(lang, c.result, sum),
                                   /*secret=*/"sap01"));
    }
  }
  // One validator run for all: an array is a list of documents to it.
  const std::string violations = test::SchemaViolations(all.dump());
  EXPECT_EQ(violations, "");
  // every member's document has them all
  EXPECT_TRUE(all[all.size() - 1].contains("certificateConfirmedWith"));
  const auto& every = all[all.size() - 1]["discovery"];
  EXPECT_TRUE(every.contains("interrupted"));
  EXPECT_TRUE(every["api"].contains("loginSapCode"));
  EXPECT_TRUE(every["ports"][0]["cert"].contains("daysLeft"));
  EXPECT_TRUE(every["ports"][1]["endpoints"][0].contains("possible"));
}

// The schema is closed: a member the document gains without the schema
// fails, at the top and deep inside; so does one it loses.
TEST(ReportSchemaTest, AChangedDocumentFailsWithoutItsSchema) {
#ifdef _WIN32
  GTEST_SKIP() << "no validator under the emulator; the POSIX build runs this";
#endif
  const auto r = everyMember();
  const Summary sum = Summarize(kEnglish, false, r);
  const auto doc = reportDocument(kEnglish, kVersion, At(), sum, sanitize(kEnglish, r, sum));
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> change;
    std::string violation;
  };
  const std::vector<Case> cases = {
      {"new top member", [](auto& j) { j["scanTime"] = 3; }, "'scanTime' was unexpected"},
      {"new certificate member",
       [](auto& j) { j["discovery"]["ports"][0]["cert"]["keySize"] = 2048; },
       "'keySize' was unexpected"},
      {"new probe member", [](auto& j) { j["discovery"]["api"]["probes"][0]["rows"] = 1; },
       "'rows' was unexpected"},
      {"lost member", [](auto& j) { j["discovery"].erase("apiRequested"); },
       "'apiRequested' is a required property"},
      {"other schema version", [](auto& j) { j["schemaVersion"] = 2; }, "1 was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = doc;
    c.change(changed);
    EXPECT_NE(test::SchemaViolations(changed.dump()).find(c.violation), std::string::npos)
        << test::SchemaViolations(changed.dump());
  }
}

TEST_F(ReportFilesTest, SpanishReportNamesItsLanguage) {
  const auto r = testing::DnsFailed();
  auto saved = SaveReport(root_, kSpanish, kVersion, At(), Summarize(kSpanish, false, r), r);
  ASSERT_TRUE(saved) << saved.error().Message;
  const auto j = nlohmann::ordered_json::parse(slurp(saved->JSON));
  EXPECT_EQ(j["language"], "es");
  EXPECT_EQ(j["verdict"], "verdict.failed");
  EXPECT_EQ(j["exitCode"], 1);
  EXPECT_EQ(j["discovery"]["stages"][0]["message"],
            "Esta computadora no conoce ese nombre de servidor.");
  EXPECT_EQ(j["discovery"]["ports"], nlohmann::ordered_json::array());
}

TEST_F(ReportFilesTest, SameSecondGetsTheNextSuffix) {
  auto first = save(root_);
  ASSERT_TRUE(first);
  const std::string firstJSON = slurp(first->JSON);
  const std::string firstText = slurp(first->Text);

  auto second = save(root_, At(), "sap01");  // different contents, same second
  ASSERT_TRUE(second) << second.error().Message;
  EXPECT_EQ(second->JSON, path("tqr-connect-report-20261119-153005-2.json"));
  EXPECT_EQ(second->Text, path("tqr-connect-report-20261119-153005-2.txt"));
  EXPECT_EQ(slurp(first->JSON), firstJSON);
  EXPECT_EQ(slurp(first->Text), firstText);

  auto third = save(root_);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->JSON, path("tqr-connect-report-20261119-153005-3.json"));
}

TEST_F(ReportFilesTest, TakenTextNameSkipsThePairAndRemovesItsJson) {
  std::ofstream(path("tqr-connect-report-20261119-153005.txt")) << "someone else's";
  auto saved = save(root_);
  ASSERT_TRUE(saved) << saved.error().Message;
  EXPECT_EQ(saved->JSON, path("tqr-connect-report-20261119-153005-2.json"));
  EXPECT_FALSE(fs::exists(path("tqr-connect-report-20261119-153005.json")));
  EXPECT_EQ(slurp(path("tqr-connect-report-20261119-153005.txt")), "someone else's");
}

TEST_F(ReportFilesTest, TwentyTakenPairsFail) {
  for (int n = 1; n <= 20; ++n) {
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    // Alternate which of the two names is taken.
    std::ofstream(path("tqr-connect-report-20261119-153005" + suffix + (n % 2 ? ".json" : ".txt")))
        << "x";
  }
  const auto before = std::distance(fs::directory_iterator(root_), fs::directory_iterator{});
  auto saved = save(root_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message, "could not find a free report file name");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator{}),
            before);  // nothing left behind

  auto later = save(root_, At(6));  // another second is free
  EXPECT_TRUE(later);
}

TEST_F(ReportFilesTest, FolderThatIsNotAPlainFolder) {
  std::ofstream(path("file")) << "x";
  fs::create_directory(path("real"));
  if (kLinks) {
    fs::create_symlink(path("real"), path("link-to-dir"));
    fs::create_symlink(path("nowhere"), path("dangling"));
  }
  for (const char* name : {"file", "link-to-dir", "dangling"}) {
    SCOPED_TRACE(name);
    if (!kLinks && name != std::string_view("file")) continue;
    auto saved = save(path(name));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message, path(name) + " is not a plain folder");
  }
  EXPECT_TRUE(fs::is_empty(path("real")));
}

TEST_F(ReportFilesTest, ReportDirUsesTheHomeFolder) {
  auto dir = ReportDir([&] { return root_; });
  EXPECT_FALSE(dir.Err);
  EXPECT_EQ(dir.Path, path("TELQAR-Reports"));
  if (accessListsKept(root_)) {
    EXPECT_EQ(access(dir.Path), kFolderAccess);
  }

  auto none = ReportDir([] { return std::string(); });
  ASSERT_TRUE(none.Err);
  EXPECT_EQ(none.Err->Message, "no home folder");
  EXPECT_EQ(none.Path, "");

  fs::create_directory(path("h2"));
  std::ofstream(path("h2/TELQAR-Reports")) << "x";
  auto blocked = ReportDir([&] { return path("h2"); });
  ASSERT_TRUE(blocked.Err);
  EXPECT_EQ(blocked.Path, path("h2/TELQAR-Reports"));  // named even on failure
  EXPECT_EQ(blocked.Err->Message, path("h2/TELQAR-Reports") + " is not a plain folder");

  if (!kLinks) return;
  fs::create_directory(path("h3"));
  fs::create_directory(path("elsewhere"));
  fs::create_symlink(path("elsewhere"), path("h3/TELQAR-Reports"));
  auto linked = ReportDir([&] { return path("h3"); });
  ASSERT_TRUE(linked.Err);
  EXPECT_EQ(linked.Err->Message, path("h3/TELQAR-Reports") + " is not a plain folder");
}

TEST_F(ReportFilesTest, DefaultHomeFolderComesFromHome) {
#ifdef _WIN32
  const char* const kHome = "USERPROFILE";  // the profile folder
#else
  const char* const kHome = "HOME";
#endif
  const char* old = std::getenv(kHome);
  const std::string saved = old ? old : "";
  platform::SetEnv(kHome, root_.c_str());
  auto dir = ReportDir();
  if (old) {
    platform::SetEnv(kHome, saved.c_str());
  } else {
    platform::UnsetEnv(kHome);
  }
  EXPECT_FALSE(dir.Err);
  EXPECT_EQ(dir.Path, path("TELQAR-Reports"));
}

TEST_F(ReportFilesTest, UnwritableFolderGivesThePlatformError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders have no write bit (only an access list could deny it)";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directory(path("ro"));
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = save(path("ro"));
  fs::permissions(path("ro"), fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Code, std::errc::permission_denied);
#endif
}

// Like a careful SSH client: a report folder that someone else owns or may
// write to is not used, whether it is the default folder or a given one.
TEST_F(ReportFilesTest, FolderOthersMayWriteOrOwnIsRefused) {
#ifdef _WIN32
  GTEST_SKIP()
      << "POSIX permission bits and owners; Windows access lists: see ForeignAccessIsRefused";
#else
  struct Case {
    const char* name;
    fs::perms perms;
    bool other_owner;
    std::string error;  // after the path
  } cases[] = {
      {"group-writable", fs::perms::owner_all | fs::perms::group_all, false,
       " is not a safe report folder: other users may write to it"},
      {"world-writable with sticky bit",
       fs::perms::owner_all | fs::perms::others_all | fs::perms::sticky_bit, false,
       " is not a safe report folder: other users may write to it"},
      {"another user's", fs::perms::owner_all, true,
       " is not a safe report folder: it belongs to another user"},
      {"owner only", fs::perms::owner_all, false, ""},
      {"readable by all",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = path(c.name);
    const std::string dir = home + "/" + std::string(kReportFolder);
    fs::create_directories(dir);
    fs::permissions(dir, c.perms);
    if (c.other_owner) {
      if (::geteuid() != 0) continue;  // only root can give a folder away
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    expectFolderVerdict(home, dir, c.error);
  }
#endif
}

#ifdef _WIN32
// The Windows form of the case above: the folder's access list decides. A
// folder that other accounts may change is refused; one they may only read,
// or one that SYSTEM and the Administrators may change, is used.
TEST_F(ReportFilesTest, ForeignAccessIsRefused) {
  if (!accessListsKept(root_)) GTEST_SKIP() << "this system does not keep access lists (Wine)";
  struct Case {
    const char* name;
    std::wstring others;  // entries after the user's own
    std::string error;    // after the path
  } cases[] = {
      {"everyone may change", L"(A;OICI;FA;;;WD)",
       " is not a safe report folder: other users may write to it"},
      {"users may add files", L"(A;;0x2;;;BU)",
       " is not a safe report folder: other users may write to it"},
      {"owner only", L"", ""},
      {"readable by everyone", L"(A;OICI;FR;;;WD)", ""},
      {"system and administrators", L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ""},
  };
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
  DWORD size = 0;
  ASSERT_TRUE(
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  CloseHandle(token);
  LPWSTR me = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &me));
  const std::wstring mine = std::wstring(L"(A;OICI;FA;;;") + me + L")";
  LocalFree(me);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = path(c.name);
    const std::string dir = join(home, kReportFolder);
    fs::create_directories(dir);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        (L"D:P" + mine + c.others).c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    const std::wstring wide = fs::path(dir).wstring();
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    expectFolderVerdict(home, dir, c.error);
  }
}
#endif

// The folder's path is swapped for a link to another folder and back, over
// and over, while reports are saved: every file lands in the real folder
// (or the save is refused), never in the link's target.
TEST_F(ReportFilesTest, FolderSwappedForALinkNeverRedirectsTheFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "MinGW's std::filesystem makes no links; the held folder handle blocks renames";
#else
  const std::string dir = path("reports"), aside = path("reports-aside"),
                    target = path("elsewhere");
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  fs::create_directory(target);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      // Not every step succeeds while a save holds the name; that is fine.
      if (::rename(dir.c_str(), aside.c_str()) != 0) continue;
      [[maybe_unused]] int linked = ::symlink(target.c_str(), dir.c_str());
      std::this_thread::yield();
      ::unlink(dir.c_str());
      [[maybe_unused]] int back = ::rename(aside.c_str(), dir.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // let some saves through
    }
  });
  // Until 1000 saves went through (or 3000 were tried): each one had the
  // chance to be caught between its checks and its writes.
  int saved = 0;
  for (int i = 0; i < 3000 && saved < 1000; ++i) {
    Moment at = At(i % 60);
    at.Minute = i / 60 % 60;
    at.Hour = i / 3600;
    if (save(dir, at)) ++saved;
  }
  stop = true;
  swapper.join();
  RecordProperty("saved", saved);
  EXPECT_TRUE(fs::is_empty(target)) << "a report landed in the link's target";
#endif
}

// A disk that fills up half-way (a file-size limit in a child process):
// the save fails and leaves no file behind, neither half nor whole.
TEST_F(ReportFilesTest, ASaveThatFailsHalfWayLeavesNoFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and a file-size limit (setrlimit)";
#else
  const auto r = testing::SignedIn(5, 7);
  const Summary sum = Summarize(kEnglish, true, r);
  const size_t jsonSize =
      reportJSON(kEnglish, kVersion, At(), sum, sanitize(kEnglish, r, sum)).size() + 1;
  const size_t textSize = TextReport(kEnglish, kVersion, At(), sum, r).size();
  struct Case {
    const char* name;
    size_t limit;
    bool save;     // SaveReport, else a large file written through the folder
    bool applies;  // a limit between the two sizes cuts only the second
  } cases[] = {
      {"the first file cut", std::min(jsonSize, textSize) / 2, true, true},
      {"the second file cut", (jsonSize + textSize) / 2, true, jsonSize < textSize},
      {"one file cut", 1000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.applies) continue;
    const std::string dir = path(c.name);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      const rlimit lim{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
      const auto folder = platform::Folder::Open(dir);
      if (!folder) ::_exit(4);
      const bool ok = c.save ? save(dir).has_value()
                             : folder->WriteNewFile("big", std::string(64 * 1024, 'x')).has_value();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save should have failed";
    for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();
  }
#endif
}

TEST_F(ReportFilesTest, SecretIsBlankedOutOfBothFiles) {
  auto r = testing::SignedIn(5, 7);
  r.Warnings = {{sapb1::WarningKind::kOther, "server said: Pa\"ss<1> twice Pa\"ss<1>"}};
  const std::string secret = "Pa\"ss<1>";
  auto saved = SaveReport(root_, kEnglish, kVersion, At(), Summarize(kEnglish, true, r), r, secret);
  ASSERT_TRUE(saved) << saved.error().Message;
  const std::string json = slurp(saved->JSON);
  const auto j = nlohmann::ordered_json::parse(json);  // still valid JSON
  EXPECT_EQ(j["discovery"]["warnings"][0], "server said: [REDACTED] twice [REDACTED]");
  EXPECT_EQ(json.find("Pa\\\"ss"), std::string::npos);
  EXPECT_EQ(slurp(saved->Text).find(secret), std::string::npos);
}

}  // namespace
}  // namespace tqr::report
