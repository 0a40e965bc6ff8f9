#include "qvoscriptengine.h"

#include <shlwapi.h>

#include <cstdio>
#include <atomic>
#include <cwchar>
#include <vector>

#include <lua.hpp>

#include "exitcodes.h"
#include "fileitself.h"
#include "hostapi.h"
#include "kzbaselog.h"
#include "place.h"
#include "rollback.h"
#include "scriptlibs_internal.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace qvose {
// Deeper stacks are cut short in the error box: listing them is quadratic in lua_getstack, and a
// runaway recursion would keep the box from ever appearing.
constexpr int kMaxListedLevels = 200;

namespace {

int EngineMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return MessageBoxW(owner, text, caption, type);
}
void EngineExitProcess(UINT code) { ExitProcess(code); }

EngineSeams g_engineSeams = {&EngineMessageBox, &EngineExitProcess};
// Written by the start-up before any script runs, read by the handler on whichever thread fails.
std::atomic<bool> g_silentErrors{false};

int AllocateBlock(lua_State* L) {
  size_t size = *static_cast<const size_t*>(lua_touserdata(L, 1));
  lua_newuserdata(L, size);
  return 1;
}

}  // namespace

EngineSeams DefaultEngineSeams() { return {&EngineMessageBox, &EngineExitProcess}; }

EngineSeams SetEngineSeams(const EngineSeams& seams) {
  EngineSeams old = g_engineSeams;
  g_engineSeams = seams;
  if (!g_engineSeams.messageBox) g_engineSeams.messageBox = &EngineMessageBox;
  if (!g_engineSeams.exitProcess) g_engineSeams.exitProcess = &EngineExitProcess;
  return old;
}

void* NewBlockOrNull(lua_State* L, size_t size) {
  if (size > kMaxBlockBytes || !lua_checkstack(L, 3)) return nullptr;
  // The allocation runs in its own protected call: a memory error must come back as nil, not end
  // the script.
  lua_pushcfunction(L, &AllocateBlock);
  lua_pushlightuserdata(L, &size);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    lua_pop(L, 1);
    return nullptr;
  }
  return lua_touserdata(L, -1);
}

void* TestBlock(lua_State* L, int index, const char* meta, size_t* size) {
  void* block = luaL_testudata(L, index, meta);
  if (size) *size = block ? lua_rawlen(L, index) : 0;
  return block;
}

void PopulateState(lua_State* L) {
  // The stock luaL_openlibs, spelled out: the order of the ten libraries is part of the state.
  static const luaL_Reg kStandard[] = {
      {"_G", luaopen_base},          {LUA_LOADLIBNAME, luaopen_package},
      {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},   {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit32},
      {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
  };
  for (const luaL_Reg& lib : kStandard) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_pop(L, 1);

  static const luaL_Reg kUserdata[] = {
      {"AString", OpenAStringLib},
      {"WString", OpenWStringLib},
      {"RawBuffer", OpenRawBufferLib},
      {"DllManager", OpenDllManagerLib},
  };
  for (const luaL_Reg& lib : kUserdata) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  CreateGlobalLibTable(L);
  RegisterHostFunctions(L);
}

}  // namespace qvose

namespace {

// The script engine exists before wWinMain: this initialiser runs while the program loads.
[[maybe_unused]] QVOScriptEngine& g_engineAtLoad = QVOScriptEngine::GetInstance();

// Script error texts are UTF-8 (the scripts' own strings), but a message may also carry bytes of
// the ANSI code page (from an AString); take UTF-8 when the bytes are valid UTF-8.
std::wstring ScriptTextToWide(const std::string& text) {
  if (text.empty()) return {};
  for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int chars = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
    if (chars <= 0) continue;
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(),
                        chars);
    return wide;
  }
  return {};
}

std::string AnsiFromWide(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes) - 1);
  return out;
}

// A resource name as text: integer ids as "#<id>".
std::wstring ResourceNameText(const wchar_t* name) {
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
  return name ? name : L"";
}

// True when the folder `path`'s pattern ("<path>\*.*") fits in MAX_PATH, as PathCombineW, which the
// tree delete has always listed folders with, requires: a deeper tree is left alone.
bool PatternFits(const std::wstring& path) {
  wchar_t pattern[MAX_PATH] = {};
  return PathCombineW(pattern, path.c_str(), L"*.*") != nullptr;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

// Whether `name` matches `pattern` as a listing by wildcard matches a long name: '*' any run of
// characters, '?' one, without case; "*.*" every name, and a pattern that ends in ".*" or "." also
// a name without a dot that matches what comes before.
bool MatchesPattern(const std::wstring& name, const std::wstring& pattern) {
  if (pattern == L"*" || pattern == L"*.*") return true;
  auto same = [](wchar_t a, wchar_t b) {
    return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
  };
  // Greedy with one point of return: linear for every pattern.
  auto glob = [&](const std::wstring& text, const std::wstring& shape) {
    size_t t = 0, s = 0, star = std::wstring::npos, resume = 0;
    while (t < text.size()) {
      if (s < shape.size() && (shape[s] == L'?' || (shape[s] != L'*' && same(shape[s], text[t])))) {
        ++t;
        ++s;
      } else if (s < shape.size() && shape[s] == L'*') {
        star = s++;
        resume = t;
      } else if (star != std::wstring::npos) {
        s = star + 1;
        t = ++resume;
      } else {
        return false;
      }
    }
    while (s < shape.size() && shape[s] == L'*') ++s;
    return s == shape.size();
  };
  if (glob(name, pattern)) return true;
  if (name.find(L'.') != std::wstring::npos) return false;
  for (const wchar_t* ending : {L".*", L"."}) {
    const size_t length = wcslen(ending);
    if (pattern.size() > length && pattern.compare(pattern.size() - length, length, ending) == 0)
      return glob(name, pattern.substr(0, pattern.size() - length));
  }
  return false;
}

void DeleteHeldTree(const wchar_t* traceName, const kzbase::HeldFolder& folder, const std::wstring& path,
                    const QVOScriptEngine::DeleteErrorCallback* onError);

// Deletes the entry `entry` of the held folder `folder` (at `path`, for the reports) through its
// handle: a folder (not a link) opened through it as itself, emptied as DeleteHeldTree empties it
// and removed once empty; anything else as DeleteThroughHandle takes it, a failure told.
void DeleteHeldEntry(const wchar_t* traceName, const kzbase::HeldFolder& folder, const std::wstring& path,
                     const kzbase::FolderEntry& entry, const QVOScriptEngine::DeleteErrorCallback* onError) {
  const std::wstring full = Joined(path, entry.name);
  if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!PatternFits(full)) return;
    // Opened through its parent as itself (no link or junction) and held: everything in it is
    // reached through it.
    const kzbase::HeldFolder child =
        folder.OpenFolder(entry.name, DELETE | FILE_LIST_DIRECTORY, kzbase::kShareEverything);
    if (child) {
      DeleteHeldTree(traceName, child, full, onError);
      QVOScriptEngine::LeaveDirectoryIfCurrent(full.c_str());
      kzbase::DeleteThroughHandle(child.Handle());  // goes only when emptied
    }
    return;
  }
  if (!folder.Delete(entry.name) && onError && *onError) {
    const DWORD error = GetLastError();
    (*onError)(full, error);
  }
}

// Deletes what the held folder `folder` (at `path`, for the reports) holds, deepest first, each
// entry through the handle of the folder it lies in: a folder swapped meanwhile for a link (or a
// folder above it) does not lead a delete elsewhere. A link or junction goes as the link where the
// system opens it so and otherwise stays (under Wine a host link opens as what it leads to, and
// stays); what it leads to is never entered. A read-only bit is cleared through the same handle,
// never through a second name of another file, which stays.
void DeleteHeldTree(const wchar_t* traceName, const kzbase::HeldFolder& folder, const std::wstring& path,
                    const QVOScriptEngine::DeleteErrorCallback* onError) {
  if (traceName) TraceW(L"%ls %ls", traceName, path.c_str());
  std::vector<kzbase::FolderEntry> entries;
  if (!folder.Entries(&entries)) return;
  for (const kzbase::FolderEntry& entry : entries) DeleteHeldEntry(traceName, folder, path, entry, onError);
}

void DeleteTree(const wchar_t* traceName, const wchar_t* path,
                const QVOScriptEngine::DeleteErrorCallback* onError) {
  if (PathIsDirectoryW(path)) {
    if (!PatternFits(path)) {
      if (traceName) TraceW(L"%ls %ls", traceName, path);
      return;
    }
    QVOScriptEngine::LeaveDirectoryIfCurrent(path);
    // The folder itself at its place, held while it is emptied; a link or junction at its name or
    // on its way is not entered, and a link at its name goes as the link where the system opens it
    // so.
    const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(path, DELETE | FILE_LIST_DIRECTORY);
    if (!held) {
      if (traceName) TraceW(L"%ls %ls", traceName, path);
      // A link at its name goes as the link, through the folder it lies in; a folder reached
      // through a link or junction on its way (or a link that does not open as itself) stays, and
      // the caller hears of it.
      const auto [parentPath, name] = kzbase::FolderAndEntryName(path);
      const kzbase::HeldFolder parent = kzbase::HeldFolder::AtItsPlace(parentPath);
      if (!(parent ? parent.Delete(name) : GetLastError() == ERROR_FILE_NOT_FOUND ||
                                               GetLastError() == ERROR_PATH_NOT_FOUND)) {
        const DWORD error = GetLastError();
        if (error == kzbase::kNotTheFileItself && onError && *onError) (*onError)(path, error);
      }
      return;
    }
    DeleteHeldTree(traceName, held, path, onError);
    kzbase::DeleteThroughHandle(held.Handle());  // goes only when emptied
    return;
  }
  // A file, or a pattern of names in one folder: each entry that matches, listed and deleted
  // through the folder held at its place.
  if (traceName) TraceW(L"%ls %ls", traceName, path);
  if (wcslen(path) >= MAX_PATH) return;
  const std::wstring pattern = path;
  const size_t slash = pattern.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : pattern.substr(0, slash);
  const std::wstring names = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);
  const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(folder);
  if (!held) {
    // Its folder reached through a link or junction: nothing in it is deleted, and the caller hears
    // of it; a folder that is not there holds nothing to delete.
    const DWORD error = GetLastError();
    if (error == kzbase::kNotTheFileItself && onError && *onError) (*onError)(pattern, error);
    return;
  }
  if (names.find_first_of(L"*?") == std::wstring::npos) {
    // A name alone is the entry it names (its long name, the dots and spaces that end it dropped).
    DeleteHeldEntry(traceName, held, folder, {kzbase::FolderAndEntryName(pattern).second, 0}, onError);
    return;
  }
  std::vector<kzbase::FolderEntry> entries;
  if (!held.Entries(&entries)) return;
  for (const kzbase::FolderEntry& entry : entries)
    if (MatchesPattern(entry.name, names)) DeleteHeldEntry(traceName, held, folder, entry, onError);
}

}  // namespace

QVOScriptEngine& QVOScriptEngine::GetInstance() {
  static QVOScriptEngine engine;
  static const int created = engine.InitScriptEngine();
  (void)created;
  return engine;
}

QVOScriptEngine::~QVOScriptEngine() { CloseScriptEngine(); }

int QVOScriptEngine::InitScriptEngine() {
  lua_State* L = luaL_newstate();  // the standard allocator and panic function
  if (!L) throw ScriptEngineFailure("lua_newstate failed");
  qvose::PopulateState(L);
  state_ = L;
  return 1;
}

void QVOScriptEngine::CloseScriptEngine() {
  if (state_) lua_close(state_);
  state_ = nullptr;
}

bool QVOScriptEngine::DoResLua(const wchar_t* type, const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  const std::wstring typeText = ResourceNameText(type);
  const std::wstring nameText = ResourceNameText(name);
  HRSRC info = FindResourceW(module, name, type);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  if (!loaded) {
    DWORD error = GetLastError();
    TraceW(L"LoadResource failed. Type : %ls ID : %ls\r\n", typeText.c_str(), nameText.c_str());
    TraceW(L"file:%hs\r\n", __FILE__);
    TraceW(L"line:%d\r\n", __LINE__);
    TraceW(L"err:%d\r\n", static_cast<int>(error));
    return false;
  }
  // FreeResource does nothing for a resource of a loaded module: there is nothing to release.
  const void* data = LockResource(loaded);
  if (!data) {
    qvose::TraceStepFailure(L"LockResource failed.", __FILE__, __LINE__, GetLastError());
    return false;
  }
  DWORD size = SizeofResource(module, info);
  if (size == 0) {
    TraceW(L"ResSize == 0\r\n");
    return false;
  }
  std::string chunkName = AnsiFromWide(nameText.c_str());
  return DoLuaBuffer(static_cast<const char*>(data), size, chunkName.c_str());
}

bool QVOScriptEngine::DoLuaBuffer(const char* data, size_t size, const char* chunkName) {
  lua_State* L = state_;
  if (!L || !data) return false;
  if (luaL_loadbuffer(L, data, size, chunkName) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceW(L"%ls\r\n", Utf8ToWide(message).c_str());
    TraceW(L"luaL_loadbuffer failed!\r\n");
    lua_pop(L, 1);
    return false;
  }
  int status = CallScriptFunction(L, 0, 0);
  if (status != LUA_OK) lua_pop(L, 1);  // the error value; leave the stack as it was
  return status == LUA_OK;
}

int QVOScriptEngine::CallScriptFunction(lua_State* L, int argCount, int resultCount) {
  int handlerIndex = lua_gettop(L) - argCount;
  lua_pushcfunction(L, &QVOScriptEngine::ScriptErrorHandler);
  lua_insert(L, handlerIndex);
  int status = lua_pcall(L, argCount, resultCount, handlerIndex);
  lua_remove(L, handlerIndex);
  return status;
}

int QVOScriptEngine::ScriptErrorHandler(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::string text = message ? message : "(null)";
  text += "\n";
  CallStackText(L, 0, text);
  std::wstring box = ScriptTextToWide(text);
  // The log keeps the error whatever happens next: it is all a silent caller can read, and the box
  // may never be answered.
  KZLOG_INFO("[Script] error, ending the installation: %s", WideToUtf8(box).c_str());
  if (!qvose::g_silentErrors.load()) {
    box += L"请向我们反馈以上错误信息，以便我们改善产品质量！";
    qvose::g_engineSeams.messageBox(nullptr, box.c_str(), L":-( 杯具，脚本执行时发生错误",
                                    MB_ICONERROR);
  }
  // The process ends here: an installation run in progress is taken back first.
  rollback::RollBack();
  qvose::g_engineSeams.exitProcess(kExitScriptError);
  // Reached only when a test replaced the exit: hand the error back to lua_pcall.
  return 1;
}

void QVOScriptEngine::SetSilentErrors(bool silent) { qvose::g_silentErrors.store(silent); }
bool QVOScriptEngine::IsSilentErrors() { return qvose::g_silentErrors.load(); }

int QVOScriptEngine::CallStackText(lua_State* L, int level, std::string& text) {
  if (level < 0) return level;
  // The listing walks outward level by level (no recursion: a deep script stack must not exhaust
  // the machine stack).
  for (int current = level;; ++current) {
    lua_Debug ar;
    if (!lua_getstack(L, current, &ar)) return 0;
    if (current - level >= qvose::kMaxListedLevels) {
      text += "--  | ...\n";
      return 0;
    }
    lua_getinfo(L, "nSlu", &ar);
    const char* prefix = "--  | ";
    if (current == 0) {
      text += "      <call stack>\n";
      prefix = "-> | ";
    }
    char numbers[64];
    text += prefix;
    if (ar.name) {
      text += ar.name;
      text += "()";
    } else {
      text += "unknown";
    }
    snprintf(numbers, sizeof numbers, " : line %d [", ar.currentline);
    text += numbers;
    text += ar.source ? ar.source : "";
    snprintf(numbers, sizeof numbers, " : line %d]\n", ar.linedefined);
    text += numbers;
  }
}

HKEY QVOScriptEngine::ParseRegistryRoot(const wchar_t* name) {
  if (!name) return nullptr;
  static const struct {
    const wchar_t* name;
    HKEY root;
  } kRoots[] = {
      {L"HKCR", HKEY_CLASSES_ROOT}, {L"HKCU", HKEY_CURRENT_USER}, {L"HKLM", HKEY_LOCAL_MACHINE},
      {L"HKU", HKEY_USERS},         {L"HKCC", HKEY_CURRENT_CONFIG},
  };
  for (const auto& entry : kRoots)
    if (wcscmp(name, entry.name) == 0) return entry.root;
  return nullptr;
}

void QVOScriptEngine::LeaveDirectoryIfCurrent(const wchar_t* path) {
  if (!path) throw ScriptEngineFailure("LeaveDirectoryIfCurrent: null path");
  wchar_t current[MAX_PATH] = {};
  DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  if (length == 0 || length >= MAX_PATH || wcscmp(current, path) != 0) return;
  wchar_t parent[MAX_PATH];
  wcscpy(parent, current);
  PathRemoveFileSpecW(parent);
  SetCurrentDirectoryW(parent);
}

void QVOScriptEngine::DeleteDirectories(const wchar_t* path) {
  if (!path) return;
  DeleteTree(L"QVOScriptEngine::DeleteDirectories", path, nullptr);
}

void QVOScriptEngine::DeleteDirectoriesEx(const wchar_t* path, const DeleteErrorCallback& onError,
                                          bool traced) {
  if (!path) return;
  DeleteTree(traced ? L"QVOScriptEngine::DeleteDirectoriesEx" : nullptr, path, &onError);
}
