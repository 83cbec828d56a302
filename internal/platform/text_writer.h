// text_writer: the program's text as the reader sees it. A Windows console is
// written in UTF-16 (WriteConsoleW), so accents read right whatever the
// console's code page; a pipe, a file or a POSIX terminal gets the UTF-8
// bytes unchanged.
//
//   platform::TextWriterBuf buf(1);
//   std::ostream out(&buf);
//   out << "Resultado: REQUIERE ATENCIÓN\n";
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

namespace tqr::platform {

// How a descriptor takes text.
enum class TextSink { kBytes, kConsole };

// A console only when the handle is a character device whose console mode
// can be read: the NUL device is a character device without one, and a pipe
// or file is no character device.
TextSink TextSinkFor(bool characterDevice, bool consoleMode);

// How line feeds reach a console: kText as the C runtime's text mode sends
// them (CR LF, so that a line starts at the left edge whatever the console's
// newline mode), kRaw unchanged (a terminal UI that sends its own CRs).
enum class LineEnds { kText, kRaw };

// The length of the longest prefix of `bytes` that does not end inside a
// UTF-8 sequence that is valid so far: what may be converted now, the rest
// (at most three bytes) waiting for the write that completes it. A broken
// sequence is not held (it cannot be completed).
std::size_t CompleteUtf8Prefix(std::string_view bytes);

// UTF-8 to UTF-16. Each byte that does not start a valid sequence, and an
// unfinished sequence at the end, becomes U+FFFD; with kText a line feed
// becomes CR LF.
std::u16string Utf8ToUtf16(std::string_view bytes, LineEnds ends);

// A run of UTF-8 writes as UTF-16 console writes: a character cut between
// two writes is held back until the next one completes it.
class ConsoleEncoder {
 public:
  explicit ConsoleEncoder(LineEnds ends) : ends_(ends) {}
  // The UTF-16 text of everything complete so far.
  std::u16string Feed(std::string_view bytes);
  // What is still held, as U+FFFD (empty when nothing is).
  std::u16string Finish();

 private:
  LineEnds ends_;
  std::string held_;
};

// The length of the first console write of `text`, at most `max` units and
// never ending between the two halves of a surrogate pair (unless `max` is
// 1, where the pair cannot go whole).
std::size_t ConsoleChunk(std::u16string_view text, std::size_t max);

// Writes text to one descriptor as TextSinkFor decided when it was made:
// UTF-16 to a Windows console, the bytes as they are to anything else
// (POSIX: always the bytes). Not thread-safe.
class TextWriter {
 public:
  explicit TextWriter(int fd, LineEnds ends = LineEnds::kText);
  // Writes all of `utf8` (a character it ends inside waits for the next
  // call); the first error, else empty.
  std::error_code Write(std::string_view utf8);
  TextSink sink() const { return sink_; }

 private:
  int fd_;
  TextSink sink_ = TextSink::kBytes;
  ConsoleEncoder encoder_;
};

// An unbuffered stream buffer onto a TextWriter: every write goes out at once,
// so nothing waits in it when the process ends. Errors are ignored (the
// console may be gone).
class TextWriterBuf : public std::streambuf {
 public:
  explicit TextWriterBuf(int fd, LineEnds ends = LineEnds::kText) : out_(fd, ends) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  TextWriter out_;
};

}  // namespace tqr::platform
