// Small pieces shared by the registry and file host functions (hostregistry.cpp, hostfiles.cpp),
// and the person's folders Lua_RegVarByCSIDL holds (hostprograms.cpp), and nothing else. The
// script's thread only.
#pragma once

#include <windows.h>

#include <string>

#include <lua.hpp>

#include "place.h"

namespace qvose {

// Reads path argument `index` with its environment variables expanded. When the expansion does not
// fit in MAX_PATH characters it writes the trace
// "Fun:<function>, Description:<text> is too long after expansion!" and returns false; the caller
// must then touch nothing (an emptied path would name the current directory to the shell).
bool ExpandedPathArgOrTrace(lua_State* L, int index, const char* function, std::wstring& path);

// The person's folder Lua_RegVarByCSIDL holds, judged to lie at `folder` (its place, as the
// variable names it), or null when no such folder is held. Not owned: held until the variable is
// set again or the process ends.
const kzbase::HeldFolder* HeldPersonsFolderAt(const std::wstring& folder);

}  // namespace qvose
