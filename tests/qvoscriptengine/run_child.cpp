// A script's file calls in an installation run that ends without its clean-up, for the tests of
// killed runs:
//   qvoscript_run_child.exe <folder> <chunk file> count   runs the chunk in a run over <folder>,
//                                                         rolls it back and ends with the number of
//                                                         journal notes the chunk's calls wrote
//   qvoscript_run_child.exe <folder> <chunk file> <n>     ends itself abruptly (TerminateProcess,
//                                                         9) once the chunk's n-th note is on the
//                                                         disk, before the change it covers; past
//                                                         the chunk's last note, once it has run
// The chunk (Lua source) runs in a state filled as the engine fills its own. 64 and up: the run
// could not start or the chunk did not run.
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

#include <lua.hpp>

#include "hostfunctions_registry_files.h"
#include "rollback.h"
#include "rollback_internal.h"
#include "scriptlibs_internal.h"

namespace {

unsigned long g_flushes = 0;
unsigned long g_killAt = 0;  // 0: count only

BOOL WINAPI FlushAndCount(HANDLE journal) {
  if (!FlushFileBuffers(journal)) return FALSE;
  if (++g_flushes == g_killAt) TerminateProcess(GetCurrentProcess(), 9);
  return TRUE;
}

// Lua_DeleteFile's question when a file stays: answered by nobody, as the in-process cases answer
// it, so that no box waits for a person on the test's desktop and the calls answer alike.
int NobodyAnswers(HWND, const wchar_t*, const wchar_t*, UINT) { return 0; }
void NoExit(UINT) {}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 64;
  const std::wstring folder = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool count = std::wcscmp(argv[3], L"count") == 0;
  g_killAt = count ? 0 : std::wcstoul(argv[3], nullptr, 10);
  if (chunk.empty() || (!count && g_killAt == 0)) return 65;
  std::string why;
  if (!rollback::Begin(folder, why)) return 66;
  rollback_seams::flushJournal = &FlushAndCount;
  qvose::SetFileHostSeams({&NobodyAnswers, &NoExit});
  lua_State* L = luaL_newstate();
  qvose::PopulateState(L);
  const bool ran = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chunk") == LUA_OK &&
                   lua_pcall(L, 0, 0, 0) == LUA_OK;
  const unsigned long notes = g_flushes;
  if (!count) TerminateProcess(GetCurrentProcess(), 9);
  rollback::RollBack();
  lua_close(L);
  return ran ? static_cast<int>(notes) : 67;
}
