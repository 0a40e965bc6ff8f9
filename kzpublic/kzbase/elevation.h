// Whether this process runs elevated: a program Windows elevated (an installer without a manifest
// is one) holds a full administrator token, and every Wine process holds one. What such a process
// keeps, reads back and starts must not lie where the person's programs, running with fewer
// rights, can write. Stateless; any thread.
#pragma once

namespace kzbase {

// TokenElevation of the process's own token; false when it cannot be read.
bool ProcessIsElevated();

}  // namespace kzbase
