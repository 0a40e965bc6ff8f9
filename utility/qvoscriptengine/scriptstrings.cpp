// AString and WString: text buffers that live in a userdata block, so a library function called
// through the bridge can fill them in place. The two libraries are one template over the code unit.
//
// The text is the block up to its first zero unit. A library function (or a RawBuffer write) may fill
// the whole block without a terminator, so every read stops at the block's end as well.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "hostapi.h"
#include "scriptlibs_internal.h"
#include "strconv.h"

namespace qvose {

std::wstring AnsiToWide(const char* text, size_t length) {
  if (!text || length == 0) return {};
  int chars = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (chars <= 0) return {};
  std::wstring out(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), chars);
  return out;
}

std::string WideToAnsi(const wchar_t* text, size_t length) {
  if (!text || length == 0) return {};
  int bytes =
      WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

namespace {

// Bounded views of the two kinds of block.
std::string AStringText(lua_State* L, int index) {
  size_t size = 0;
  auto* block = static_cast<const char*>(TestBlock(L, index, kAStringMeta, &size));
  return block ? std::string(block, strnlen(block, size)) : std::string();
}

std::wstring WStringText(lua_State* L, int index) {
  size_t size = 0;
  auto* block = static_cast<const wchar_t*>(TestBlock(L, index, kWStringMeta, &size));
  return block ? std::wstring(block, wcsnlen(block, size / sizeof(wchar_t))) : std::wstring();
}

struct WideKind {
  using Char = wchar_t;
  using Text = std::wstring;
  static constexpr const char* kMeta = kWStringMeta;

  // A value of any kind as this kind's text (ArgToWString).
  static Text FromArg(lua_State* L, int index) {
    if (lua_isnone(L, index)) return {};
    switch (lua_type(L, index)) {
      case LUA_TNUMBER:
      case LUA_TSTRING:
        return ArgText(L, index);
      case LUA_TUSERDATA:
        if (luaL_testudata(L, index, kAStringMeta)) {
          std::string ansi = AStringText(L, index);
          return AnsiToWide(ansi.data(), ansi.size());
        }
        return WStringText(L, index);
      default:
        return {};
    }
  }
  static Text Own(lua_State* L, int index) { return WStringText(L, index); }
  static std::wstring ToWide(const Text& text) { return text; }
  static Text FromWide(const std::wstring& text) { return text; }
  static int Compare(const Text& a, const Text& b) { return lstrcmpW(a.c_str(), b.c_str()); }
};

struct AnsiKind {
  using Char = char;
  using Text = std::string;
  static constexpr const char* kMeta = kAStringMeta;

  // ArgToAString.
  static Text FromArg(lua_State* L, int index) {
    if (lua_isnone(L, index)) return {};
    switch (lua_type(L, index)) {
      case LUA_TNUMBER:
      case LUA_TSTRING: {
        std::wstring wide = ArgText(L, index);
        return WideToAnsi(wide.data(), wide.size());
      }
      case LUA_TUSERDATA:
        if (luaL_testudata(L, index, kWStringMeta)) {
          std::wstring wide = WStringText(L, index);
          return WideToAnsi(wide.data(), wide.size());
        }
        return AStringText(L, index);
      default:
        return {};
    }
  }
  static Text Own(lua_State* L, int index) { return AStringText(L, index); }
  static std::wstring ToWide(const Text& text) { return AnsiToWide(text.data(), text.size()); }
  static Text FromWide(const std::wstring& text) { return WideToAnsi(text.data(), text.size()); }
  static int Compare(const Text& a, const Text& b) { return lstrcmpA(a.c_str(), b.c_str()); }
};

// Pushes a new value of `units` code units holding `text` (zero-filled past it); false (nothing
// pushed) when the block cannot be had.
template <typename Kind>
bool PushNew(lua_State* L, const typename Kind::Text& text, size_t units) {
  using Char = typename Kind::Char;
  if (units > kMaxBlockBytes / sizeof(Char)) return false;
  auto* block = static_cast<Char*>(NewBlockOrNull(L, units * sizeof(Char)));
  if (!block) return false;
  // The whole block is cleared, not just the part after the text: a script must never read what
  // the allocator left there.
  std::memset(block, 0, units * sizeof(Char));
  std::memcpy(block, text.data(), text.size() * sizeof(Char));
  luaL_setmetatable(L, Kind::kMeta);
  return true;
}

template <typename Kind>
int New(lua_State* L) {
  long long capacity = ArgInteger(L, 1);
  if (lua_isnone(L, 2) && capacity < 1) {
    lua_pushnil(L);
    return 1;
  }
  typename Kind::Text text = Kind::FromArg(L, 2);
  const unsigned long long length = text.size();
  unsigned long long units =
      capacity > 0 && length < static_cast<unsigned long long>(capacity) ? capacity : length + 1;
  if (!PushNew<Kind>(L, text, static_cast<size_t>(units))) lua_pushnil(L);
  return 1;
}

template <typename Kind>
int Index(lua_State* L) {
  using Char = typename Kind::Char;
  size_t size = 0;
  auto* block = static_cast<const Char*>(TestBlock(L, 1, Kind::kMeta, &size));
  long long position = ArgInteger(L, 2);
  if (!block || position < 0 || static_cast<unsigned long long>(position) >= size / sizeof(Char)) {
    lua_pushnil(L);
    return 1;
  }
  // One code unit as a character: an AString byte goes through the ANSI code page, so bytes
  // 0x80..0xFF read as the characters they stand for.
  typename Kind::Text unit(1, block[position]);
  std::wstring wide = unit[0] ? Kind::ToWide(unit) : std::wstring();
  PushText(L, wide);
  return 1;
}

template <typename Kind>
int NewIndex(lua_State* L) {
  using Char = typename Kind::Char;
  size_t size = 0;
  auto* block = static_cast<Char*>(TestBlock(L, 1, Kind::kMeta, &size));
  if (!block) return 0;
  long long position = ArgInteger(L, 2);
  typename Kind::Text replacement = Kind::FromWide(ArgText(L, 3));
  const size_t length = Kind::Own(L, 1).size();
  // Position 0 stays as it is, and the terminator can never be overwritten.
  if (position >= 1 && static_cast<unsigned long long>(position) < length && !replacement.empty())
    block[position] = replacement[0];
  return 0;
}

template <typename Kind>
int Len(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(Kind::Own(L, 1).size()));
  return 1;
}

template <typename Kind>
int ToString(lua_State* L) {
  PushText(L, Kind::ToWide(Kind::Own(L, 1)));
  return 1;
}

template <typename Kind>
int Concat(lua_State* L) {
  typename Kind::Text joined = Kind::FromArg(L, 1) + Kind::FromArg(L, 2);
  if (!PushNew<Kind>(L, joined, joined.size() + 1)) lua_pushnil(L);
  return 1;
}

template <typename Kind>
int Equal(lua_State* L) {
  bool equal = luaL_testudata(L, 1, Kind::kMeta) && luaL_testudata(L, 2, Kind::kMeta) &&
               Kind::Compare(Kind::Own(L, 1), Kind::Own(L, 2)) == 0;
  lua_pushboolean(L, equal);
  return 1;
}

template <typename Kind>
int OpenLib(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"__index", NoThrow<Index<Kind>>},       {"__newindex", NoThrow<NewIndex<Kind>>},
      {"__len", NoThrow<Len<Kind>>},           {"__tostring", NoThrow<ToString<Kind>>},
      {"__concat", NoThrow<Concat<Kind>>},     {"__eq", NoThrow<Equal<Kind>>},
      {nullptr, nullptr},
  };
  static const luaL_Reg kLib[] = {{"New", NoThrow<New<Kind>>}, {nullptr, nullptr}};
  if (luaL_newmetatable(L, Kind::kMeta)) luaL_setfuncs(L, kMethods, 0);
  lua_pop(L, 1);
  luaL_newlib(L, kLib);
  return 1;
}

}  // namespace

int OpenAStringLib(lua_State* L) { return OpenLib<AnsiKind>(L); }
int OpenWStringLib(lua_State* L) { return OpenLib<WideKind>(L); }

}  // namespace qvose
