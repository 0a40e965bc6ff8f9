// Whether this process runs elevated: a program Windows elevated (an installer without a manifest
// is one) holds a full administrator token, and every Wine process holds one. What such a process
// keeps, reads back and starts must not lie where the person's programs, running with fewer
// rights, can write. Stateless; any thread.
#pragma once

#include "uniquehandle.h"

namespace kzbase {

// TokenElevation of the process's own token; false when it cannot be read.
bool ProcessIsElevated();

// What an elevated process gives what it makes for itself where others could reach it: owner and
// group the Administrators, and a DACL protected from what the folder above would hand down (the
// system and the Administrators: all; the users: reading). Empty when it cannot be made.
UniqueLocalMemory AdministratorsOnlySecurity();

}  // namespace kzbase
