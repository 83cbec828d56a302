// The parts of text_writer that are the same on every system.
#include "internal/platform/text_writer.h"

#include "internal/base/utf8.h"

namespace tqr::platform {

// A NUL device has only the first flag true, and a pipe or file has neither, so both flags are
// needed for a console.
TextSink TextSinkFor(bool characterDevice, bool consoleMode) {
  return characterDevice && consoleMode ? TextSink::kConsole : TextSink::kBytes;
}

std::size_t CompleteUtf8Prefix(std::string_view bytes) {
  // The last sequence starts at most three bytes before the end.
  const std::size_t stop = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (std::size_t pos = bytes.size(); pos > stop;) {
    --pos;
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    char32_t cp = 0;
    // The first non-continuation byte from the end decides. A 0 from DecodeUtf8 (a sequence
    // unfinished at the end) holds that byte and everything after it; anything else keeps the
    // whole input.
    return base::DecodeUtf8(bytes, pos, cp) == 0 ? pos : bytes.size();
  }
  return bytes.size();
}

std::u16string Utf8ToUtf16(std::string_view bytes, LineEnds ends) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp = 0;
    const int n = base::DecodeUtf8(bytes, pos, cp);
    // A negative result skips exactly one byte, so each bad byte gives its own U+FFFD. A result of
    // 0 gives one U+FFFD for the whole unfinished tail and stops.
    if (n <= 0) {
      out.push_back(u'\uFFFD');
      if (n == 0) break;  // unfinished at the end
      ++pos;
      continue;
    }
    pos += static_cast<std::size_t>(n);
    if (cp == U'\n' && ends == LineEnds::kText) {
      out += u"\r\n";
    } else if (cp > 0xFFFF) {
      // For U+1F512, 0x1F512 - 0x10000 = 0xF512; 0xF512 >> 10 = 0x3D gives 0xD83D, and 0xF512 &
      // 0x3FF = 0x112 gives 0xDD12.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string ConsoleEncoder::Feed(std::string_view bytes) {
  std::string_view text = bytes;
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(bytes);
    text = joined;
  }
  const std::size_t n = CompleteUtf8Prefix(text);
  std::u16string out = Utf8ToUtf16(text.substr(0, n), ends_);
  // Whatever is kept here (at most three bytes) goes in front of the next Feed.
  held_ = std::string(text.substr(n));
  return out;
}

std::u16string ConsoleEncoder::Finish() {
  // Any held bytes can only be an unfinished sequence, so they come out as one U+FFFD. Clearing
  // held_ makes a second Finish return empty.
  std::u16string out = Utf8ToUtf16(held_, ends_);
  held_.clear();
  return out;
}

std::size_t ConsoleChunk(std::u16string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // Reached only when text is longer than max, so max must be at least 1. With max 3 on "ab"
  // followed by a surrogate pair, index 2 is the high half, so 2 is returned.
  const char16_t last = text[max - 1];
  const bool highSurrogate = last >= 0xD800 && last <= 0xDBFF;
  return highSurrogate && max > 1 ? max - 1 : max;
}

TextWriterBuf::int_type TextWriterBuf::overflow(int_type c) {
  // EOF only asks for a flush, and nothing is buffered; not_eof reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  out_.Write(std::string_view(&ch, 1));
  return c;
}

std::streamsize TextWriterBuf::xsputn(const char* s, std::streamsize n) {
  out_.Write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

}  // namespace tqr::platform
