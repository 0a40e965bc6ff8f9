// The library call bridge against a library of our own (both conventions, results with a dirty
// upper half, texts, out-parameters) and against kernel32 through GLibTab.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scriptfixture.h"
#include "strconv.h"

namespace {

using qvotest::ChunkCase;
using qvotest::ScriptState;

std::wstring ProgramFolder() {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder;
}

// The test library by its full path, as a Lua string literal (a bare name would be looked for in
// the system folder only).
std::string TestLibraryLiteral() {
  return "[[" + WideToUtf8(ProgramFolder()) + "qvotestexports.dll]]";
}

// Runs each chunk after `local lib = DllManager.Load(<full path of qvotestexports.dll>)`; the
// text TESTLIB in a chunk stands for that path too.
void ExpectWithTestLibrary(const std::vector<ChunkCase>& cases) {
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.chunk);
    ScriptState state;
    std::string chunk = c.chunk;
    for (size_t at = chunk.find("TESTLIB"); at != std::string::npos; at = chunk.find("TESTLIB"))
      chunk.replace(at, 7, TestLibraryLiteral());
    EXPECT_EQ(c.expected,
              state.Run("local lib = assert(DllManager.Load(" + TestLibraryLiteral() + ")) " + chunk));
  }
}

TEST(CallBridge, BothConventionsAndStackArguments) {
  ExpectWithTestLibrary({
      {"return (lib:Get('AddThreeCdecl', 'int', true)(1, 2, 39))", "42"},
      {"return (lib:Get('SubStdcall', 'int')(50, 8))", "42"},
      // Four of the eight travel on the stack on x86_64; each lands in its own digit.
      {"return (lib:Get('DigitsOfEight', 'int')(1, 2, 3, 4, 5, 6, 7, 8))", "87654321"},
      // Calling twice in a row and with a wrong count leaves the caller's stack intact.
      {"local f = lib:Get('SubStdcall', 'int') local a = f(10, 3) local b = f(10, 3, 99, 98) "
       "local c = lib:Get('AddThreeCdecl', 'int', true)(1, 2, 3, 4, 5) return a, b, c",
       "7,7,6"},
  });
}

// Whatever the argument count, the callee finds the stack aligned as the convention promises (an
// x64 callee may keep SSE values on its stack with aligned moves).
TEST(CallBridge, StackIsAlignedForEveryArgumentCount) {
  ExpectWithTestLibrary({
      {"local f = lib:Get('StackAlignedAtCall', 'bool') local all = true "
       "for n = 0, 12 do local args = {} for i = 1, n do args[i] = i end "
       "all = all and f(table.unpack(args, 1, n)) end return all",
       "true"},
  });
}

TEST(CallBridge, ResultsAreTheLowerThirtyTwoBits) {
  ExpectWithTestLibrary({
      {"local f, g = lib:Get('DirtyUpperHalf', 'int'), lib:Get('DirtyUpperHalf', 'uint') "
       "return (f()), (g()), (lib:Get('DirtyUpperHalf', 'bool')())",
       "7,7,true"},
      {"return (lib:Get('ZeroLowerHalf', 'bool')()), (lib:Get('ZeroLowerHalf', 'int')())",
       "false,0"},
      {"return (lib:Get('MinusOne', 'int')()), (lib:Get('MinusOne', 'uint')()), "
       "(lib:Get('MinusOne', 'bool')())",
       "-1,4294967295,true"},
      {"return type((lib:Get('ZeroLowerHalf', 'ptr')())), (lib:Get('MinusOne', 'float')()), "
       "(lib:Get('MinusOne')())",
       "userdata,nil,nil"},
  });
}

TEST(CallBridge, LastErrorComesBackAsSecondResult) {
  ExpectWithTestLibrary({
      {"return lib:Get('SetErrorAndReturn', 'uint')(1234)", "1234,1234"},
      {"return lib:Get('SetErrorAndReturn')(77)", "nil,77"},
      {"return lib:Get('SetErrorAndReturn', 'bool')(0)", "false,0"},
  });
}

TEST(CallBridge, ArgumentsBecomeMachineWords) {
  ExpectWithTestLibrary({
      {"local echo = lib:Get('EchoInt', 'int') "
       "return (echo(nil)), (echo(true)), (echo(false)), (echo(-5)), (echo(2.5)), (echo(3.5)), "
       "(echo(4294967295))",
       "0,1,0,-5,2,4,-1"},
      // A negative number reaches a pointer-sized parameter sign-extended.
      {"local m = getmetatable(RawBuffer.New(1)) local b = RawBuffer.New(8) "
       "b:OffsetSetAsPointer(0, (lib:Get('EchoSigned', 'ptr')(-2))) "
       "return b:OffsetGetAsInt32(0), b:OffsetGetAsInt32(4)",
       sizeof(void*) == 8 ? "-2,-1" : "-2,0"},
      {"local len = lib:Get('LengthOf', 'uint') return (len('hello')), (len('ab\\0cd')), (len(''))",
       "5,2,0"},
      {"local len = lib:Get('LengthOf', 'int') return (len(nil))", "-1"},
  });
}

TEST(CallBridge, TextAndPointerResults) {
  const char byte = '\xE9';
  wchar_t wide[2] = {};
  ASSERT_EQ(1, MultiByteToWideChar(CP_ACP, 0, &byte, 1, wide, 1));
  const std::string cafe = "caf" + WideToUtf8(wide);
  ExpectWithTestLibrary({
      {"return (lib:Get('AnsiText', 'astr')()), (lib:Get('WideText', 'wstr')())",
       (cafe + ",宽字符").c_str()},
      // A null text is nil, not a crash.
      {"return (lib:Get('NullPointer', 'astr')()), (lib:Get('NullPointer', 'wstr')())", "nil,nil"},
      {"local p = lib:Get('StaticTable', 'ptr')() local m = getmetatable(RawBuffer.New(1)) "
       "return m.OffsetGetAsInt32(p, 0), m.OffsetGetAsInt32(p, 4), m.OffsetGetAsInt32(p, 8)",
       "11,-22,33"},
  });
}

TEST(CallBridge, BuffersAreOutParameters) {
  ExpectWithTestLibrary({
      {"local w = WString.New(16) local n = lib:Get('FillWide', 'int')(w, 16) "
       "return n, tostring(w), #w",
       "6,filled,6"},
      {"local b = RawBuffer.New(4) local ok = lib:Get('StoreSum', 'bool')(b, 40, 2) "
       "return ok, b:OffsetGetAsInt32(0)",
       "true,42"},
  });
}

TEST(CallBridge, BadArgumentsAndLookups) {
  ExpectWithTestLibrary({
      {"local ok, e = pcall(lib:Get('EchoInt', 'int'), {}) return ok, e", "false,unknow argument type"},
      {"local ok, e = pcall(lib:Get('EchoInt', 'int'), print) return ok, e",
       "false,unknow argument type"},
      {"local t = {} for i = 1, 300 do t[i] = i end "
       "local ok, e = pcall(lib:Get('EchoInt', 'int'), table.unpack(t)) return ok, e",
       "false,too many arguments (300, at most 256)"},
      {"return lib:Get('NoSuchExport', 'int')", "nil,127"},
      {"return lib:Get(5, 'int')", "nil,87"},
      {"return lib:Get()", "nil,87"},
      {"return lib.Get(5, 'EchoInt'), lib.Get(RawBuffer.New(8), 'EchoInt')",
       "nil,nil,hModule is nil"},
      {"return lib.UnLoad(5), lib.UnLoad()", "nil,nil"},
  });
}

TEST(CallBridge, UnLoadClearsTheModuleValue) {
  ExpectWithTestLibrary({
      {"local other = DllManager.Load(TESTLIB) lib:UnLoad() "
       "local a, b = lib:Get('MinusOne', 'int') "
       // A second UnLoad must not drop the reference that `other` holds.
       "lib:UnLoad() "
       "return a, b, (other:Get('MinusOne', 'int')())",
       "nil,hModule is nil,-1"},
  });
}

TEST(DllManager, LoadFailures) {
  qvotest::ExpectChunks({
      {"return DllManager.Load('qvo_no_such_library.dll')", "nil,126"},
      {"return DllManager.Load()", "nil,87"},
      {"return DllManager.Load({})", "nil,87"},
      {"return type(DllManager.Load('junk', 'kernel32'))", "userdata"},  // the top argument
  });
}

TEST(GLibTab, KernelExports) {
  ScriptState state;
  EXPECT_EQ(std::to_string(GetCurrentProcessId()),
            state.Run("return (GLibTab.kernel32:Get('GetCurrentProcessId', 'uint')())"));
  EXPECT_EQ("5,-21", state.Run("return (GLibTab.kernel32:Get('lstrlenA', 'int')('hello')), "
                               "(GLibTab.kernel32:Get('MulDiv', 'int')(-7, 3, 1))"));
  EXPECT_EQ("nil,1234", state.Run("return GLibTab.kernel32:Get('SetLastError')(1234)"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QVO_BRIDGE_TEST", L"wert 宽"));
  EXPECT_EQ("6,wert 宽",
            state.Run("local w = WString.New(64) "
                      "local n = GLibTab.kernel32:Get('GetEnvironmentVariableW', 'uint')("
                      "WString.New(0, 'QVO_BRIDGE_TEST'), w, 64) "
                      "return n, tostring(w)"));
  EXPECT_EQ("nil,127", state.Run("return GLibTab.kernel32:Get('NoSuchKernelExport')"));
}

TEST(GLibTab, ModulesAreCachedPerKey) {
  qvotest::ExpectChunks({
      {"local k = GLibTab.kernel32 return rawequal(k, GLibTab.kernel32), rawequal(k, rawget(GLibTab, "
       "'kernel32'))",
       "true,true"},
      // Another spelling is another key and another module value.
      {"return rawequal(GLibTab.kernel32, GLibTab.KERNEL32), type(GLibTab.KERNEL32)",
       "false,userdata"},
      {"return GLibTab.qvo_no_such_library, rawget(GLibTab, 'qvo_no_such_library')", "nil,nil"},
      {"return GLibTab[true], GLibTab[{}], GLibTab[1]", "nil,nil,nil"},
  });
}

// GLibTab keys are bare names: they come from the system folder, so the late library is put
// there (the test prefix's own system folder) and taken away again.
TEST(GLibTab, FailedLoadIsRetriedOnTheNextAccess) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring late = std::wstring(system) + L"\\qvo_late_library.dll";
  DeleteFileW(late.c_str());
  ScriptState state;
  EXPECT_EQ("nil", state.Run("return GLibTab.qvo_late_library"));
  ASSERT_TRUE(CopyFileW((ProgramFolder() + L"qvotestexports.dll").c_str(), late.c_str(), FALSE));
  EXPECT_EQ("-1", state.Run("return (GLibTab.qvo_late_library:Get('MinusOne', 'int')())"));
  state.Run("GLibTab.qvo_late_library:UnLoad()");
  EXPECT_TRUE(DeleteFileW(late.c_str()));
}

// A bare name never comes from the program's folder or the current directory, where an installer
// started from a downloads folder may find a planted library; a path loads that very file.
TEST(DllManager, BareNamesComeOnlyFromTheSystemFolder) {
  SetCurrentDirectoryW(ProgramFolder().c_str());
  qvotest::ExpectChunks({
      {"return DllManager.Load('qvotestexports.dll')", "nil,126"},
      {"return GLibTab.qvotestexports", "nil"},
      {"return type(DllManager.Load('.\\\\qvotestexports.dll'))", "userdata"},
      {"return type(DllManager.Load('kernel32.dll'))", "userdata"},
  });
}

}  // namespace
