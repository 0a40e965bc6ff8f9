// The installer's log facade: one process-wide object holding the single spdlog logger "both" (a
// daily file in the temporary folder, written only as itself: see InitLogger), plus InstallLogW, which writes one debugger trace line and one
// log line per call. Any thread may log; spdlog's sink serialises writers.
//
// spdlog headers are expensive to compile (seconds per file), so only kzbaselog.cpp includes them.
// Other modules log with KZLOG_INFO (printf-style, UTF-8 arguments), which adds the source prefix
// "[file function: line] " that every line of this log starts with.
#pragma once

#include <memory>
#include <string>

#include "uniquehandle.h"

namespace spdlog { class logger; }

class CKZBaseLog {
 public:
  static CKZBaseLog& GetInstance();
  virtual ~CKZBaseLog();

  // Removes earlier days' log files beside basePath, then opens the daily logger on basePath (an
  // ANSI path, e.g. "%TEMP%\Install.log" expanded): its lines go to "<stem>_YYYY-MM-DD<extension>"
  // of the day they are written. The folder is held from here to the process's end: the one the
  // start-up handed down (kzbase::HandDownTemporaryFolder), or else the folder opened at its place
  // (no link on its way: place.h); every file of the log in it, the earlier days' deleted
  // too, is reached through that handle, one name at a time. A folder that cannot be held gets no
  // log file. The day's file is made new or opened as itself (fileitself.h): where
  // a link, a junction, a file of more than one name or anything else stands at its name, the lines
  // go to a file made new beside it, "<stem>_YYYY-MM-DD-<pid>[-<n>]<extension>", which begins with a
  // line naming the day's file, and the debugger trace says so. Failures go to the debugger only;
  // afterwards the logger may be absent and every log call is skipped.
  void InitLogger(const std::string& basePath);

  // Empty until InitLogger succeeds.
  std::shared_ptr<spdlog::logger> GetLogger() const { return logger_; }

 private:
  CKZBaseLog() = default;
  std::shared_ptr<spdlog::logger> logger_;
};

// "<temporary folder>\Install.log" (kzbase::TemporaryFolder(), at most 260 characters): the base
// path of the daily log that the installer and its uninstaller write. Empty when the program's
// start-up found no temporary folder it may write in.
std::wstring PlainLogPath();

// The file the daily log of PlainLogPath() writes today: "<temporary folder>\Install_YYYY-MM-DD.log",
// the name to give a person who should read it; the file made in its place when this program's
// logger found something else standing at that name (InitLogger).
std::wstring TodaysLogPath();

// Deletes files in `folder` whose name is `stem` + "_" + a date + ".log", or a file made in place of
// such a day's file (`stem` + "_" + a date + "-<pid>[-<n>].log"), for a day other than today. Each
// goes through a handle on itself: a link at such a name goes as the link where the system opens it
// so, and otherwise stays; what it leads to is never deleted. A second name of another file loses
// only that name, and stays when the file is read-only (its bit is never cleared through it).
void RemoveOldLogs(const std::string& folder, const std::string& stem);

namespace kzbase {
// The temporary folder this program writes its log and its private folders in. The program's
// start-up finds it, judges where it leads and holds it (the rule lives in a layer above this
// one), then hands it down here: `place` the judged final path, `held` that folder opened at its
// place, kept until the process ends. Handed down empty, the program has no temporary folder it
// may write in. Until anything is handed down (tests, tools), GetTempPathW's folder, not held.
void HandDownTemporaryFolder(const std::wstring& place, UniqueFileHandle held);
// The folder, without a trailing separator; empty when the start-up found none it may write in.
std::wstring TemporaryFolder();
// The folder GetTempPathW gives (TMP or TEMP, as this process was given them), without a trailing
// separator: what a start-up judges first. Empty when it cannot be read.
std::wstring GivenTemporaryFolder();
// The handle the start-up holds the folder by; null when it handed none down.
HANDLE HeldTemporaryFolder();
}  // namespace kzbase

// printf-style (wide) message: "qp " + message to the debugger, and
// "[installmgr <function>: <line>] <message>" (trailing line ends removed) to the log.
void InstallLogW(const char* function, int line, const wchar_t* format, ...);

// Writes "qp " + the formatted text to the debugger (buffer of 1024 wide characters).
void TraceW(const wchar_t* format, ...);
// The same without the "qp " prefix, for the few lines whose text is fixed without it.
void TraceUnprefixedW(const wchar_t* format, ...);

// The three trace lines of a failed Win32 call, each "qp " + `message` + one tail: "qp file:%s\r\n",
// "qp line:%d\r\n", "qp err:%d\r\n". `error` is the GetLastError() value captured by the caller.
void TraceFailure(const wchar_t* message, const char* file, int line, unsigned long error);

namespace kzlog {
// Test seam: every debugger trace line goes through this function (OutputDebugStringW by default).
using TraceSink = void (*)(const wchar_t* text);
TraceSink SetTraceSink(TraceSink sink);
void WriteTrace(const wchar_t* text);
// Writes an already formatted UTF-8 line at info level; skipped when there is no logger.
void Info(const std::string& utf8Line);
// "[<file name> <function>: <line>] " + printf-formatted UTF-8 text of any length, at info level.
void InfoF(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}  // namespace kzlog

#define KZLOG_INFO(...) ::kzlog::InfoF(__FILE__, __func__, __LINE__, __VA_ARGS__)
