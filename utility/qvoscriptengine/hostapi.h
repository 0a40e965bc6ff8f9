// What every host function of the script engine shares: the registration table of the 43 global
// Lua_ functions, and the argument, result and trace helpers they all use.
//
// Adding a host function: write `int Lua_Name(lua_State* L)` in your module, declare it in your
// module's header, and put its address in place of the null beside its name in kHostFunctions
// (hostapi.cpp). Registration skips null entries, so a script never sees a function that does not
// exist yet; it never sees a placeholder either.
//
// Host functions run on the thread that runs the script. They must not let a C++ exception escape
// (catch std::exception at the function's boundary; never catch (...) there: Lua is compiled as C++
// and its own errors are exceptions that must pass through).
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

#include <lua.hpp>

namespace qvose {

constexpr int kHostFunctionCount = 43;

struct HostFunction {
  const char* name;       // the global's name, "Lua_" + CamelCase
  lua_CFunction function;  // null until its implementation exists
};

// The table in registration order; kHostFunctionCount entries.
const HostFunction* HostFunctionTable();

// Sets each implemented host function as a global of `L`, in table order.
void RegisterHostFunctions(lua_State* L);

// The one integer reading of script values for the whole host: a number or a numeric string becomes
// the nearest integer (halves go to the even neighbour, as the 32-bit program's FPU rounds); any
// other value, NaN included, gives 0; values beyond 64 bits saturate. Use it wherever a script
// passes an "integer": lua_tointegerx rounds in the i686 build but truncates in the x86_64 one.
long long ArgInteger(lua_State* L, int index);

// Unsigned 32-bit reading: the nearest integer reduced modulo 2^32 (so -1 gives 4294967295);
// non-numbers give 0. Same answer on both builds.
uint32_t ArgUnsigned(lua_State* L, int index);

// A text argument: a string or a number (as its text) converted from UTF-8; anything else, or no
// value, is the empty text. Embedded NUL bytes end the text.
std::wstring ArgText(lua_State* L, int index);

// A path argument with its environment variables expanded into MAX_PATH characters. Returns false
// (and leaves `path` empty) when the expansion does not fit.
bool ArgExpandedPath(lua_State* L, int index, std::wstring& path);

// Pushes a UTF-16 text as a UTF-8 Lua string.
void PushText(lua_State* L, const std::wstring& text);

// The three trace lines of a failed step: `step` followed by "qp file:", "qp line:" and "qp err:".
void TraceStepFailure(const wchar_t* step, const char* file, int line, unsigned long error);
#define QVOSE_TRACE_FAILURE(step) \
  ::qvose::TraceStepFailure((step), __FILE__, __LINE__, ::GetLastError())

// "Fun:<function>, Description:<path> it's not exists!"
void TraceNotExists(const char* function, const std::wstring& path);

// Wraps a Lua C function so that a C++ exception from the standard library (std::bad_alloc while
// building a string, say) becomes a nil result instead of crossing into Lua. Lua's own errors are
// not std::exception and pass through untouched, as they must.
template <lua_CFunction Function>
int NoThrow(lua_State* L) {
  try {
    return Function(L);
  } catch (const std::exception&) {
    lua_pushnil(L);
    return 1;
  }
}

}  // namespace qvose
