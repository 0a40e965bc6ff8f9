// Inside the script engine: the openers of the userdata libraries and the helpers they share.
// Only the engine and its tests include this header.
#pragma once

#include <cstddef>
#include <string>

#include <lua.hpp>

namespace qvose {

// Registry names of the metatables.
inline constexpr const char kAStringMeta[] = "AStringMetaTable";
inline constexpr const char kWStringMeta[] = "WStringMetaTable";
inline constexpr const char kRawBufferMeta[] = "RawBufferMetaTable";
inline constexpr const char kDllManagerMeta[] = "DllManagerMetaTable";
inline constexpr const char kGlobalLibTableMeta[] = "GlobalLibTableMetaTable";

// Library openers for luaL_requiref (each leaves its library table on the stack).
int OpenAStringLib(lua_State* L);
int OpenWStringLib(lua_State* L);
int OpenRawBufferLib(lua_State* L);
int OpenDllManagerLib(lua_State* L);
// Creates the global GLibTab with its loading metatable.
void CreateGlobalLibTable(lua_State* L);

// Fills a fresh state: standard libraries, userdata libraries, GLibTab and host functions, in the
// engine's order. The engine uses it for its own state; tests use it for throw-away states.
void PopulateState(lua_State* L);

// The largest userdata block a script may ask for. The 32-bit program cannot hold a 2 GiB block in
// its address space; the 64-bit build refuses the same sizes so that both answer alike.
inline constexpr size_t kMaxBlockBytes = 0x7FFFFFFF;

// Pushes a new full userdata of `size` bytes and returns its block, or pushes nothing and returns
// null when the size is above kMaxBlockBytes or the allocation fails (no Lua error escapes).
void* NewBlockOrNull(lua_State* L, size_t size);

// Text in the thread's ANSI code page to UTF-16 and back; `length` counts code units (no terminator
// needed). Characters the code page lacks become its default character.
std::wstring AnsiToWide(const char* text, size_t length);
std::string WideToAnsi(const wchar_t* text, size_t length);

// The block of a full userdata whose metatable is `meta`, with its size; null otherwise.
void* TestBlock(lua_State* L, int index, const char* meta, size_t* size);

}  // namespace qvose
