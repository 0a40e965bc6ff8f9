// Host function that unpacks a 7z archive (the program's payload resource or a file) for the
// install script: Lua_UnCompress7z(source, destination [, fromFile [, onFile [, onError]]]).
#pragma once

struct lua_State;

int Lua_UnCompress7z(lua_State* L);
