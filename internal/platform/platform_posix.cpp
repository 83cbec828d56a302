#include "internal/platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tqr::platform {

bool IsTTY(int fd) {
  return ::isatty(fd) == 1;
}

std::string OSLocale() {
  return {};
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

std::expected<Folder, std::error_code> Folder::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  Folder f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

bool Folder::OwnedByCurrentUser() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
}

bool Folder::WritableByOthers() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;  // unknown: not safe
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::expected<void, FileError> Folder::WriteNewFile(std::string_view name,
                                                    std::string_view bytes) const {
  const std::string n(name);
  const int fd =
      ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(FileError{std::error_code(errno, std::generic_category()), "open"});
  int writeErr = 0;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      writeErr = errno;
      break;
    }
    done += static_cast<size_t>(w);
  }
  const int closeErr = ::close(fd) != 0 ? errno : 0;  // never retried: the descriptor is gone
  if (writeErr == 0 && closeErr == 0) return {};
  ::unlinkat(fd_, n.c_str(), 0);
  if (writeErr != 0) {
    return std::unexpected(FileError{std::error_code(writeErr, std::generic_category()), "write"});
  }
  return std::unexpected(FileError{std::error_code(closeErr, std::generic_category()), "close"});
}

void Folder::Remove(std::string_view name) const {
  if (fd_ >= 0) ::unlinkat(fd_, std::string(name).c_str(), 0);
}

}  // namespace tqr::platform
