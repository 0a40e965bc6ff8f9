// Reads of the install script's globals, for the start-up and the install manager. Callers
// serialise their use of the one Lua state (the start-up runs before any worker exists; the install
// manager holds its mutex).
#pragma once

#include <string>

// Text of a string or number global as UTF-8 ("" for nil or any other type).
std::string ReadGlobalUtf8(const char* name);
// The same converted to UTF-16.
std::wstring ReadGlobalText(const char* name);
// Lua truth of the global (nil and false are false).
bool ReadGlobalBool(const char* name);
// A number or numeric string as an integer (the host's one rounding rule), anything else 0.
long long ReadGlobalInteger(const char* name);
