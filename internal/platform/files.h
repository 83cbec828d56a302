// files: the user's home folder, private folders, and files made so that
// nobody else can read them or redirect them through a link.
//
//   auto dir = platform::Folder::Open("/home/ana/TELQAR-Reports");
//   if (dir && dir->OwnedByCurrentUser() && !dir->WritableByOthers())
//     dir->WriteNewFile("report.txt", text);
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace tqr::platform {

// The user's home folder (Windows: the user profile folder), or an empty text
// when it cannot be found. POSIX: HOME when set and not empty, else the
// password database's entry for the real user.
std::string HomeDir();

// Writes all of `bytes` to the descriptor: a short write goes on with the
// rest, and a write interrupted by a signal (EINTR) is tried again. The
// first other error is returned; empty on success.
std::error_code WriteAll(int fd, std::string_view bytes);

// A failed file-system step: the platform's error and the step ("open",
// "write", "close") for the message.
struct FileError {
  std::error_code code;
  std::string op;
};

// Creates the folder `path` (its parent must exist) for the current user
// alone: POSIX mode 0700; Windows: access for the user and nobody else,
// nothing inherited from the parent, passed on to what is made inside. A
// name that is taken gives std::errc::file_exists.
std::error_code MakePrivateFolder(const std::string& path);

// Like `mkdir -p`: creates the missing parents of `path` and then `path`
// itself, which MakePrivateFolder makes private (POSIX: the parents made
// here are 0700 too; Windows: they get what the system gives). Success when
// a folder is there afterwards, made by this call or by someone else in
// between; whether it is safe to use is for Folder to judge.
std::error_code MakePrivateFolders(const std::string& path);

// A folder held open by a handle: files made through it land in that very
// folder even if its path is swapped for a link afterwards. Move-only.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens `path` as a folder without following a link in its last
  // component: a link or a file there fails (POSIX: ELOOP or ENOTDIR).
  static std::expected<Folder, std::error_code> Open(const std::string& path);

  // The folder belongs to the user running the program (Windows: or to
  // SYSTEM or the Administrators group, which own folders made from an
  // elevated console).
  bool OwnedByCurrentUser() const;
  // Group or others may create, rename or delete entries in it (Windows:
  // an account other than the user, SYSTEM and Administrators is allowed to
  // add, delete or change rights).
  bool WritableByOthers() const;

  // Creates `name` in the folder exclusively (never over an existing name,
  // never through a link or junction), owner read/write only, and writes all of
  // `bytes`. A write or close that fails removes the file again, so no
  // half-written file stays. A taken name gives std::errc::file_exists. A
  // file-size limit makes the write fail with EFBIG (POSIX: SIGXFSZ is
  // ignored from the first call on) instead of ending the process.
  std::expected<void, FileError> WriteNewFile(std::string_view name, std::string_view bytes) const;
  // Removes `name` from the folder; errors are ignored.
  void Remove(std::string_view name) const;

 private:
  int fd_ = -1;             // POSIX: the folder's descriptor
  std::string path_;        // Windows: the folder's path
  void* handle_ = nullptr;  // Windows: the folder's handle, held open
};

namespace detail {
// The write call WriteAll makes (POSIX write(2), Windows _write): a count,
// or -1 with errno set. A seam so that tests can cut writes short and
// interrupt them.
using WriteCall = long (*)(int fd, const char* data, std::size_t size);
std::error_code WriteAllWith(WriteCall write, int fd, std::string_view bytes);
}  // namespace detail

}  // namespace tqr::platform
