// Test helper for the Windows build, run under Wine: runs a program in a
// console of its own, without any window (a pseudo console, as Windows
// Terminal hosts a program), types keys into it as a script says, and writes
// what the console's screen buffer shows when the program has ended.
//
//   wine tqr-e2e-console.exe --dump screen.txt [--script keys.txt]
//       [--size 200x100] [--timeout 60] -- tqr-connect.exe --lang es ...
//
// The program is started by a second instance of this helper inside the
// pseudo console: only a process attached to a console can type into it
// (WriteConsoleInputW) and read its screen back (ReadConsoleOutputCharacterW).
// That instance (--inner) works in any console, wineconsole's too (which
// needs an X display: `xvfb-run -a wineconsole tqr-e2e-console.exe --inner
// ...`; its size is the window's, not --size).
//
// Script lines (blank lines and lines starting with # are skipped), in UTF-8
// (Wine reads a command line in the Unix locale's character set):
//   env NAME=VALUE  in the program's environment (read before it starts)
//   wait TEXT       until TEXT is on the screen (escape sequences ignored),
//                   after where the previous wait found its text
//   type TEXT       the characters of TEXT as key presses
//   key NAME        enter, esc, tab, backtab, up, down, left, right, backspace,
//                   f2, ctrl+c, or a single character
// Keys wait until the program has read those typed before, so that each step
// reaches it in a read of its own, as a person's typing does (text and Enter
// in one read are a paste).
//   sleep MS
// The exit code is the program's; 124 when a wait or the program timed out
// (the screen is then on standard error), 125 for a helper error. The helper
// inside notes what went wrong in DUMP.log, which the one outside prints.
// Pseudo consoles: Windows 10 1809.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTimedOut = 124;
constexpr int kHelperError = 125;

// Where the helper inside the console reports: its standard error is the
// console.
std::FILE* g_log = stderr;

std::string Utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

std::wstring CommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& a : args) line += (line.empty() ? L"" : L" ") + Quote(a);
  return line;
}

struct Options {
  std::wstring dump, script;
  SHORT cols = 200, rows = 100;
  int timeoutSec = 60;
  bool inner = false;
  std::vector<std::wstring> program;
};

bool ParseOptions(int argc, wchar_t** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    if (a == L"--inner") {
      o.inner = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::wstring v = argv[++i];
    if (a == L"--dump") {
      o.dump = v;
    } else if (a == L"--script") {
      o.script = v;
    } else if (a == L"--timeout") {
      o.timeoutSec = std::stoi(v);
    } else if (a == L"--size") {
      const auto x = v.find(L'x');
      if (x == std::wstring::npos) return false;
      o.cols = static_cast<SHORT>(std::stoi(v.substr(0, x)));
      o.rows = static_cast<SHORT>(std::stoi(v.substr(x + 1)));
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) o.program.emplace_back(argv[i]);
  return !o.dump.empty() && !o.program.empty();
}

// ---- outside: the pseudo console -------------------------------------------

int RunOutside(const Options& o, int argc, wchar_t** argv) {
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0) || !CreatePipe(&outRead, &outWrite, nullptr, 0)) {
    std::fprintf(stderr, "CreatePipe failed (error %lu)\n", GetLastError());
    return kHelperError;
  }
  HPCON console = nullptr;
  if (const HRESULT hr = CreatePseudoConsole(COORD{o.cols, o.rows}, inRead, outWrite, 0, &console);
      FAILED(hr)) {
    std::fprintf(stderr, "CreatePseudoConsole failed (0x%08lx)\n", static_cast<unsigned long>(hr));
    return kHelperError;
  }
  // What the console sends to its terminal is not needed, but must be read
  // or the console stops when the pipe is full.
  std::thread drain([outRead] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n != 0) {
    }
  });

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  std::vector<std::wstring> args(argv, argv + argc);
  args.insert(args.begin() + 1, L"--inner");
  std::wstring cmd = CommandLine(args);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &si.StartupInfo, &pi)) {
    std::fprintf(stderr, "cannot start the helper inside (error %lu)\n", GetLastError());
    return kHelperError;
  }
  // The inner helper keeps its own time; this is a backstop.
  DWORD code = kTimedOut;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(o.timeoutSec + 15) * 1000) ==
      WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    std::fprintf(stderr, "the helper inside the console did not end\n");
    TerminateProcess(pi.hProcess, kTimedOut);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ClosePseudoConsole(console);
  CloseHandle(outWrite);
  CloseHandle(inRead);
  drain.join();
  const std::wstring log = o.dump + L".log";
  if (std::ifstream f(std::filesystem::path(log), std::ios::binary); f) {
    std::stringstream ss;
    ss << f.rdbuf();
    std::fputs(ss.str().c_str(), stderr);
  }
  DeleteFileW(log.c_str());
  return static_cast<int>(code);
}

// ---- inside: the program, the keys, the screen ------------------------------

// Inheritable: the program gets them as its standard handles.
HANDLE OpenConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

// The screen buffer's rows from `first` to the cursor's row, whole.
std::vector<std::wstring> RowsFrom(HANDLE out, SHORT first, SHORT* cursorRow = nullptr) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::vector<std::wstring> rows;
  if (!GetConsoleScreenBufferInfo(out, &info)) return rows;
  if (cursorRow != nullptr) *cursorRow = info.dwCursorPosition.Y;
  std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
  for (SHORT y = first; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
    rows.push_back(row.substr(0, got));
  }
  return rows;
}

// The screen buffer's rows up to the cursor, trailing blanks cut.
std::vector<std::wstring> ScreenRows(HANDLE out) {
  std::vector<std::wstring> rows = RowsFrom(out, 0);
  for (auto& r : rows) r.erase(r.find_last_not_of(L' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Without the escape sequences a console that does not process them shows
// as text (Wine's: ESC [ ... final, ESC ] ... BEL, ESC and one character).
std::wstring WithoutEscapes(std::wstring_view s) {
  std::wstring text;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 0x1b) {
      text += s[i];
      continue;
    }
    if (i + 1 >= s.size()) break;
    if (s[i + 1] == L'[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    } else if (s[i + 1] == L']') {
      while (i < s.size() && s[i] != 0x07) ++i;
    } else {
      ++i;
    }
  }
  return text;
}

// What the program has written, as one text to search. A terminal UI draws
// by moving the cursor, which a console without escape processing does not
// do: with line wrap on and a tall buffer, every frame lands after the one
// before, and the rows joined are the program's output in order.
class ScreenWatch {
 public:
  explicit ScreenWatch(HANDLE out) : out_(out) {}

  // Turns line wrap back on whenever the program has turned it off (a
  // terminal UI does), so that nothing it writes is lost in the last column.
  // True when it had to.
  bool KeepWrapping() {
    DWORD mode = 0;
    if (!GetConsoleMode(out_, &mode) || (mode & ENABLE_WRAP_AT_EOL_OUTPUT) != 0) return false;
    SetConsoleMode(out_, mode | ENABLE_WRAP_AT_EOL_OUTPUT);
    return true;
  }

  // Finds `text` after the previous match; true and past it when found.
  bool Find(const std::wstring& text) {
    SHORT cursor = 0;
    std::vector<std::wstring> rows = RowsFrom(out_, done_, &cursor);
    if (rows.empty()) return false;
    // Rows above the cursor are final.
    for (size_t k = 0; k + 1 < rows.size(); ++k) raw_ += rows[k];
    done_ = cursor;
    const std::wstring all = WithoutEscapes(raw_ + rows.back());
    const size_t at = all.find(text, from_);
    if (at == std::wstring::npos) return false;
    from_ = at + text.size();
    return true;
  }

 private:
  HANDLE out_;
  SHORT done_ = 0;    // rows before it are in raw_
  std::wstring raw_;  // those rows joined
  size_t from_ = 0;   // where the next search starts
};

bool WriteDump(const Options& o, HANDLE out) {
  std::string text;
  for (const auto& r : ScreenRows(out)) text += Utf8(r) + "\n";
  std::ofstream f(std::filesystem::path(o.dump), std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

INPUT_RECORD KeyRecord(bool down, WORD vk, wchar_t ch, DWORD state) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  r.Event.KeyEvent.uChar.UnicodeChar = ch;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

bool Press(HANDLE in, WORD vk, wchar_t ch, DWORD state = 0) {
  const INPUT_RECORD recs[2] = {KeyRecord(true, vk, ch, state), KeyRecord(false, vk, ch, state)};
  DWORD written = 0;
  return WriteConsoleInputW(in, recs, 2, &written) && written == 2;
}

bool TypeText(HANDLE in, const std::wstring& text) {
  for (wchar_t c : text) {
    // The key a US layout types it with; none for other characters, as
    // when they come from an input method.
    const SHORT scan = VkKeyScanW(c);
    const WORD vk = scan == -1 ? 0 : static_cast<WORD>(scan & 0xff);
    const DWORD state = scan != -1 && (scan & 0x100) != 0 ? SHIFT_PRESSED : 0;
    if (!Press(in, vk, c, state)) return false;
  }
  return true;
}

bool PressNamed(HANDLE in, const std::wstring& name) {
  struct Named {
    const wchar_t* name;
    WORD vk;
    wchar_t ch;
    DWORD state;
  };
  static const Named kKeys[] = {
      {L"enter", VK_RETURN, L'\r', 0},
      {L"esc", VK_ESCAPE, 0x1b, 0},
      {L"tab", VK_TAB, L'\t', 0},
      {L"backtab", VK_TAB, L'\t', SHIFT_PRESSED},
      {L"up", VK_UP, 0, ENHANCED_KEY},
      {L"down", VK_DOWN, 0, ENHANCED_KEY},
      {L"left", VK_LEFT, 0, ENHANCED_KEY},
      {L"right", VK_RIGHT, 0, ENHANCED_KEY},
      {L"backspace", VK_BACK, 0x08, 0},
      {L"f2", VK_F2, 0, 0},
      {L"ctrl+c", 'C', 0x03, LEFT_CTRL_PRESSED},
  };
  for (const auto& k : kKeys) {
    if (name == k.name) return Press(in, k.vk, k.ch, k.state);
  }
  if (name.size() == 1) return TypeText(in, name);
  std::fprintf(g_log, "unknown key: %s\n", Utf8(name).c_str());
  return false;
}

bool SendResize(HANDLE in, HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  INPUT_RECORD r{};
  r.EventType = WINDOW_BUFFER_SIZE_EVENT;
  r.Event.WindowBufferSizeEvent.dwSize = info.dwSize;
  DWORD written = 0;
  return WriteConsoleInputW(in, &r, 1, &written) && written == 1;
}

void ShowScreen(HANDLE out) {
  // The end of it: a terminal UI's frames fill many rows.
  const std::vector<std::wstring> rows = ScreenRows(out);
  std::fprintf(g_log, "--- screen (last rows):\n");
  for (size_t k = rows.size() > 40 ? rows.size() - 40 : 0; k < rows.size(); ++k) {
    std::fprintf(g_log, "%s\n", Utf8(WithoutEscapes(rows[k])).c_str());
  }
}

int RunInside(const Options& o) {
  if (std::FILE* f = _wfopen((o.dump + L".log").c_str(), L"wb")) g_log = f;
  HANDLE in = OpenConsole(L"CONIN$");
  HANDLE out = OpenConsole(L"CONOUT$");
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    std::fprintf(g_log, "no console inside (error %lu)\n", GetLastError());
    return kHelperError;
  }
  std::vector<std::wstring> steps;
  if (!o.script.empty()) {
    std::ifstream f(std::filesystem::path(o.script), std::ios::binary);
    if (!f) {
      std::fprintf(g_log, "cannot read the script\n");
      return kHelperError;
    }
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const std::wstring step = Wide(line);
      if (step.starts_with(L"env ")) {
        const auto eq = step.find(L'=');
        if (eq == std::wstring::npos) {
          std::fprintf(g_log, "env needs NAME=VALUE\n");
          return kHelperError;
        }
        SetEnvironmentVariableW(step.substr(4, eq - 4).c_str(), step.substr(eq + 1).c_str());
        continue;
      }
      steps.push_back(step);
    }
  }
  // Tall enough to keep everything a run writes (see ScreenWatch).
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(out, &info);
  SetConsoleScreenBufferSize(out, COORD{info.dwSize.X, 32000});
  ScreenWatch watch(out);
  // The program shares this console, which is all its standard handles are
  // (Wine would otherwise pass on the handles this helper was started with).
  std::wstring cmd = CommandLine(o.program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(g_log, "cannot start the program (error %lu)\n", GetLastError());
    return kHelperError;
  }
  CloseHandle(pi.hThread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSec);
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return ms.count() > 0 ? static_cast<DWORD>(ms.count()) : 0;
  };
  const auto fail = [&](const std::string& why) {
    std::fprintf(g_log, "%s\n", why.c_str());
    ShowScreen(out);
    TerminateProcess(pi.hProcess, kTimedOut);
    CloseHandle(pi.hProcess);
    return kTimedOut;
  };

  for (const auto& step : steps) {
    const auto space = step.find(L' ');
    const std::wstring verb = step.substr(0, space);
    const std::wstring arg = space == std::wstring::npos ? L"" : step.substr(space + 1);
    if (verb == L"type" || verb == L"key") {
      DWORD pending = 0;
      while (GetNumberOfConsoleInputEvents(in, &pending) && pending != 0) {
        if (left() == 0) return fail("the program does not read its input");
        Sleep(5);
      }
    }
    if (verb == L"wait") {
      for (;;) {
        // A frame drawn before line wrap was back is drawn again whole
        // after a resize.
        if (watch.KeepWrapping()) SendResize(in, out);
        if (watch.Find(arg)) break;
        if (left() == 0) return fail("timed out waiting for: " + Utf8(arg));
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
          DWORD code = 0;
          GetExitCodeProcess(pi.hProcess, &code);
          char hex[16];
          std::snprintf(hex, sizeof hex, "0x%08lX", code);
          return fail("the program ended (exit code " + std::string(hex) +
                      ") while waiting for: " + Utf8(arg));
        }
        Sleep(20);
      }
    } else if (verb == L"type") {
      if (!TypeText(in, arg)) return fail("cannot type into the console");
    } else if (verb == L"key") {
      if (!PressNamed(in, arg)) return fail("cannot press " + Utf8(arg));
    } else if (verb == L"sleep") {
      Sleep(static_cast<DWORD>(std::stoi(arg)));
    } else {
      return fail("unknown script step: " + Utf8(step));
    }
  }
  if (WaitForSingleObject(pi.hProcess, left()) != WAIT_OBJECT_0) {
    return fail("the program did not end in time");
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!WriteDump(o, out)) {
    std::fprintf(g_log, "cannot write the screen\n");
    return kHelperError;
  }
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tqr-e2e-console --dump FILE [--script FILE] [--size COLSxROWS] "
                 "[--timeout SEC] -- PROGRAM [ARGS...]\n");
    return kHelperError;
  }
  return o.inner ? RunInside(o) : RunOutside(o, argc, argv);
}
