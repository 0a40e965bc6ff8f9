// The script's JSON post, Lua_HttpPost(url [, body]): true when the server answered with success.
// It stands on the HTTP client (libcurl and the system's socket and TLS libraries), so it is a
// library of its own, qvoscriptengine_http: a program that links it offers the function to its
// scripts, and one that does not (the uninstaller) imports none of those libraries and its scripts
// have no Lua_HttpPost. Runs on the script's thread and blocks it for the whole request.
#pragma once

struct lua_State;

int Lua_HttpPost(lua_State* L);
