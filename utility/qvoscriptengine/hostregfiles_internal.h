// Small pieces shared by the registry and file host functions (hostregistry.cpp, hostfiles.cpp)
// and nothing else.
#pragma once

#include <string>

#include <lua.hpp>

namespace qvose {

// Reads path argument `index` with its environment variables expanded. When the expansion does not
// fit in MAX_PATH characters it writes the trace
// "Fun:<function>, Description:<text> is too long after expansion!" and returns false; the caller
// must then touch nothing (an emptied path would name the current directory to the shell).
bool ExpandedPathArgOrTrace(lua_State* L, int index, const char* function, std::wstring& path);

}  // namespace qvose
