// The script engine: the process-wide owner of the one Lua 5.2 state in which the install logic
// runs. The state is created while the program loads (before wWinMain) with the standard libraries,
// the userdata libraries (AString, WString, RawBuffer, DllManager, GLibTab) and the host functions,
// and closed at exit. Every caller of script code goes through DoLuaBuffer or CallScriptFunction,
// whose message handler turns a script error into an error box and ends the process.
//
// The engine has no lock: callers serialise their use of the state (the install manager's mutex
// for the script events). The directory helpers are stateless and may run on any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>

struct lua_State;

// Thrown when the engine cannot work at all (the state cannot be made, a null path is handed in).
class ScriptEngineFailure : public std::runtime_error {
 public:
  explicit ScriptEngineFailure(const char* what) : std::runtime_error(what) {}
  HRESULT code() const { return E_FAIL; }
};

class QVOScriptEngine {
 public:
  // The engine; the first call creates the state.
  static QVOScriptEngine& GetInstance();

  QVOScriptEngine(const QVOScriptEngine&) = delete;
  QVOScriptEngine& operator=(const QVOScriptEngine&) = delete;
  ~QVOScriptEngine();

  // Null before creation and after CloseScriptEngine.
  lua_State* GetLuaState() const { return state_; }

  // Creates and fills the state; returns 1. Throws ScriptEngineFailure when no state can be made.
  int InitScriptEngine();
  void CloseScriptEngine();

  // Loads the resource (type, name) of the program's own module as a chunk named after the
  // resource and runs it. False when the resource is missing or empty or the chunk does not load.
  bool DoResLua(const wchar_t* type, const wchar_t* name);
  // Loads a chunk from memory and runs it with no arguments and no results.
  bool DoLuaBuffer(const char* data, size_t size, const char* chunkName);

  // Silent installations have nobody to read an error box: with this on, a script error is only
  // written to the log before the process ends. Set by the start-up before any script runs.
  static void SetSilentErrors(bool silent);
  static bool IsSilentErrors();

  // Runs the function below the `argCount` arguments on the top of `L` under the error handler;
  // returns lua_pcall's status. Script errors never come back: the handler ends the process.
  static int CallScriptFunction(lua_State* L, int argCount, int resultCount);

  // The message handler: error box (or, silent, a log line) with the message and the call stack,
  // then process end with kExitScriptError.
  static int ScriptErrorHandler(lua_State* L);

  // Appends the call stack from `level` outward to `text`; returns 0 when the level does not exist
  // (and a negative level unchanged).
  static int CallStackText(lua_State* L, int level, std::string& text);

  // "HKCR", "HKCU", "HKLM", "HKU", "HKCC" (exact case) to their root keys; anything else null.
  static HKEY ParseRegistryRoot(const wchar_t* name);

  // Moves the current directory to the parent of `path` when it is `path` itself, so `path` can be
  // removed. Throws ScriptEngineFailure for a null path.
  static void LeaveDirectoryIfCurrent(const wchar_t* path);

  // Deletes a directory tree, a file, or the files matching a wildcard pattern. Failures are skipped;
  // the Ex variant reports each file it could not delete (path, Win32 error) to `onError`.
  using DeleteErrorCallback = std::function<void(const std::wstring& path, DWORD error)>;
  static void DeleteDirectories(const wchar_t* path);
  // `traced` false: no trace line (a quiet deletion's).
  static void DeleteDirectoriesEx(const wchar_t* path, const DeleteErrorCallback& onError,
                                  bool traced = true);

 private:
  QVOScriptEngine() = default;

  lua_State* state_ = nullptr;  // owned
};

namespace qvose {
// The side effects of a script error, replaceable by tests. Production: MessageBoxW and ExitProcess.
// With a replacement exit that returns, the handler returns the error and the caller sees a failed
// status, so a test can observe the box text and the exit code.
struct EngineSeams {
  int (*messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  void (*exitProcess)(UINT code);
};
EngineSeams SetEngineSeams(const EngineSeams& seams);
EngineSeams DefaultEngineSeams();
}  // namespace qvose
