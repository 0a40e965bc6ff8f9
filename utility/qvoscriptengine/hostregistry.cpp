// Registry values and keys, and COM server registration, for the install script.
//
// No call passes a WOW64 view flag: the 32-bit installer works in the view Windows gives a 32-bit
// process, which is where its own uninstall entry is expected to live.
#include "hostfunctions_registry_files.h"

#include <ole2.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "changenotes.h"
#include "hostapi.h"
#include "hostregfiles_internal.h"
#include "kzbaselog.h"
#include "processstart.h"
#include "safeload.h"
#include "qvoscriptengine.h"
#include "uniquehandle.h"

namespace qvose {
namespace {

// Keys that are created or changed are opened for reading and writing; keys that are only read
// are opened for reading, so values under keys the user may read but not write are still found.
constexpr REGSAM kWriteAccess = KEY_READ | KEY_WRITE;
constexpr REGSAM kReadAccess = KEY_READ;
constexpr DWORD kDefaultRegsvr32TimeoutMs = 60 * 1000;

HKEY DefaultResolveRoot(const wchar_t* name) { return QVOScriptEngine::ParseRegistryRoot(name); }

RegistryHostSeams g_registrySeams = {&DefaultResolveRoot, kDefaultRegsvr32TimeoutMs};

HKEY ResolveRoot(const std::wstring& name) { return g_registrySeams.resolveRoot(name.c_str()); }

// OleInitialize for the duration of a call; undone only when it succeeded (a thread already in
// the multithreaded apartment gets RPC_E_CHANGED_MODE and must not be uninitialised).
class OleScope {
 public:
  OleScope() : initialised_(SUCCEEDED(OleInitialize(nullptr))) {}
  ~OleScope() {
    if (initialised_) OleUninitialize();
  }
  OleScope(const OleScope&) = delete;
  OleScope& operator=(const OleScope&) = delete;

 private:
  bool initialised_;
};

// A sub key that names nothing below the root. Deleting "every key under it" would be the root.
bool NamesNoSubKey(const std::wstring& subKey) {
  return subKey.find_first_not_of(L"\\ ") == std::wstring::npos;
}

// Deletes `name` under `parent` with all its descendants, depth first. The first error ends the
// walk and is the result.
LONG DeleteKeyTree(HKEY parent, const wchar_t* name) {
  {
    UniqueRegKey key;
    LONG rc = RegOpenKeyExW(parent, name, 0, kWriteAccess, key.put());
    if (rc != ERROR_SUCCESS) return rc;
    wchar_t child[256];
    for (;;) {
      DWORD length = ARRAYSIZE(child);
      rc = RegEnumKeyExW(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return rc;
      rc = DeleteKeyTree(key.get(), child);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }  // the key is closed before it is removed from its parent
  return RegDeleteKeyExW(parent, name, 0, 0);
}

// Hex digit pairs to bytes; an odd last digit is a byte of its own. False for any other character.
bool ParseHexBytes(const std::wstring& text, std::vector<BYTE>& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (size_t j = i; j < i + 2 && j < text.size(); ++j) {
      wchar_t c = text[j];
      unsigned digit;
      if (c >= L'0' && c <= L'9') digit = c - L'0';
      else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
      else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
      else return false;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<BYTE>(value));
  }
  return true;
}

// Registry text data is not a path: it is expanded without the MAX_PATH limit of path arguments,
// so a long uninstall command line is stored whole rather than cut or dropped.
std::wstring ExpandText(const std::wstring& text) {
  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring expanded(needed, L'\0');
  DWORD written = ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed);
  if (written == 0 || written > needed) return {};
  expanded.resize(wcsnlen(expanded.c_str(), written));
  return expanded;
}

// The value's data as UTF-16 text: up to its first NUL or its end.
bool ReadTextValue(HKEY key, const std::wstring& valueName, DWORD size, std::wstring& text) {
  // The value may grow between the size query and the read; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (rc == ERROR_MORE_DATA) {
      size = bytes;
      continue;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    text.assign(buffer.data(), wcsnlen(buffer.data(), bytes / sizeof(wchar_t)));
    return true;
  }
  return false;
}

int RegQuery(lua_State* L) {
  std::wstring rootName = ArgText(L, 1);
  std::wstring subKey = ArgText(L, 2);
  std::wstring valueName = ArgText(L, 3);

  HKEY root = ResolveRoot(rootName);
  UniqueRegKey key;
  if (!root || RegOpenKeyExW(root, subKey.c_str(), 0, kReadAccess, key.put()) != ERROR_SUCCESS) {
    lua_pushnil(L);
    return 1;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    lua_pushnil(L);
    return 1;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring text;
    if (ReadTextValue(key.get(), valueName, size, text))
      PushText(L, text);
    else
      lua_pushnil(L);
    return 1;
  }
  if (type == REG_DWORD) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    DWORD readType = 0;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &readType,
                         reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS &&
        readType == REG_DWORD && bytes == sizeof value) {
      lua_pushnumber(L, static_cast<lua_Number>(value));
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

int RegAdd(lua_State* L) {
  std::wstring rootName = ArgText(L, 1);
  std::wstring subKey = ArgText(L, 2);
  std::wstring valueName = ArgText(L, 3);
  std::wstring typeToken = ArgText(L, 4);
  bool overwrite = lua_toboolean(L, 6) != 0;

  // The bytes to write, decided before anything is touched.
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  auto setText = [&data](const std::wstring& text) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    data.assign(begin, begin + (text.size() + 1) * sizeof(wchar_t));  // with its NUL
  };
  if (typeToken == L"REG_SZ") {
    type = REG_SZ;
    setText(ExpandText(ArgText(L, 5)));
  } else if (typeToken == L"REG_EXPAND_SZ") {
    type = REG_EXPAND_SZ;
    setText(ArgText(L, 5));
  } else if (typeToken == L"REG_DWORD") {
    type = REG_DWORD;
    DWORD value = ArgUnsigned(L, 5);
    const BYTE* begin = reinterpret_cast<const BYTE*>(&value);
    data.assign(begin, begin + sizeof value);
  } else if (typeToken == L"REG_BINARY") {
    type = REG_BINARY;
    std::wstring hex = ArgText(L, 5);
    if (!ParseHexBytes(hex, data)) {
      TraceW(L"RegAdd %ls\\%ls %ls: REG_BINARY data is not hexadecimal: %ls\r\n", rootName.c_str(),
             subKey.c_str(), valueName.c_str(), hex.c_str());
      lua_pushboolean(L, 0);
      return 1;
    }
  }

  HKEY root = ResolveRoot(rootName);
  // An installation run notes the value's earlier state (or the key it makes) first, so that a
  // failed run puts it back.
  if (root && !rollback::BeforeRegistryWrite(root, subKey, valueName)) {
    TraceW(L"RegAdd %ls\\%ls %ls: cannot note it in the run's journal, errcode: %lu\r\n",
           rootName.c_str(), subKey.c_str(), valueName.c_str(), GetLastError());
    lua_pushboolean(L, 0);
    return 1;
  }
  UniqueRegKey key;
  LONG rc = root ? RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   kWriteAccess, nullptr, key.put(), nullptr)
                 : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) {
    TraceW(L"RegCreateKeyEx %ls\\%ls failed, errcode: %ld\r\n", rootName.c_str(), subKey.c_str(),
           rc);
    lua_pushboolean(L, 0);
    return 1;
  }
  if (!overwrite && RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr,
                                     nullptr) != ERROR_FILE_NOT_FOUND) {
    lua_pushboolean(L, 1);  // the value is there already and is kept
    return 1;
  }
  if (type == REG_NONE) {
    lua_pushboolean(L, 1);  // an unknown type token writes nothing; the key stays created
    return 1;
  }
  rc = RegSetValueExW(key.get(), valueName.c_str(), 0, type, data.data(),
                      static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) {
    TraceW(L"RegSetValueEx %ls\\%ls %ls failed, errcode: %ld\r\n", rootName.c_str(),
           subKey.c_str(), valueName.c_str(), rc);
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int RegDel(lua_State* L) {
  int argumentCount = lua_gettop(L);
  std::wstring rootName = ArgText(L, 1);
  std::wstring subKey = ArgText(L, 2);

  if (NamesNoSubKey(subKey)) {
    TraceW(L"RegDel %ls: no sub key given, nothing deleted\r\n", rootName.c_str());
    lua_pushboolean(L, 0);
    return 1;
  }
  HKEY root = ResolveRoot(rootName);

  if (argumentCount == 2) {
    // An installation run notes the key's whole content first, so that a failed run makes it again.
    if (root && !rollback::BeforeRegistryKeyDelete(root, subKey)) {
      TraceW(L"RegDel %ls\\%ls: cannot note it in the run's journal, errcode: %lu\r\n",
             rootName.c_str(), subKey.c_str(), GetLastError());
      lua_pushboolean(L, 0);
      return 1;
    }
    UniqueRegKey rootKey;
    LONG rc = root ? RegOpenKeyExW(root, nullptr, 0, kWriteAccess, rootKey.put())
                   : ERROR_INVALID_HANDLE;
    if (rc != ERROR_SUCCESS) {
      TraceW(L"OpenKey %ls failed, errcode: %ld\r\n", rootName.c_str(), rc);
    } else {
      rc = DeleteKeyTree(rootKey.get(), subKey.c_str());
      if (rc != ERROR_SUCCESS)
        TraceW(L"DeleteSubKey %ls failed, errcode: %ld", subKey.c_str(), rc);
    }
  } else {
    std::wstring valueName = ArgText(L, 3);
    UniqueRegKey key;
    if (root && RegOpenKeyExW(root, subKey.c_str(), 0, kWriteAccess, key.put()) == ERROR_SUCCESS) {
      // The value's earlier state is noted first, as for a write.
      if (!rollback::BeforeRegistryWrite(root, subKey, valueName)) {
        TraceW(L"RegDel %ls\\%ls %ls: cannot note it in the run's journal, errcode: %lu\r\n",
               rootName.c_str(), subKey.c_str(), valueName.c_str(), GetLastError());
        lua_pushboolean(L, 0);
        return 1;
      }
      RegDeleteValueW(key.get(), valueName.c_str());
      TraceW(L"Delete Value %ls, %ls, %ls", rootName.c_str(), subKey.c_str(), valueName.c_str());
    }
  }
  lua_pushboolean(L, 1);
  return 1;
}

int RegSvr32(lua_State* L) {
  bool registering = lua_toboolean(L, 2) != 0;
  OleScope ole;
  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_RegSvr32", path)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (!PathFileExistsW(path.c_str())) {
    TraceNotExists("Lua_RegSvr32", path);
    lua_pushboolean(L, 0);
    return 1;
  }
  // The server's own dependencies come from its folder and the system folder.
  UniqueModule module(kzbase::LoadLibrarySafely(path.c_str()));
  if (!module) {
    DWORD error = GetLastError();
    TraceW(L"Fun:%hs, Description: LoadLibrary %ls Failed!\r\n", "Lua_RegSvr32", path.c_str());
    TraceStepFailure(L"", __FILE__, __LINE__, error);
    lua_pushboolean(L, 0);
    return 1;
  }
  using EntryPoint = HRESULT(STDAPICALLTYPE*)();
  auto entry = reinterpret_cast<EntryPoint>(
      GetProcAddress(module.get(), registering ? "DllRegisterServer" : "DllUnregisterServer"));
  lua_pushboolean(L, entry && SUCCEEDED(entry()));
  return 1;
}

int RegistDll(lua_State* L) {
  std::wstring switches = ArgText(L, 2);
  OleScope ole;
  std::wstring path;
  if (!ExpandedPathArgOrTrace(L, 1, "Lua_RegistDll", path)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (!PathFileExistsW(path.c_str())) {
    TraceNotExists("Lua_RegistDll", path);
    lua_pushboolean(L, 0);
    return 1;
  }
  // regsvr32 is named by its full path in the system folder: a bare name would also be looked for
  // in the installer's own folder (a download folder, typically), where anyone can plant one.
  wchar_t systemFolder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(systemFolder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    QVOSE_TRACE_FAILURE(L"GetSystemDirectory failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  std::wstring program = std::wstring(systemFolder) + L"\\regsvr32.exe";
  std::wstring commandLine = L"\"" + program + L"\" " + switches + L" \"" + path + L"\"";

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!kzbase::StartTryingOnceMore(program.c_str(), [&] {
        return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info);
      })) {
    TraceW(L"reg failed!!! %d", static_cast<int>(GetLastError()));
    lua_pushboolean(L, 0);
    return 1;
  }
  UniqueKernelHandle process(info.hProcess);
  UniqueKernelHandle thread(info.hThread);

  DWORD waited = WaitForSingleObject(process.get(), g_registrySeams.regsvr32TimeoutMs);
  if (waited != WAIT_OBJECT_0) {
    // Left running: killing it halfway through a registration could leave half the entries.
    TraceW(L"regsvr32 %ls did not finish within %lu ms\r\n", path.c_str(),
           g_registrySeams.regsvr32TimeoutMs);
    lua_pushboolean(L, 0);
    return 1;
  }
  DWORD exitCode = 1;
  if (!GetExitCodeProcess(process.get(), &exitCode)) {
    QVOSE_TRACE_FAILURE(L"GetExitCodeProcess failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  if (exitCode != 0) {
    TraceW(L"regsvr32 %ls %ls exited with code %lu\r\n", switches.c_str(), path.c_str(), exitCode);
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

RegistryHostSeams DefaultRegistryHostSeams() {
  return {&DefaultResolveRoot, kDefaultRegsvr32TimeoutMs};
}

RegistryHostSeams SetRegistryHostSeams(const RegistryHostSeams& seams) {
  RegistryHostSeams old = g_registrySeams;
  g_registrySeams = seams;
  if (!g_registrySeams.resolveRoot) g_registrySeams.resolveRoot = &DefaultResolveRoot;
  if (g_registrySeams.regsvr32TimeoutMs == 0)
    g_registrySeams.regsvr32TimeoutMs = kDefaultRegsvr32TimeoutMs;
  return old;
}

int Lua_RegSvr32(lua_State* L) { return NoThrow<RegSvr32>(L); }
int Lua_RegistDll(lua_State* L) { return NoThrow<RegistDll>(L); }
int Lua_RegQuery(lua_State* L) { return NoThrow<RegQuery>(L); }
int Lua_RegAdd(lua_State* L) { return NoThrow<RegAdd>(L); }
int Lua_RegDel(lua_State* L) { return NoThrow<RegDel>(L); }

}  // namespace qvose
