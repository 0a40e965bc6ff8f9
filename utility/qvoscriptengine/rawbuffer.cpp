// RawBuffer: a zero-filled byte block with typed reads and writes at byte offsets, used to build
// structures and out-parameters for library calls. The methods also take a raw address (a light
// userdata, as a library call's "ptr" result) as their receiver, to read through a pointer.
//
// A full-userdata receiver is checked against its block: an access outside it reads nil or writes
// nothing (false). A light userdata carries no size, so only the null address is refused.
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "hostapi.h"
#include "scriptlibs_internal.h"

namespace qvose {
namespace {

struct Receiver {
  unsigned char* base = nullptr;
  size_t size = 0;
  bool bounded = false;  // a full userdata: accesses must stay inside [base, base + size)
};

bool GetReceiver(lua_State* L, int index, Receiver& receiver) {
  switch (lua_type(L, index)) {
    case LUA_TUSERDATA:
      receiver.base = static_cast<unsigned char*>(lua_touserdata(L, index));
      receiver.size = lua_rawlen(L, index);
      receiver.bounded = true;
      return true;
    case LUA_TLIGHTUSERDATA:
      receiver.base = static_cast<unsigned char*>(lua_touserdata(L, index));
      receiver.bounded = false;
      return receiver.base != nullptr;
    default:
      return false;
  }
}

// The address of `width` bytes at `offset`, or null when a bounded receiver does not hold them.
unsigned char* At(const Receiver& receiver, long long offset, size_t width) {
  if (receiver.bounded) {
    if (offset < 0 || static_cast<unsigned long long>(offset) > receiver.size ||
        width > receiver.size - static_cast<size_t>(offset))
      return nullptr;
  }
  return receiver.base + offset;
}

// Readers take (receiver, offset) from the top two slots, writers (receiver, offset, value) from the
// top three: leading extra arguments are ignored.
bool ReaderArgs(lua_State* L, Receiver& receiver, long long& offset) {
  int top = lua_gettop(L);
  if (top < 2 || !GetReceiver(L, top - 1, receiver)) return false;
  offset = ArgInteger(L, top);
  return true;
}

bool WriterArgs(lua_State* L, Receiver& receiver, long long& offset, int& value) {
  int top = lua_gettop(L);
  if (top < 3 || !GetReceiver(L, top - 2, receiver)) return false;
  offset = ArgInteger(L, top - 1);
  value = top;
  return true;
}

template <typename T>
int GetNumber(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  unsigned char* at = ReaderArgs(L, receiver, offset) ? At(receiver, offset, sizeof(T)) : nullptr;
  if (!at) {
    lua_pushnil(L);
    return 1;
  }
  T value;
  std::memcpy(&value, at, sizeof value);
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

int GetBoolean(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  unsigned char* at = ReaderArgs(L, receiver, offset) ? At(receiver, offset, 4) : nullptr;
  if (!at) {
    lua_pushnil(L);
    return 1;
  }
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  lua_pushboolean(L, value != 0);
  return 1;
}

// The length in code units of the zero-terminated text at `at`, or -1 when a bounded receiver's
// block ends before the terminator.
template <typename Char>
long long TextLength(const Receiver& receiver, const unsigned char* at) {
  if (!receiver.bounded) {
    if constexpr (sizeof(Char) == 1)
      return static_cast<long long>(std::strlen(reinterpret_cast<const char*>(at)));
    else
      return static_cast<long long>(std::wcslen(reinterpret_cast<const wchar_t*>(at)));
  }
  size_t room = (receiver.size - static_cast<size_t>(at - receiver.base)) / sizeof(Char);
  for (size_t i = 0; i < room; ++i) {
    Char unit;
    std::memcpy(&unit, at + i * sizeof(Char), sizeof unit);  // any alignment
    if (unit == 0) return static_cast<long long>(i);
  }
  return -1;
}

int GetWString(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  unsigned char* at = ReaderArgs(L, receiver, offset) ? At(receiver, offset, 0) : nullptr;
  long long length = at ? TextLength<wchar_t>(receiver, at) : -1;
  if (length < 0) {
    lua_pushnil(L);
    return 1;
  }
  std::wstring text(static_cast<size_t>(length), L'\0');
  std::memcpy(text.data(), at, text.size() * sizeof(wchar_t));
  PushText(L, text);
  return 1;
}

int GetAString(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  unsigned char* at = ReaderArgs(L, receiver, offset) ? At(receiver, offset, 0) : nullptr;
  long long length = at ? TextLength<char>(receiver, at) : -1;
  if (length < 0) {
    lua_pushnil(L);
    return 1;
  }
  PushText(L, AnsiToWide(reinterpret_cast<const char*>(at), static_cast<size_t>(length)));
  return 1;
}

int GetPointer(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  // Nothing is read: the address just past the block is still a valid answer.
  unsigned char* at = ReaderArgs(L, receiver, offset) ? At(receiver, offset, 0) : nullptr;
  if (at)
    lua_pushlightuserdata(L, at);
  else
    lua_pushnil(L);
  return 1;
}

template <typename T, bool Unsigned>
int SetNumber(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  int value = 0;
  unsigned char* at =
      WriterArgs(L, receiver, offset, value) ? At(receiver, offset, sizeof(T)) : nullptr;
  if (!at) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The low bits of the value, two's complement for negative ones.
  uint64_t bits = Unsigned ? ArgUnsigned(L, value) : static_cast<uint64_t>(ArgInteger(L, value));
  T stored = static_cast<T>(bits);
  std::memcpy(at, &stored, sizeof stored);
  lua_pushboolean(L, 1);
  return 1;
}

int SetBoolean(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  int value = 0;
  unsigned char* at = WriterArgs(L, receiver, offset, value) ? At(receiver, offset, 4) : nullptr;
  if (!at) {
    lua_pushboolean(L, 0);
    return 1;
  }
  uint32_t stored = lua_toboolean(L, value) ? 1 : 0;
  std::memcpy(at, &stored, sizeof stored);
  lua_pushboolean(L, 1);
  return 1;
}

// Copies a userdata value's whole block (an AString, a WString, another RawBuffer: terminator and
// free space included). Other values copy nothing.
int SetBlock(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  int value = 0;
  if (!WriterArgs(L, receiver, offset, value) || lua_type(L, value) != LUA_TUSERDATA) {
    lua_pushboolean(L, 0);
    return 1;
  }
  size_t size = lua_rawlen(L, value);
  unsigned char* at = At(receiver, offset, size);
  if (!at) {
    lua_pushboolean(L, 0);
    return 1;
  }
  std::memmove(at, lua_touserdata(L, value), size);  // the source may be the receiver itself
  lua_pushboolean(L, 1);
  return 1;
}

// Writes an address at the program's own pointer width.
int SetPointer(lua_State* L) {
  Receiver receiver;
  long long offset = 0;
  int value = 0;
  unsigned char* at =
      WriterArgs(L, receiver, offset, value) ? At(receiver, offset, sizeof(void*)) : nullptr;
  if (!at) {
    lua_pushboolean(L, 0);
    return 1;
  }
  int type = lua_type(L, value);
  void* address =
      type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA ? lua_touserdata(L, value) : nullptr;
  std::memcpy(at, &address, sizeof address);
  lua_pushboolean(L, 1);
  return 1;
}

int New(lua_State* L) {
  uint32_t size = ArgUnsigned(L, 1);
  void* block = size ? NewBlockOrNull(L, size) : nullptr;
  if (!block) {
    lua_pushnil(L);
    return 1;
  }
  std::memset(block, 0, size);
  luaL_setmetatable(L, kRawBufferMeta);
  return 1;
}

}  // namespace

int OpenRawBufferLib(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"OffsetGetAsInt32", NoThrow<GetNumber<int32_t>>},
      {"OffsetGetAsUInt32", NoThrow<GetNumber<uint32_t>>},
      {"OffsetGetAsInt16", NoThrow<GetNumber<int16_t>>},
      {"OffsetGetAsUInt16", NoThrow<GetNumber<uint16_t>>},
      {"OffsetGetAsInt8", NoThrow<GetNumber<int8_t>>},
      {"OffsetGetAsUInt8", NoThrow<GetNumber<uint8_t>>},
      {"OffsetGetAsWString", NoThrow<GetWString>},
      {"OffsetGetAsAString", NoThrow<GetAString>},
      {"OffsetGetAsBoolean", NoThrow<GetBoolean>},
      {"OffsetGetAsPointer", NoThrow<GetPointer>},
      {"OffsetSetAsInt32", NoThrow<SetNumber<int32_t, false>>},
      {"OffsetSetAsUInt32", NoThrow<SetNumber<uint32_t, true>>},
      {"OffsetSetAsInt16", NoThrow<SetNumber<int16_t, false>>},
      {"OffsetSetAsUInt16", NoThrow<SetNumber<uint16_t, true>>},
      {"OffsetSetAsInt8", NoThrow<SetNumber<int8_t, false>>},
      {"OffsetSetAsUInt8", NoThrow<SetNumber<uint8_t, true>>},
      {"OffsetSetAsWString", NoThrow<SetBlock>},
      {"OffsetSetAsAString", NoThrow<SetBlock>},
      {"OffsetSetAsBoolean", NoThrow<SetBoolean>},
      {"OffsetSetAsPointer", NoThrow<SetPointer>},
      {nullptr, nullptr},
  };
  static const luaL_Reg kLib[] = {{"New", NoThrow<New>}, {nullptr, nullptr}};
  if (luaL_newmetatable(L, kRawBufferMeta)) {
    luaL_setfuncs(L, kMethods, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
  luaL_newlib(L, kLib);
  return 1;
}

}  // namespace qvose
