/*
 * Writes the report pair into a per-user folder. ReportDir finds the folder under the home folder,
 * and ensureDir creates it or refuses a file or link there. openSafe then opens it by handle and
 * rejects a folder that another user owns or may write to. SaveReport builds the JSON from the
 * sanitised result and the text from the raw result, blanks the secret in both, and creates both
 * files through that one handle under the first free timestamped name.
 */
#include "internal/report/report_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/time.h"
#include "internal/connectors/json.h"
#include "internal/platform/files.h"

namespace tqr::report {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

Error platformError(std::error_code code, std::string_view op, std::string_view path) {
  return Error{code, fmt::format("{} {}: {}", op, path, code.message())};
}

// UTF-8 text <-> a path, the same on every platform.
fs::path toPath(const std::string& s) {
  // Copying the bytes into a u8string makes the path constructor read them as UTF-8 rather than in
  // the platform's narrow encoding.
  return fs::path(std::u8string(s.begin(), s.end()));
}
std::string fromPath(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string joinPath(const std::string& dir, std::string_view name) {
  return fromPath((toPath(dir) / toPath(std::string(name))).lexically_normal());
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // An empty pattern would match at every position without the search ever advancing.
  if (what.empty()) return;
  std::string out;
  size_t from = 0;
  // The search resumes after each match, so a replacement is never searched again; "a-pw-b" with
  // "pw" gives "a-[REDACTED]-b".
  for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  // `from` stays 0 only when nothing matched, because any match moves it past at least one byte;
  // the text is then left as it is, without a copy.
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

// Blanks `secret` out of every string of a JSON tree, object keys included.
ordered_json redactStrings(const ordered_json& j, std::string_view secret) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    replaceAll(s, secret, kRedacted);
    return s;
  }
  if (j.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& v : j) out.push_back(redactStrings(v, secret));
    return out;
  }
  if (j.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : j.items()) {
      std::string key = k;
      replaceAll(key, secret, kRedacted);
      out[key] = redactStrings(v, secret);
    }
    return out;
  }
  // Numbers, booleans and null carry no text and pass through unchanged.
  return j;
}

// The report folder, held by a handle for the files made in it, and safe:
// ours alone, no link, no one else may add, rename or delete files in it.
std::expected<platform::Folder, Error> openSafe(const std::string& path) {
  auto folder = platform::Folder::Open(path);
  if (!folder) {
    const std::error_code ec = folder.error();
    // These two codes get the same message as ensureDir's own check for a path that is not a plain
    // folder.
    if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory) {
      return std::unexpected(Error{{}, path + " is not a plain folder"});
    }
    return std::unexpected(Error{ec, fmt::format("open {}: {}", path, ec.message())});
  }
  if (!folder->OwnedByCurrentUser()) {
    return std::unexpected(
        Error{{}, path + " is not a safe report folder: it belongs to another user"});
  }
  if (folder->WritableByOthers()) {
    return std::unexpected(
        Error{{}, path + " is not a safe report folder: other users may write to it"});
  }
  return std::move(*folder);
}

}  // namespace

DirResult ReportDir(const std::function<std::string()>& homeDir) {
  // An empty function falls back to the platform's home folder.
  const std::string home = homeDir ? homeDir() : platform::HomeDir();
  if (home.empty()) return {"", Error{{}, "no home folder"}};
  DirResult r;
  r.Path = joinPath(home, kReportFolder);
  // Path stays filled when the folder fails, so the caller can name it in the message.
  if (auto ok = ensureDir(r.Path); !ok) r.Err = ok.error();
  return r;
}

std::expected<void, Error> ensureDir(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link, even to a folder, falls to the "not a plain
  // folder" branch.
  const fs::file_status st = fs::symlink_status(toPath(path), ec);
  if (st.type() == fs::file_type::not_found) {
    // A missing path is created rather than reported as a look-up error; a non-empty error code
    // from MakePrivateFolders means it failed.
    if (auto made = platform::MakePrivateFolders(path)) {
      return std::unexpected(platformError(made, "mkdir", path));
    }
  } else if (ec) {
    return std::unexpected(platformError(ec, "lstat", path));
  } else if (st.type() != fs::file_type::directory) {
    return std::unexpected(Error{{}, path + " is not a plain folder"});
  }
  // Made by us or by someone else in between, or there already (a junction
  // reads as a folder here): openSafe judges it.
  if (auto safe = openSafe(path); !safe) return std::unexpected(safe.error());
  return {};
}

std::string reportJSON(const i18n::Lang& lang, std::string_view version, const Moment& now,
                       const Summary& summary, const sapb1::DiscoverResult& discovery,
                       std::string_view secret) {
  return connectors::DumpJSON(reportDocument(lang, version, now, summary, discovery, secret), 2);
}

ordered_json reportDocument(const i18n::Lang& lang, std::string_view version, const Moment& now,
                            const Summary& summary, const sapb1::DiscoverResult& discovery,
                            std::string_view secret) {
  ordered_json j;
  j["schemaVersion"] = kSchemaVersion;
  j["tool"] = kReportTool;
  j["version"] = version;
  j["language"] = lang.code;
  j["generatedAt"] = base::Rfc3339Utc(now.UTC);
  j["verdict"] = summary.VerdictKey;
  j["exitCode"] = summary.ExitCode;
  j["certificateConfirmedByUser"] = summary.CertConfirmed;
  if (summary.CertBySHA1) j["certificateConfirmedWith"] = "sha1-thumbprint";
  j["contents"] = i18n::T(lang, "report.contents");
  j["legal"] = i18n::T(lang, "legal.notice");
  j["discovery"] = discovery;
  // Redacting the tree rather than the encoded text leaves quoting and escapes intact, so the
  // output stays valid JSON.
  if (!secret.empty()) j = redactStrings(j, secret);
  return j;
}

std::expected<SavedPaths, Error> SaveReport(const std::string& dir, const i18n::Lang& lang,
                                            std::string_view version, const Moment& now,
                                            const Summary& summary,
                                            const sapb1::DiscoverResult& result,
                                            std::string_view secret) {
  if (auto ok = ensureDir(dir); !ok) return std::unexpected(ok.error());
  // Every file is made through this handle: swapping the folder's path for
  // a link from here on does not move where the files land.
  auto folder = openSafe(dir);
  if (!folder) return std::unexpected(folder.error());

  // The JSON takes the sanitised result, while the text report is rendered from the raw result and
  // redacted afterwards.
  const std::string json =
      reportJSON(lang, version, now, summary, sanitize(lang, result, summary), secret) + "\n";
  std::string text = TextReport(lang, version, now, summary, result);
  // With an empty secret replaceAll returns at once, leaving the text unchanged.
  replaceAll(text, secret, kRedacted);

  // The wall-clock fields are zero-padded; hour 9, minute 5, second 7 give "-090507".
  const std::string base =
      fmt::format("tqr-connect-report-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", now.Year, now.Month,
                  now.Day, now.Hour, now.Minute, now.Second);
  auto failed = [&](const platform::FileError& e, const std::string& name) {
    return Error{e.code, fmt::format("{} {}: {}", e.op, joinPath(dir, name), e.code.message())};
  };
  // Suffixes run "", "-2" up to "-20", the same suffix for both files of a pair.
  for (int n = 1; n <= 20; ++n) {
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    const std::string jsonName = base + suffix + ".json";
    const std::string textName = base + suffix + ".txt";
    if (auto ok = folder->WriteNewFile(jsonName, json); !ok) {
      // Exclusive creation reports a taken name as file_exists, so the next suffix is tried.
      if (ok.error().code == std::errc::file_exists) continue;
      return std::unexpected(failed(ok.error(), jsonName));  // a half file was removed
    }
    auto ok = folder->WriteNewFile(textName, text);
    if (ok) return SavedPaths{joinPath(dir, jsonName), joinPath(dir, textName)};
    // The JSON just written is removed before the error is examined, so a taken text name restarts
    // the whole pair at the next suffix.
    folder->Remove(jsonName);  // no half pair stays; a failing delete is not reported
    if (ok.error().code == std::errc::file_exists) continue;
    return std::unexpected(failed(ok.error(), textName));
  }
  // Reached only when all 20 suffixes had a name taken.
  return std::unexpected(Error{{}, "could not find a free report file name"});
}

}  // namespace tqr::report
