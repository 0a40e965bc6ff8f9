/* Stands at an earlier installation's Uninstall.exe in the moved-installation cases: a program
   put there by somebody else. It leaves "<its own path>.loaded" beside itself, so a test sees from
   outside that it ran (and through which road it was started), and ends with 0 having removed
   nothing. */
#include <windows.h>

#include "../load_marker.h"

int main(void) {
  LeaveLoadMarker(NULL);
  return 0;
}
