// RawBuffer: typed reads and writes at offsets, bounds of a full-userdata receiver, raw addresses.
#include <gtest/gtest.h>

#include <cstdint>

#include "scriptfixture.h"

namespace {

using qvotest::ExpectChunks;

TEST(RawBuffer, NewGivesZeroFilledBlocks) {
  ExpectChunks({
      {"return RawBuffer.New(0), RawBuffer.New(), RawBuffer.New('x'), RawBuffer.New({})",
       "nil,nil,nil,nil"},
      {"local b = RawBuffer.New(8) return b:OffsetGetAsUInt32(0), b:OffsetGetAsUInt32(4)", "0,0"},
      {"local b = RawBuffer.New('16') return b:OffsetGetAsUInt32(12), b:OffsetGetAsUInt32(13)",
       "0,nil"},
      // Sizes the 32-bit program could never hold are refused on both builds.
      {"return RawBuffer.New(2^31), RawBuffer.New(-1), RawBuffer.New(4294967295)", "nil,nil,nil"},
  });
}

TEST(RawBuffer, TypedValuesRoundTrip) {
  ExpectChunks({
      {"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 4294967295) "
       "return b:OffsetGetAsInt32(0), b:OffsetGetAsUInt32(0), b:OffsetGetAsBoolean(0)",
       "-1,4294967295,true"},
      {"local b = RawBuffer.New(4) b:OffsetSetAsUInt8(0, 300) b:OffsetSetAsUInt8(1, 200) "
       "return b:OffsetGetAsUInt8(0), b:OffsetGetAsInt8(1), b:OffsetGetAsUInt8(1)",
       "44,-56,200"},
      {"local b = RawBuffer.New(4) b:OffsetSetAsInt16(0, -2) b:OffsetSetAsUInt16(2, 70000) "
       "return b:OffsetGetAsUInt16(0), b:OffsetGetAsInt16(0), b:OffsetGetAsUInt16(2)",
       "65534,-2,4464"},
      {"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, -123456) return b:OffsetGetAsInt32(0)",
       "-123456"},
      {"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, 0x12345678) "
       "return b:OffsetGetAsUInt8(0), b:OffsetGetAsUInt8(3), b:OffsetGetAsUInt16(1)",
       "120,18,13398"},
      {"local b = RawBuffer.New(5) b:OffsetSetAsInt32(1, 7) return b:OffsetGetAsInt32(1)", "7"},
      {"local b = RawBuffer.New(8) b:OffsetSetAsBoolean(0, 'x') b:OffsetSetAsBoolean(4, false) "
       "return b:OffsetGetAsUInt32(0), b:OffsetGetAsBoolean(4)",
       "1,false"},
  });
}

// Offsets are rounded to the nearest integer, halves to even, on both builds (the x86_64 Lua
// truncates in lua_tointegerx, the i686 one rounds).
TEST(RawBuffer, FractionalOffsetsRoundToNearest) {
  ExpectChunks({
      {"local b = RawBuffer.New(4) for i = 0, 3 do b:OffsetSetAsUInt8(i, 10 + i) end "
       "return b:OffsetGetAsUInt8(1.5), b:OffsetGetAsUInt8(2.5), b:OffsetGetAsUInt8(0.4), "
       "b:OffsetGetAsUInt8(2.6), b:OffsetGetAsUInt8('1.5')",
       "12,12,10,13,12"},
      {"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, -1.5) return b:OffsetGetAsInt32(0)", "-2"},
  });
}

TEST(RawBuffer, AccessesOutsideTheBlockAreRefused) {
  ExpectChunks({
      {"local b = RawBuffer.New(8) "
       "return b:OffsetGetAsUInt32(4), b:OffsetGetAsUInt32(5), b:OffsetGetAsUInt32(-1), "
       "b:OffsetGetAsUInt8(8), b:OffsetGetAsInt16(7), b:OffsetGetAsUInt32(2^53), "
       "b:OffsetGetAsBoolean(6)",
       "0,nil,nil,nil,nil,nil,nil"},
      {"local b = RawBuffer.New(8) "
       "return b:OffsetSetAsUInt32(4, 1), b:OffsetSetAsUInt32(5, 1), b:OffsetSetAsUInt8(-1, 1), "
       "b:OffsetSetAsInt16(7, 1), b:OffsetSetAsBoolean(8, true), b:OffsetSetAsUInt8(1e300, 1)",
       "true,false,false,false,false,false"},
      // Nothing outside the block changed: a neighbour allocated right after is still zero.
      {"local b = RawBuffer.New(4) local c = RawBuffer.New(64) "
       "for i = 1, 64 do b:OffsetSetAsUInt32(i, 0xFFFFFFFF) end "
       "local sum = 0 for i = 0, 60, 4 do sum = sum + c:OffsetGetAsUInt32(i) end return sum",
       "0"},
      {"local b = RawBuffer.New(4) return b:OffsetGetAsPointer(4) ~= nil, b:OffsetGetAsPointer(5), "
       "b:OffsetGetAsPointer(-1)",
       "true,nil,nil"},
  });
}

TEST(RawBuffer, TextsAtOffsets) {
  ExpectChunks({
      {"local b = RawBuffer.New(16) b:OffsetSetAsWString(2, WString.New(0, 'hi')) "
       "return b:OffsetGetAsWString(2), b:OffsetGetAsUInt16(2), b:OffsetGetAsUInt16(6)",
       "hi,104,0"},
      {"local b = RawBuffer.New(16) b:OffsetSetAsAString(0, AString.New(0, 'ansi')) "
       "return b:OffsetGetAsAString(0), b:OffsetGetAsAString(2), b:OffsetGetAsAString(15)",
       "ansi,si,"},
      {"local b = RawBuffer.New(8) b:OffsetSetAsWString(0, WString.New(0, '宽字')) "
       "return b:OffsetGetAsWString(0), b:OffsetGetAsWString(2)",
       "宽字,字"},
      // No terminator inside the block: nil, never a read past it.
      {"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 0x41414141) "
       "return b:OffsetGetAsAString(0), b:OffsetGetAsWString(0), b:OffsetGetAsAString(4)",
       "nil,nil,nil"},
      // The whole source block is copied: too big for the room left, or not a userdata.
      {"local b = RawBuffer.New(8) "
       "return b:OffsetSetAsWString(4, WString.New(3)), b:OffsetSetAsWString(2, WString.New(3)), "
       "b:OffsetSetAsAString(0, 'lua string'), b:OffsetSetAsWString(0, 5), "
       "b:OffsetSetAsWString(0, b)",
       "false,true,false,false,true"},
  });
}

TEST(RawBuffer, PointersAreReceiversToo) {
  ExpectChunks({
      // A light userdata has no methods of its own: the buffer's methods take it as receiver.
      {"local b = RawBuffer.New(8) b:OffsetSetAsUInt32(0, 0xCAFE) b:OffsetSetAsUInt32(4, 77) "
       "local p = b:OffsetGetAsPointer(0) local q = b:OffsetGetAsPointer(4) "
       "b.OffsetSetAsUInt8(q, 1, 1) "
       "return b.OffsetGetAsUInt32(p, 0), b.OffsetGetAsUInt32(q, 0), b.OffsetGetAsUInt32(p, 4)",
       "51966,333,333"},
      // Receiver and offset are the top two values: leading extra arguments are ignored.
      {"local b = RawBuffer.New(4) b:OffsetSetAsUInt8(2, 9) "
       "return b.OffsetGetAsUInt8('junk', {}, b, 2), b.OffsetSetAsUInt8(1, b, 3, 5), "
       "b:OffsetGetAsUInt8(3)",
       "9,true,5"},
  });
}

TEST(RawBuffer, BadReceiversAndMissingArguments) {
  ExpectChunks({
      {"local b = RawBuffer.New(4) "
       "return b:OffsetGetAsInt32(), b.OffsetGetAsInt32(), b.OffsetGetAsInt32(5, 0), "
       "b.OffsetGetAsWString('text', 0), b.OffsetGetAsPointer({}, 0)",
       "nil,nil,nil,nil,nil"},
      {"local b = RawBuffer.New(4) "
       "return b:OffsetSetAsInt32(0), b.OffsetSetAsInt32(), b.OffsetSetAsInt32('s', 0, 1), "
       "b:OffsetSetAsBoolean(0)",
       "false,false,false,false"},
      // A value that is not a number writes 0; an offset that is not a number means 0.
      {"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 5) b:OffsetSetAsInt32(0, {}) "
       "b:OffsetSetAsUInt8('x', 3) return b:OffsetGetAsUInt32(0)",
       "3"},
      // Any full userdata is a receiver, bounded by its own block.
      {"local w = WString.New(2, 'a') local b = RawBuffer.New(1) "
       "return b.OffsetGetAsUInt16(w, 0), b.OffsetGetAsUInt16(w, 3), b.OffsetGetAsUInt32(w, 1)",
       "97,nil,nil"},
  });
}

TEST(RawBuffer, NullAddressIsRefused) {
  qvotest::ScriptState state;
  lua_pushlightuserdata(state.L(), nullptr);
  lua_setglobal(state.L(), "null_address");
  EXPECT_EQ("nil,nil,false,nil",
            state.Run("local b = RawBuffer.New(4) return b.OffsetGetAsUInt32(null_address, 0), "
                      "b.OffsetGetAsWString(null_address, 0), "
                      "b.OffsetSetAsUInt32(null_address, 0, 1), "
                      "b.OffsetGetAsPointer(null_address, 8)"));
}

// OffsetSetAsPointer stores the whole address, 8 bytes in the 64-bit build, 4 in the 32-bit one.
TEST(RawBuffer, SetAsPointerWritesTheProgramsPointerWidth) {
  qvotest::ScriptState state;
  const uintptr_t address = sizeof(void*) == 8 ? static_cast<uintptr_t>(0x123456789ABCDEF0ull)
                                               : static_cast<uintptr_t>(0x9ABCDEF0u);
  lua_pushlightuserdata(state.L(), reinterpret_cast<void*>(address));
  lua_setglobal(state.L(), "probe");
  const std::string high = sizeof(void*) == 8 ? "305419896" : "0";
  EXPECT_EQ("true,2596069104," + high + ",0",
            state.Run("local b = RawBuffer.New(12) "
                      "return b:OffsetSetAsPointer(0, probe), b:OffsetGetAsUInt32(0), "
                      "b:OffsetGetAsUInt32(4), b:OffsetGetAsUInt32(8)"));
  const std::string fits = sizeof(void*) == 8 ? "false" : "true";
  EXPECT_EQ(fits + ",true,0",
            state.Run("local b = RawBuffer.New(12) b:OffsetSetAsUInt32(8, 5) "
                      "return b:OffsetSetAsPointer(6, probe), b:OffsetSetAsPointer(4, 'text'), "
                      "b:OffsetGetAsUInt32(4)"));
}

}  // namespace
