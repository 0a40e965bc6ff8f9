/* Holds an installer's script where it starts this program and waits for it: it sets the event
   named by its first argument (the installer has arrived) and ends once the event named by its
   second is set (the test has done what it does meanwhile), or after two minutes, so that a case
   that failed never leaves an installer waiting. Exit code 0 when it was let go, 1 otherwise. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 1;
  HANDLE arrived = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  if (arrived == NULL || go == NULL) return 1;
  SetEvent(arrived);
  return WaitForSingleObject(go, 120000) == WAIT_OBJECT_0 ? 0 : 1;
}
