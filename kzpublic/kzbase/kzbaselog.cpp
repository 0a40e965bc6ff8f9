#include "kzbaselog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include <mutex>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "strconv.h"
#include "uniquehandle.h"

namespace kzlog {
namespace {
// The file name part of a path: what follows its last "\", "/" or ":" (a separator at the very end
// does not count). The log needs no more of the shell's path helpers, whose library would load the
// window and drawing libraries into every program that logs, extraction tools included.
size_t FileNameStart(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = i + 1;
  return start;
}

void DebuggerSink(const wchar_t* text) { OutputDebugStringW(text); }
TraceSink g_traceSink = &DebuggerSink;

// The day's file is shared by every program that logs to it: the installer, its uninstaller's copy
// and launcher, a second installer. The C runtime appends a line by moving to the end of the file and
// then writing, two steps between which another program's line could land and be written over. So
// each line is written and flushed in the session's turn for the log, which every such program takes.
class SessionTurnSink final : public spdlog::sinks::sink {
 public:
  explicit SessionTurnSink(std::shared_ptr<spdlog::sinks::sink> file)
      : file_(std::move(file)), turn_(CreateMutexW(nullptr, FALSE, L"Local\\Varnholt.InstallLog")) {}

  void log(const spdlog::details::log_msg& msg) override {
    // Threads of this program queue here, so that one waiting on the turn holds no other up.
    std::lock_guard<std::mutex> local(lock_);
    // A turn never given back (its holder ended while writing) comes back abandoned, and is ours.
    // One held longer than any line takes is held by no program of ours: this one writes on without
    // the turn, rather than wait at every line.
    bool held = false;
    if (turn_) {
      const DWORD waited = WaitForSingleObject(turn_.get(), kLongestWaitMs);
      held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
      if (!held) turn_.reset();
    }
    // Given back however the line ends, a throwing sink included.
    struct GiveBack {
      HANDLE turn;
      ~GiveBack() {
        if (turn) ReleaseMutex(turn);
      }
    } giveBack{held ? turn_.get() : nullptr};
    file_->log(msg);
    file_->flush();
  }
  void flush() override {}  // every line is flushed in its turn
  void set_pattern(const std::string& pattern) override { file_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    file_->set_formatter(std::move(formatter));
  }

 private:
  static constexpr DWORD kLongestWaitMs = 2000;
  std::mutex lock_;
  const std::shared_ptr<spdlog::sinks::sink> file_;
  UniqueKernelHandle turn_;  // empty when the session's turn cannot be had: lines go unordered
};
}  // namespace

TraceSink SetTraceSink(TraceSink sink) {
  TraceSink old = g_traceSink;
  g_traceSink = sink ? sink : &DebuggerSink;
  return old;
}

void WriteTrace(const wchar_t* text) { g_traceSink(text); }

void Info(const std::string& utf8Line) {
  std::shared_ptr<spdlog::logger> logger = CKZBaseLog::GetInstance().GetLogger();
  if (!logger) return;
  try {
    logger->info(utf8Line);
  } catch (...) {
    // A failing sink must never take the installer down; the line is lost.
  }
}

void InfoF(const char* file, const char* function, int line, const char* format, ...) {
  if (!CKZBaseLog::GetInstance().GetLogger()) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char prefix[512];
  snprintf(prefix, sizeof prefix, "[%s %s: %d] ", file + kzlog::FileNameStart(file), function,
           line);
  Info(std::string(prefix) + text);
}
}  // namespace kzlog

CKZBaseLog& CKZBaseLog::GetInstance() {
  static CKZBaseLog instance;
  return instance;
}

CKZBaseLog::~CKZBaseLog() = default;

void CKZBaseLog::InitLogger(const std::string& basePath) {
  if (basePath.size() >= MAX_PATH) {
    // The daily sink would open it, but the clean-up looks in a MAX_PATH folder; running without a
    // log is the documented fallback for an unusable path.
    OutputDebugStringA("InitLogger: log path too long");
    return;
  }
  // "<folder>\<stem>.<extension>": the daily files are "<stem>_YYYY-MM-DD.<extension>" in <folder>.
  const size_t nameStart = kzlog::FileNameStart(basePath);
  std::string stem = basePath.substr(nameStart);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  std::string folder = basePath.substr(0, nameStart);
  // The separator goes, except the one of a root ("C:\", "\").
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/') &&
      !(folder.size() == 1 || (folder.size() == 3 && folder[1] == ':')))
    folder.pop_back();
  RemoveOldLogs(folder, stem);

  try {
    auto file = std::make_shared<spdlog::sinks::daily_file_sink_mt>(basePath, 23, 59, false);
    auto logger = std::make_shared<spdlog::logger>("both", std::make_shared<kzlog::SessionTurnSink>(file));
    spdlog::register_logger(logger);
    logger_ = logger;
    logger_->set_level(spdlog::level::info);
    logger_->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v");
    logger_->flush_on(spdlog::level::info);
  } catch (const spdlog::spdlog_ex& e) {
    OutputDebugStringA(e.what());
  } catch (...) {
    OutputDebugStringA("Unknown exception in InitLogger");
  }
}

namespace {
// True when `name` is "<stem>_YYYY-MM-DD.log": the only files the daily sink itself creates.
bool IsDailyLogName(const std::string& name, const std::string& stem) {
  const std::string tail = "_0000-00-00.log";
  if (name.size() != stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = name[stem.size() + i];
    if (tail[i] == '0' ? (c < '0' || c > '9') : c != tail[i]) return false;
  }
  return true;
}
}  // namespace

std::wstring PlainLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path = (length > 0 && length <= MAX_PATH) ? std::wstring(temp, length) : std::wstring();
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + L"Install.log";
}

std::wstring TodaysLogPath() {
  std::wstring path = PlainLogPath();
  path.erase(path.size() - 4);  // ".log"
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t day[32];
  swprintf(day, 32, L"_%d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  return path + day;
}

void RemoveOldLogs(const std::string& folder, const std::string& stem) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[MAX_PATH];
  snprintf(today, sizeof today, "%s_%d-%02d-%02d.log", stem.c_str(), now.wYear, now.wMonth, now.wDay);

  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    fputs("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", stdout);  // "搜索失败!" in GBK
    return;
  }
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == ".." || name == today) continue;
    // Only the daily sink's own files: the temporary folder is shared with other programs, and a
    // file named just like the stem (or stem_anything) may well be theirs.
    if (!IsDailyLogName(name, stem)) continue;
    DeleteFileA((folder + "\\" + name).c_str());
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

void InstallLogW(const char* function, int line, const wchar_t* format, ...) {
  wchar_t message[4096];
  va_list args;
  va_start(args, format);
  int written = _vsnwprintf(message, 4095, format, args);
  va_end(args);
  if (written < 0 || written > 4095) written = 4095;
  message[written] = L'\0';

  std::wstring trace = L"qp ";
  trace += message;
  kzlog::WriteTrace(trace.c_str());

  std::wstring text = message;
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  std::string utf8 = WideToUtf8(text);
  if (utf8.empty()) return;
  char prefix[320];
  snprintf(prefix, sizeof prefix, "[installmgr %s: %d] ", function, line);
  kzlog::Info(prefix + utf8);
}

namespace {
// Formats into the trace buffer of 1024 wide characters (longer text is cut) after `prefix`.
void WriteTraceV(const wchar_t* prefix, const wchar_t* format, va_list args) {
  wchar_t text[1024];
  int written = _vsnwprintf(text, 1023, format, args);
  if (written < 0 || written > 1023) written = 1023;
  text[written] = L'\0';
  std::wstring line = prefix;
  line += text;
  kzlog::WriteTrace(line.c_str());
}
}  // namespace

void TraceW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTraceV(L"qp ", format, args);
  va_end(args);
}

void TraceUnprefixedW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTraceV(L"", format, args);
  va_end(args);
}

void TraceFailure(const wchar_t* message, const char* file, int line, unsigned long error) {
  // Each of the three lines repeats the step's message, so any one of them alone says what failed.
  // The message is text, not a format: it goes through %ls.
  TraceW(L"%lsqp file:%hs\r\n", message, file);
  TraceW(L"%lsqp line:%d\r\n", message, line);
  TraceW(L"%lsqp err:%d\r\n", message, static_cast<int>(error));
}
