// state: everything the wizard knows, in one record. The model changes it
// only on the loop's thread; the launcher and the tests read it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connectors/connector.h"
#include "internal/connectors/sapb1/records.h"
#include "internal/hubclient/hubclient.h"
#include "internal/i18n/i18n.h"
#include "internal/net/dial.h"
#include "internal/report/summary.h"
#include "internal/tui/jobs.h"
#include "internal/tui/runtime/spinner.h"
#include "internal/tui/runtime/textinput.h"
#include "internal/tui/screen_list.h"
#include "internal/tui/theme.h"

namespace tqr::tui {

#define TQR_TUI_SCREEN_ENUM(Name) k##Name,
enum class Screen { TQR_TUI_SCREENS(TQR_TUI_SCREEN_ENUM) kCount };
#undef TQR_TUI_SCREEN_ENUM
inline constexpr std::size_t kScreenCount = static_cast<std::size_t>(Screen::kCount);

// The credential inputs, in the order the screen shows them.
enum Cred { kCompany, kUser, kPassword, kCredCount };

// A message for the user as a catalog key and its placeholder values (name,
// value, name, value, ...), translated when drawn: a language switch
// rewords it.
struct Notice {
  std::string key;
  std::vector<std::string> args;
  bool operator==(const Notice&) const = default;
};

// The state of a stage in the stage list.
enum class StageStatus { kPending, kRunning, kPassed, kFailed, kWarning, kNotVerified, kSkipped };
// The status as the report names it ("passed", "not_verified", ...); any
// other text is "skipped".
StageStatus StageStatusOf(std::string_view name);
// "pending", "running", "passed", ...: the suffix of its "status.*" key.
std::string_view StageStatusName(StageStatus s);

// A row of the stage list.
struct StageRow {
  std::string name;
  StageStatus status = StageStatus::kPending;
  std::int64_t ms = 0;
  friend bool operator==(const StageRow&, const StageRow&) = default;
};

// An action's error text; empty on success.
using ActionFunc = std::function<std::string(const std::string&)>;

struct Options {
  i18n::Lang Lang;
  std::string Version;
  bool Unicode = false;
  // Unknown: body text in the terminal's own colour (see NewTheme).
  tui::Background Background = tui::Background::kDark;
  bool NoAnim = false;                     // no spinner and no live stage listening
  EngineFunc Engine;                       // default: sapb1::Discover with Version
  std::shared_ptr<hubclient::Client> Hub;  // default: OfflineStub
  std::string ReportDir;                   // empty: found when saving
  std::function<std::chrono::system_clock::time_point()> Now;  // default: system clock
  std::vector<int> Ports;                                      // default: sapb1::kDefaultPorts
  net::DialFunc Dial;                                          // empty: the engine's own
  ActionFunc OpenDir;                                          // default: platform::OpenFolder
  ActionFunc CopyText;                                         // default: platform::CopyToClipboard
  // Folders offered, in order, when the reports cannot be saved where they
  // should go. Default: the current folder, then the system's temporary one.
  std::function<std::vector<std::string>()> SpareReportDirs;
  // How long Shutdown waits for a run it cancelled, and how long at most
  // after a forced quit (a second Ctrl+C): every wait after one ends within
  // ForcedRunGrace of it.
  std::chrono::nanoseconds RunGrace = std::chrono::seconds(12);
  std::chrono::nanoseconds ForcedRunGrace = std::chrono::seconds(3);
  // How long Shutdown waits for a report save still in progress.
  std::chrono::nanoseconds SaveGrace = std::chrono::seconds(5);
};

struct State {
  Options opts;
  i18n::Lang lang;
  Theme theme;
  int windowWidth = 80;
  int windowHeight = 24;
  Screen screen = Screen::kWelcome;
  int systemIndex = 0;
  bool hubUnavailable = false;
  rt::TextInput hostInput;
  std::optional<Notice> hostError;
  std::optional<Notice> notice;  // the server's cleaned name, a summary action's answer
  std::string host;
  rt::Spinner spinner;
  std::shared_ptr<Job> job;  // the run in progress; null when idle
  std::chrono::system_clock::time_point started{};
  std::vector<connectors::Check> liveStages;
  std::optional<sapb1::DiscoverResult> result;
  rt::TextInput pinInput;
  std::optional<Notice> pinError;
  bool pinOK = false;
  bool pinBySHA1 = false;  // pinOK through the certificate's SHA-1 thumbprint
  std::string pinTyped;
  bool revealFP = false;
  std::array<rt::TextInput, kCredCount> credInputs;
  int credFocus = kCompany;
  std::optional<Notice> credError;
  std::optional<Notice> credHint;  // what to do next, not an error
  bool loginStarted = false;
  std::optional<report::Summary> summary;  // set on entering the summary
  std::optional<SavedReports> saved;
  std::vector<std::string> failedReportDirs;  // folders a save has failed in
  bool quitting = false;
  bool interrupted = false;
  bool forced = false;  // a second Ctrl+C while a run was stopping

  bool busy() const { return job != nullptr; }
  bool ready() const { return result.has_value() && job == nullptr; }
  // The recommended Service Layer of the last result, or null.
  const sapb1::Recommendation* rec() const;
  // The recommended server's certificate is trusted without a typed
  // fingerprint (system, pinned or CA).
  bool certTrusted() const;
  // The certificate the search saw on the recommended port, or null.
  const sapb1::CertInfo* observedCert() const;
  // The user typed the fingerprint of the certificate behind the current
  // result (not only of an earlier one).
  bool certConfirmed() const;
  // certConfirmed, and by which of the certificate's digests.
  report::Confirmation certConfirmation() const;
  // The summary's actions on the saved reports can work now.
  bool canOpenReports() const;
  bool canCopyReport() const;
  // After a failed save, the next folder to offer for another try; empty
  // when none is left or no save has failed.
  std::string spareReportDir() const;
};

}  // namespace tqr::tui
