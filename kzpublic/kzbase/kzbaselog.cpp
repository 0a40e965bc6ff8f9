#include "kzbaselog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "fileitself.h"
#include "place.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {
// The log's base path comes as ANSI text (the C runtime's spelling of it).
std::wstring AnsiToWide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}
}  // namespace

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

// "YYYY-MM-DD" of the local day.
std::wstring DayText(const SYSTEMTIME& day) {
  wchar_t text[16];
  swprintf(text, 16, L"%04u-%02u-%02u", day.wYear, day.wMonth, day.wDay);
  return text;
}

// The temporary folder the start-up handed down (kzbase::HandDownTemporaryFolder), and the folder
// a logger opened by itself holds for as long as the process lives.
std::mutex g_temporaryLock;
bool g_temporaryHandedDown = false;
std::wstring g_temporaryFolder;
UniqueFileHandle g_heldTemporary;
UniqueFileHandle g_heldLogFolder;

// The log's folder, held: the handed-down temporary folder when `folder` is it, else `folder`
// opened at its place (nothing but a folder, no link at its name or on its way) and kept in
// `owned`. Null, with the last error, when it cannot be held.
HANDLE HoldLogFolder(const std::wstring& folder, UniqueFileHandle& owned) {
  {
    std::lock_guard<std::mutex> lock(g_temporaryLock);
    if (g_heldTemporary && CompareStringOrdinal(folder.c_str(), -1, g_temporaryFolder.c_str(), -1,
                                                TRUE) == CSTR_EQUAL)
      return g_heldTemporary.get();
  }
  owned = kzbase::HeldFolder::AtItsPlace(folder).Release();
  return owned ? owned.get() : nullptr;
}

// Which file this process's lines go to, for TodaysLogPath: the day's file, or the file made in
// its place when something else stood at the day's name.
std::mutex g_placeLock;
std::wstring g_dayPath;     // the day's file the sink stands for
std::wstring g_actualPath;  // the file its lines go to

// The day's file, "<folder>\<stem>_YYYY-MM-DD<extension>", appended to through a handle on the file
// itself (fileitself.h). The temporary folder is the person's: a program of theirs may put a link,
// or a second name of another file, at the day's name, and an installer that Windows elevated must
// not write its lines into what that leads to. Where anything but a plain file of its own stands
// there, this program's lines go to a file made new beside it,
// "<stem>_YYYY-MM-DD-<pid>[-<n>]<extension>", whose first line names the day's file; the debugger
// trace names both. The link is left as it is. At a new day the next day's file is opened the same
// way. Called under the session's turn (SessionTurnSink), one line at a time.
class DayFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `held` is the folder `folder` held (the caller keeps it open for as long as the sink lives).
  DayFileSink(std::wstring folder, HANDLE held, std::wstring stem, std::wstring extension)
      : folder_(std::move(folder)),
        held_(kzbase::HeldFolder::Borrow(held)),
        stem_(std::move(stem)),
        extension_(std::move(extension)) {}

  // Opens today's file; false (with the last error) when no file could be had.
  bool OpenToday() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return OpenDay(DayText(now));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring day = DayText(now);
    // A day whose file cannot be had keeps the lines in the file of the day before.
    if (day != day_) OpenDay(day);
    if (!note_.empty()) {
      const std::string note = std::move(note_);
      note_.clear();
      spdlog::details::log_msg noteMsg(msg.time, spdlog::source_loc{}, msg.logger_name,
                                       spdlog::level::info, note);
      noteMsg.thread_id = msg.thread_id;
      Write(noteMsg);
    }
    Write(msg);
  }
  void flush_() override {}  // WriteFile leaves nothing buffered in this process

 private:
  void Write(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Appended at the end as it is now: other programs write the same file in their turns.
    LARGE_INTEGER end = {};
    SetFilePointerEx(file_.get(), end, nullptr, FILE_END);
    const char* data = formatted.data();
    size_t left = formatted.size();
    while (left > 0) {
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, static_cast<DWORD>(left), &written, nullptr) || written == 0)
        throw spdlog::spdlog_ex("writing the log failed", static_cast<int>(GetLastError()));
      data += written;
      left -= written;
    }
  }

  // The day's file `name` in the held folder, as HeldFolder::OpenOrCreateFileItself takes it (a link,
  // a folder or a file of more names fails with kNotTheFileItself), but opened where it stands before
  // one is made: every run of the day after the first finds it, and under Wine each try looks at
  // the held folder again by its name.
  UniqueFileHandle OpenDayFileItself(const std::wstring& name, DWORD access, DWORD sharing) {
    UniqueFileHandle file = held_.Open(name, access, sharing);
    if (!file) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return file;
      return held_.OpenOrCreateFileItself(name, access, sharing);
    }
    DWORD attributes = 0, links = 0;
    if (!kzbase::AttributesAndLinksOf(file.get(), &attributes, &links) ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || links != 1) {
      SetLastError(kzbase::kNotTheFileItself);
      return UniqueFileHandle();
    }
    return file;
  }

  bool OpenDay(const std::wstring& day) {
    constexpr DWORD kAccess = FILE_APPEND_DATA | SYNCHRONIZE;
    constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const std::wstring dayName = stem_ + L"_" + day + extension_;
    const std::wstring dayPath = folder_ + L"\\" + dayName;
    // Through the held folder, one name: a folder above swapped meanwhile leads nowhere else.
    UniqueFileHandle file = OpenDayFileItself(dayName, kAccess, kSharing);
    std::wstring actual = dayPath;
    if (!file) {
      const DWORD error = GetLastError();
      const kzbase::NotItself cause = kzbase::LastNotItself();
      // Another name beside it, made new: nothing stands there that was not made by this program.
      const std::wstring base = stem_ + L"_" + day + L"-" + std::to_wstring(GetCurrentProcessId());
      for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        const std::wstring name = base + (attempt ? L"-" + std::to_wstring(attempt) : L"") + extension_;
        actual = folder_ + L"\\" + name;
        file = held_.CreateNew(name, kAccess, kSharing);
        if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
          break;
      }
      if (!file) {
        SetLastError(error);
        return false;
      }
      const std::string why =
          error == kzbase::kNotTheFileItself
              ? std::string("something else than a file of its own stands there: ") +
                    kzbase::NotItselfText(cause)
              : "it cannot be opened (error " + std::to_string(error) + ")";
      note_ = "[kzbaselog] The day's log " + WideToUtf8(dayPath) + " is not written: " + why +
              "; this program's lines are in " + WideToUtf8(actual);
      WriteTrace((L"qp " + Utf8ToWide(note_) + L"\r\n").c_str());
    }
    file_ = std::move(file);
    day_ = day;
    std::lock_guard<std::mutex> place(g_placeLock);
    g_dayPath = dayPath;
    g_actualPath = actual;
    return true;
  }

  const std::wstring folder_;
  const kzbase::HeldFolder held_;  // borrowed: the caller holds the folder
  const std::wstring stem_, extension_;
  UniqueFileHandle file_;  // owned: the file the lines go to
  std::wstring day_;       // the day file_ was opened for
  std::string note_;       // written before the next line: where the day's lines are instead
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
  // Formatted at whatever length it has: a line naming a path of thousands of characters keeps
  // what follows the path (the error code of a failure, say) to its end.
  std::string text(512, '\0');
  va_list args;
  va_start(args, format);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    const int needed = vsnprintf(text.data(), text.size(), format, attempt);
    va_end(attempt);
    if (needed >= 0 && static_cast<size_t>(needed) < text.size()) {
      text.resize(static_cast<size_t>(needed));
      break;
    }
    // A C runtime that answers a short buffer with -1 is given twice the room; a format that fails
    // at any length gives what it wrote.
    if (needed < 0 && text.size() >= (64u << 20)) {
      text.resize(strnlen(text.data(), text.size()));
      break;
    }
    text.resize(needed >= 0 ? static_cast<size_t>(needed) + 1 : text.size() * 2);
  }
  va_end(args);
  char prefix[512];
  snprintf(prefix, sizeof prefix, "[%s %s: %d] ", file + kzlog::FileNameStart(file), function,
           line);
  Info(std::string(prefix) + text);
}
}  // namespace kzlog

namespace kzlog {
void RemoveOldLogsIn(HANDLE held, const std::wstring& folder, const std::string& stem);
}

CKZBaseLog& CKZBaseLog::GetInstance() {
  static CKZBaseLog instance;
  return instance;
}

CKZBaseLog::~CKZBaseLog() = default;

void CKZBaseLog::InitLogger(const std::string& basePath) {
  if (basePath.empty()) {
    // The start-up found no folder it may write a log in: the documented run without a log.
    OutputDebugStringA("InitLogger: no folder for the log");
    return;
  }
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
  const std::wstring wideBase = AnsiToWide(basePath);
  const size_t wideNameStart = wideBase.find_last_of(L"\\/:") + 1;
  std::wstring wideFolder = wideBase.substr(0, wideNameStart);
  if (!wideFolder.empty() && (wideFolder.back() == L'\\' || wideFolder.back() == L'/'))
    wideFolder.pop_back();
  std::wstring wideStem = wideBase.substr(wideNameStart), extension;
  const size_t wideDot = wideStem.rfind(L'.');
  if (wideDot != std::wstring::npos) {
    extension = wideStem.substr(wideDot);
    wideStem.erase(wideDot);
  }
  UniqueFileHandle owned;
  const HANDLE held = kzlog::HoldLogFolder(wideFolder, owned);
  if (!held) {
    char text[160];
    snprintf(text, sizeof text, "InitLogger: the log's folder cannot be held as itself: %lu", GetLastError());
    OutputDebugStringA(text);
    return;
  }
  kzlog::RemoveOldLogsIn(held, wideFolder, stem);
  try {
    auto file = std::make_shared<kzlog::DayFileSink>(wideFolder, held, wideStem, extension);
    if (!file->OpenToday()) {
      char text[96];
      snprintf(text, sizeof text, "InitLogger: the day's log cannot be opened: %lu", GetLastError());
      OutputDebugStringA(text);
      return;
    }
    auto logger = std::make_shared<spdlog::logger>("both", std::make_shared<kzlog::SessionTurnSink>(file));
    spdlog::register_logger(logger);
    logger_ = logger;
    logger_->set_level(spdlog::level::info);
    logger_->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v");
    logger_->flush_on(spdlog::level::info);
    if (owned) {
      std::lock_guard<std::mutex> lock(kzlog::g_temporaryLock);
      kzlog::g_heldLogFolder = std::move(owned);
    }
  } catch (const spdlog::spdlog_ex& e) {
    OutputDebugStringA(e.what());
  } catch (...) {
    OutputDebugStringA("Unknown exception in InitLogger");
  }
}

namespace {
// The day ("YYYY-MM-DD") when `name` is a file the daily log itself makes: "<stem>_YYYY-MM-DD.log",
// or "<stem>_YYYY-MM-DD-<digits>[-<digits>].log", made in place of a day's file at whose name
// something else stood. Empty for any other name.
std::string DayOfLogName(const std::string& name, const std::string& stem) {
  const std::string day = "_0000-00-00";
  const std::string extension = ".log";
  if (name.size() < stem.size() + day.size() + extension.size() ||
      name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return {};
  for (size_t i = 0; i < day.size(); ++i) {
    const char c = name[stem.size() + i];
    if (day[i] == '0' ? (c < '0' || c > '9') : c != day[i]) return {};
  }
  // What lies between the day and the extension: nothing, or "-<digits>" once or twice.
  const std::string rest = name.substr(stem.size() + day.size(),
                                       name.size() - stem.size() - day.size() - extension.size());
  int groups = 0;
  for (size_t at = 0; at < rest.size();) {
    if (rest[at] != '-' || ++groups > 2) return {};
    size_t digits = ++at;
    while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
    if (at == digits) return {};
  }
  return name.substr(stem.size() + 1, day.size() - 1);
}
}  // namespace

std::wstring PlainLogPath() {
  const std::wstring folder = kzbase::TemporaryFolder();
  if (folder.empty()) return {};
  return folder + L"\\Install.log";
}

namespace kzbase {
void HandDownTemporaryFolder(const std::wstring& place, UniqueFileHandle held) {
  std::wstring folder = place;
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  std::lock_guard<std::mutex> lock(kzlog::g_temporaryLock);
  kzlog::g_temporaryHandedDown = true;
  kzlog::g_temporaryFolder = held ? folder : std::wstring();
  kzlog::g_heldTemporary = std::move(held);
}

std::wstring TemporaryFolder() {
  {
    std::lock_guard<std::mutex> lock(kzlog::g_temporaryLock);
    if (kzlog::g_temporaryHandedDown) return kzlog::g_temporaryFolder;
  }
  return GivenTemporaryFolder();
}

std::wstring GivenTemporaryFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(temp, length);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

HANDLE HeldTemporaryFolder() {
  std::lock_guard<std::mutex> lock(kzlog::g_temporaryLock);
  return kzlog::g_heldTemporary ? kzlog::g_heldTemporary.get() : nullptr;
}
}  // namespace kzbase

std::wstring TodaysLogPath() {
  std::wstring path = PlainLogPath();
  if (path.empty()) return {};
  path.erase(path.size() - 4);  // ".log"
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t day[32];
  swprintf(day, 32, L"_%d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  path += day;
  // This program's lines went elsewhere when something else stood at the day's name.
  std::lock_guard<std::mutex> place(kzlog::g_placeLock);
  if (!kzlog::g_dayPath.empty() &&
      CompareStringOrdinal(kzlog::g_dayPath.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
    return kzlog::g_actualPath;
  return path;
}

namespace kzlog {
void RemoveOldLogsIn(HANDLE held, const std::wstring& folder, const std::string& stem) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[16];
  snprintf(today, sizeof today, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);

  const kzbase::HeldFolder folderHeld = kzbase::HeldFolder::Borrow(held);
  std::vector<kzbase::FolderEntry> entries;
  if (!folderHeld || !folderHeld.Entries(&entries)) {
    fputs("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", stdout);  // "搜索失败!" in GBK
    return;
  }
  for (const kzbase::FolderEntry& entry : entries) {
    // Only the daily log's own files: the temporary folder is shared with other programs, and a
    // file named just like the stem (or stem_anything) may well be theirs.
    const std::string day = DayOfLogName(WideToUtf8(entry.name), stem);
    if (day.empty() || day == today) continue;
    // Deleted as itself, through the held folder, one name: a link some program put at such a
    // name goes as a link where the system lets it be opened so, and otherwise stays; what it
    // leads to is never deleted. A second name of another file loses only this name, or stays
    // when that file is read-only: its read-only bit is never cleared through a name of ours.
    if (!folderHeld.Delete(entry.name)) {
      const DWORD error = GetLastError();
      TraceW(L"The earlier log %ls\\%ls stays: %lu\r\n", folder.c_str(), entry.name.c_str(), error);
    }
  }
}
}  // namespace kzlog

void RemoveOldLogs(const std::string& folder, const std::string& stem) {
  const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(AnsiToWide(folder));
  if (!held) {
    fputs("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", stdout);  // "搜索失败!" in GBK
    return;
  }
  kzlog::RemoveOldLogsIn(held.Handle(), AnsiToWide(folder), stem);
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
