// The two report files the wizard saves when it reaches its summary: a JSON
// report for machines and support staff and the text report for people, side
// by side in a per-user folder ("TELQAR-Reports" in the home folder). Both
// are written from the sanitised copy of the result. Existing files are never
// overwritten: a taken name is skipped, and files are created exclusively,
// owner-only, without following a symbolic link.
//
//   auto dir = report::ReportDir();
//   if (dir.Err) return show(dir.Path, *dir.Err);
//   auto saved = report::SaveReport(dir.Path, lang, version, report::Now(), summary, result);
//   if (saved) show(saved->JSON, saved->Text);
//
// Touches only its arguments and the file system: safe on a background task.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/connectors/sapb1/records.h"
#include "internal/i18n/i18n.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"

namespace tqr::report {

inline constexpr std::string_view kReportFolder = "TELQAR-Reports";
inline constexpr std::string_view kReportTool = "tqr-connect";
// The version of the JSON report's layout ("schemaVersion"), the one that
// schema/report.schema.json describes. Raised when a member changes meaning
// or goes away; members are only ever added within one version.
inline constexpr int kSchemaVersion = 1;

// A failure of the report files. `Code` is the platform's error where there
// is one (file_exists is how a taken name shows), empty for our own checks;
// `Message` is the one line to show.
struct Error {
  std::error_code Code;
  std::string Message;
};

struct DirResult {
  std::string Path;  // returned even when Err is set (for the message)
  std::optional<Error> Err;
};

struct SavedPaths {
  std::string JSON;
  std::string Text;
};

// The default report folder, created (0700) when missing. `homeDir` answers
// the user's home folder, empty when unknown (platform::HomeDir by default).
// No home folder: Err "no home folder" and an empty path.
DirResult ReportDir(const std::function<std::string()>& homeDir = {});

// Success when `path` is (now) a plain folder: created with its missing
// parents (0700) when nothing is there; a file or a symbolic link (even to a
// folder) gives "<path> is not a plain folder"; look-up errors as they come.
std::expected<void, Error> ensureDir(const std::string& path);

// The JSON report record, indented by two spaces, "<", ">" and "&" escaped,
// without a trailing line feed. `discovery` must already be sanitised.
// `secret`, when not empty, is replaced by "[REDACTED]" inside every JSON
// string (keys included) before encoding, so the file stays valid JSON.
std::string reportJSON(const i18n::Lang& lang, std::string_view version, const Moment& now,
                       const Summary& summary, const sapb1::DiscoverResult& discovery,
                       std::string_view secret = {});
// The same record as a JSON tree, for callers that put several in one
// document or write it on one line.
nlohmann::ordered_json reportDocument(const i18n::Lang& lang, std::string_view version,
                                      const Moment& now, const Summary& summary,
                                      const sapb1::DiscoverResult& discovery,
                                      std::string_view secret = {});

// Writes "tqr-connect-report-YYYYMMDD-HHMMSS[-n].json" and ".txt" (local wall
// clock of `now`) into `dir`, trying the suffixes "", "-2" .. "-20" until both
// names are free. `secret`, when not empty, is replaced by "[REDACTED]"
// everywhere in both files. On error no path is returned and no half pair is
// left behind.
std::expected<SavedPaths, Error> SaveReport(const std::string& dir, const i18n::Lang& lang,
                                            std::string_view version, const Moment& now,
                                            const Summary& summary,
                                            const sapb1::DiscoverResult& result,
                                            std::string_view secret = {});

}  // namespace tqr::report
