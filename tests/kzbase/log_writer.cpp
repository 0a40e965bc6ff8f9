// A second program writing the daily log: log_writer.exe <base path> <tag> <lines> <start event>. The
// tests start a few at once against one base path, as an installer, its uninstaller and a second installer may.
#include <cstdlib>
#include <string>

#include <windows.h>

#include "kzbaselog.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  CKZBaseLog::GetInstance().InitLogger(argv[1]);
  if (!CKZBaseLog::GetInstance().GetLogger()) return 3;
  // All the writers begin together, once each has its log open.
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
  if (!start || WaitForSingleObject(start, 30000) != WAIT_OBJECT_0) return 4;
  CloseHandle(start);
  const int lines = std::atoi(argv[3]);
  for (int i = 0; i < lines; ++i)
    kzlog::Info(std::string(argv[2]) + " line " + std::to_string(i) + " of the writer");
  return 0;
}
