// Runs a failing script under the engine's real seams: the real error box appears (UTF-8 message,
// call stack, request to report) and, once it is closed, the process ends with exit code 0. Used
// for the manual check under Xvfb; it blocks until the box is dismissed, so it is no CTest case.
#include <windows.h>

#include <string>

#include "qvoscriptengine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::string chunk =
      "local function copy_files() error('安装失败: payload missing') end\n"
      "local function install() copy_files() end\n"
      "function QVOSE_OnInstall() install() end\n"
      "QVOSE_OnInstall()\n";
  QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=INSTSCRIPT.LUAC");
  return 3;  // never reached: the handler ends the process with 0
}
