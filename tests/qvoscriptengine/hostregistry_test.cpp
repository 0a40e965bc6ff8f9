// Registry and registration host functions, driven from Lua chunks. Every root name resolves to a
// key of its own under HKCU\Software\VarnholtHostTests, so nothing outside it is ever written,
// even by a regression that deletes "everything under a root".
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostfunctions_registry_files.h"
#include "qvoscriptengine.h"
#include "scriptfixture.h"
#include "strconv.h"

namespace {

using qvotest::ScriptState;
using qvotest::TraceCapture;

// Parent key under HKCU for every per-test sandbox; the real-root test also writes a RealRoot key
// directly beneath it, outside any sandbox.
constexpr wchar_t kSandboxParent[] = L"Software\\VarnholtHostTests";

// One sandbox per test, so test programs running side by side never share keys.
std::wstring Sandbox() {
  // current_test_info is null when no test is running, so Sandbox may only be called from inside a
  // test, its SetUp or its TearDown.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::wstring(kSandboxParent) + L"\\" + Utf8ToWide(info->name());
}

// Function-local static cache of one open HKEY per root name; the entries live until the fixture's
// TearDown closes and clears them, so every test creates its roots afresh inside its own sandbox.
std::map<std::wstring, HKEY>& SandboxRoots() {
  static std::map<std::wstring, HKEY> roots;
  return roots;
}

// The engine's own name check first (so "hklm" stays unknown), then the root's sandbox key.
HKEY SandboxRoot(const wchar_t* name) {
  // Names the engine rejects return nullptr before the map is touched, so a rejected name such as
  // "hkcu" never gets a cache entry or a sandbox key.
  if (!QVOScriptEngine::ParseRegistryRoot(name)) return nullptr;
  // operator[] inserts a null HKEY on first use; holding a reference lets the create call below
  // fill the cached slot in place.
  HKEY& slot = SandboxRoots()[name];
  if (!slot) {
    std::wstring path = Sandbox() + L"\\" + name;
    // RegCreateKeyExW also creates the missing parents, so <parent>\<test>\HKCU appears on first
    // use; on failure the slot is forced back to nullptr so callers see no root and the next call
    // tries again.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &slot, nullptr) != ERROR_SUCCESS)
      slot = nullptr;
  }
  return slot;
}

// Builds the same layout SandboxRoot creates, so helpers can see what the script wrote: root
// L"HKCU" and subKey L"App" give <parent>\<test>\HKCU\App, and an empty subKey names the root key
// itself.
std::wstring SandboxPath(const std::wstring& root, const std::wstring& subKey) {
  std::wstring path = Sandbox() + L"\\" + root;
  if (!subKey.empty()) path += L"\\" + subKey;
  return path;
}

// found stays false when the key or the value is absent, so type and bytes mean something only
// when found is true.
struct RawValue {
  bool found = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Two-step read: the first query, with no buffer, only reports the size; the second fills the
// resized buffer, and the last resize trims to the size actually returned. A missing key returns
// the default RawValue.
RawValue ReadRaw(const std::wstring& root, const std::wstring& subKey, const wchar_t* name) {
  RawValue value;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SandboxPath(root, subKey).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.found = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size) ==
                  ERROR_SUCCESS;
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  return value;
}

// Opens with read access only, so the answer is true exactly when the key can be opened for
// reading.
bool KeyExists(const std::wstring& root, const std::wstring& subKey) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SandboxPath(root, subKey).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Creates the key and any missing parents; ASSERT_EQ inside a void helper returns from the helper
// only, but the failure is still recorded against the running test.
void WriteRaw(const std::wstring& root, const std::wstring& subKey, const wchar_t* name,
              DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, SandboxPath(root, subKey).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
  RegCloseKey(key);
}

// The size includes the terminating null: L"visible" is 7 characters, so (7 + 1) * 2 = 16 bytes
// are written.
void WriteText(const std::wstring& root, const std::wstring& subKey, const wchar_t* name,
               const std::wstring& text, DWORD type = REG_SZ) {
  WriteRaw(root, subKey, name, type, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The buffer holds the largest environment value Windows allows (32767 characters plus the
// terminator); an unset variable returns length 0 and so an empty string.
std::string Env(const char* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(Utf8ToWide(name).c_str(), value, 32768);
  return length ? WideToUtf8(value) : std::string();
}

// Each test starts with an empty sandbox, and the engine's root lookup is redirected to
// SandboxRoot for the test's whole run.
class RegistryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing the sandbox first clears anything left by a run that stopped before TearDown, so
    // existence checks are not fooled by old keys.
    RegDeleteTreeW(HKEY_CURRENT_USER, Sandbox().c_str());
    // The seams that were in force are kept so TearDown can put them back unchanged.
    previous_ = qvose::SetRegistryHostSeams({&SandboxRoot, 0});
  }
  void TearDown() override {
    // The seams are restored before the cached handles are closed, and the cache is cleared so the
    // next test's SandboxRoot creates keys under its own sandbox instead of reusing these handles.
    qvose::SetRegistryHostSeams(previous_);
    for (auto& entry : SandboxRoots()) RegCloseKey(entry.second);
    SandboxRoots().clear();
    RegDeleteTreeW(HKEY_CURRENT_USER, Sandbox().c_str());
  }
  // The expected strings show the form of the result: the chunk's return values as text, joined by
  // commas, e.g. "true,old".
  std::string Run(const std::string& chunk) { return state_.Run(chunk); }

  ScriptState state_;
  qvose::RegistryHostSeams previous_{};
};

TEST_F(RegistryHostTest, WrittenValuesReadBackByType) {
  // TEMP is read from this process's environment, the one the engine expands against, so
  // expectations follow the machine the tests run on.
  const std::string temp = Env("TEMP");
  // 300 characters plus the TEMP path are well over MAX_PATH (260), which is what the Long case
  // needs.
  const std::string longText(300, 'a');
  struct Case {
    std::string chunk;
    std::string expected;
  } cases[] = {
      {"return Lua_RegAdd('HKCU', 'App', 'Name', 'REG_SZ', 'Varnholt 安装', true), "
       "Lua_RegQuery('HKCU', 'App', 'Name')",
       "true,Varnholt 安装"},
      // REG_SZ data is expanded, REG_EXPAND_SZ data is stored as written and read back unexpanded.
      {"return Lua_RegAdd('HKCU', 'App', 'Sz', 'REG_SZ', [[%TEMP%\\x]], true), "
       "Lua_RegQuery('HKCU', 'App', 'Sz')",
       "true," + temp + "\\x"},
      {"return Lua_RegAdd('HKCU', 'App', 'Ex', 'REG_EXPAND_SZ', [[%TEMP%\\x]], true), "
       "Lua_RegQuery('HKCU', 'App', 'Ex')",
       "true,%TEMP%\\x"},
      // Text data is not a path: longer than MAX_PATH after expansion, it is stored whole.
      {"return Lua_RegAdd('HKCU', 'App', 'Long', 'REG_SZ', '%TEMP%" + longText + "', true), "
       "Lua_RegQuery('HKCU', 'App', 'Long')",
       "true," + temp + longText},
      {"return Lua_RegAdd('HKCU', 'App', 'D', 'REG_DWORD', -1, true), "
       "Lua_RegQuery('HKCU', 'App', 'D')",
       "true,4294967295"},
      {"return Lua_RegAdd('HKCU', 'App', 'D', 'REG_DWORD', '12', true), "
       "Lua_RegQuery('HKCU', 'App', 'D')",
       "true,12"},
      {"return Lua_RegAdd('HKCU', 'App', 'D', 'REG_DWORD', 'abc', true), "
       "Lua_RegQuery('HKCU', 'App', 'D')",
       "true,0"},
      // The default value: an empty or missing value name.
      {"return Lua_RegAdd('HKCU', 'App', '', 'REG_SZ', 'default', true), "
       "Lua_RegQuery('HKCU', 'App'), Lua_RegQuery('HKCU', 'App', nil)",
       "true,default,default"},
      // A number where a text is expected is its text.
      {"return Lua_RegAdd('HKCU', 123, 456, 'REG_SZ', 789, true), Lua_RegQuery('HKCU', '123', "
       "'456')",
       "true,789"},
  };
  // Cases run in order against the same sandbox, so value D is overwritten three times: -1 is read
  // back as its 32-bit unsigned form 4294967295, '12' as 12 and non-numeric 'abc' as 0.
  // SCOPED_TRACE names the failing chunk in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
}

TEST_F(RegistryHostTest, BinaryDataIsWrittenAsHexPairs) {
  // Hex digits are paired from the left, in either case, and an odd last digit is a byte of its
  // own: '0A1b2' gives 0A, 1B and 02.
  EXPECT_EQ("true", Run("return Lua_RegAdd('HKCU', 'Bin', 'B', 'REG_BINARY', '0A1b2', true)"));
  RawValue value = ReadRaw(L"HKCU", L"Bin", L"B");
  ASSERT_TRUE(value.found);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), value.type);
  EXPECT_EQ((std::vector<BYTE>{0x0A, 0x1B, 0x02}), value.bytes);
  // Binary values are not returned to the script.
  EXPECT_EQ("nil", Run("return Lua_RegQuery('HKCU', 'Bin', 'B')"));

  // Empty hex text still writes a zero-length value, which is not the same as writing nothing.
  EXPECT_EQ("true", Run("return Lua_RegAdd('HKCU', 'Bin', 'Empty', 'REG_BINARY', '', true)"));
  value = ReadRaw(L"HKCU", L"Bin", L"Empty");
  EXPECT_TRUE(value.found);
  EXPECT_TRUE(value.bytes.empty());

  // Text that is not hexadecimal would be stored as made-up bytes: nothing is written.
  TraceCapture trace;
  // '0x1G' contains characters that are not hex digits, so the call answers false and no value
  // named Bad exists.
  EXPECT_EQ("false", Run("return Lua_RegAdd('HKCU', 'Bin', 'Bad', 'REG_BINARY', '0x1G', true)"));
  EXPECT_FALSE(ReadRaw(L"HKCU", L"Bin", L"Bad").found);
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"not hexadecimal"));
}

TEST_F(RegistryHostTest, OverwriteFalseKeepsAnExistingValue) {
  // The first call's result is not returned; only the second call's false-overwrite answer and the
  // read back appear.
  EXPECT_EQ("true,old",
            Run("Lua_RegAdd('HKCU', 'App', 'V', 'REG_SZ', 'old', true) "
                "return Lua_RegAdd('HKCU', 'App', 'V', 'REG_SZ', 'new', false), "
                "Lua_RegQuery('HKCU', 'App', 'V')"));
  EXPECT_EQ("true,fresh", Run("return Lua_RegAdd('HKCU', 'App', 'W', 'REG_SZ', 'fresh', false), "
                              "Lua_RegQuery('HKCU', 'App', 'W')"));
  // No sixth argument is false as well.
  EXPECT_EQ("true,old", Run("return Lua_RegAdd('HKCU', 'App', 'V', 'REG_SZ', 'other'), "
                            "Lua_RegQuery('HKCU', 'App', 'V')"));
}

TEST_F(RegistryHostTest, UnknownTypeTokenCreatesTheKeyButWritesNothing) {
  // The lowercase 'reg_dword' is not a type the engine matches, yet the call answers true and both
  // levels of Made\Deep are created.
  EXPECT_EQ("true", Run("return Lua_RegAdd('HKCU', [[Made\\Deep]], 'V', 'reg_dword', 5, true)"));
  EXPECT_TRUE(KeyExists(L"HKCU", L"Made\\Deep"));
  EXPECT_FALSE(ReadRaw(L"HKCU", L"Made\\Deep", L"V").found);
}

// Lowercase 'hkcu' and 'NOPE' are rejected by the engine's root check, a table is not a root name,
// and an empty call has no root at all; the trace shows the rejected root name exactly as the
// script gave it.
TEST_F(RegistryHostTest, AddAnswersFalseWhenTheKeyCannotBeCreated) {
  TraceCapture trace;
  struct Case {
    const char* chunk;
    const char* expected;
  } cases[] = {
      {"return Lua_RegAdd('hkcu', 'App', 'V', 'REG_SZ', 'x', true)", "false"},
      {"return Lua_RegAdd('NOPE', 'App', 'V', 'REG_SZ', 'x', true)", "false"},
      {"return Lua_RegAdd({}, 'App', 'V', 'REG_SZ', 'x', true)", "false"},
      {"return Lua_RegAdd()", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"RegCreateKeyEx hkcu\\App failed"));
}

// Opening with WRITE_DAC is enough to replace the DACL alone; the descriptor built from the SDDL
// text is allocated by the system and freed with LocalFree.
void SetKeyAccess(const std::wstring& path, const wchar_t* sddl) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
  LocalFree(descriptor);
  RegCloseKey(key);
}

// A key everyone may read and nobody may write: the uninstall keys of another user, say.
TEST_F(RegistryHostTest, ReadOnlyKeysAreReadButNotWritten) {
  WriteText(L"HKCU", L"ReadOnly", L"V", L"visible");
  std::wstring path = SandboxPath(L"HKCU", L"ReadOnly");
  SetKeyAccess(path, L"D:P(A;;KR;;;WD)");

  HKEY probe;
  // Opening with write access shows whether the platform enforces the DACL just set; if the open
  // succeeds, the probe handle must be closed.
  bool enforced = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WRITE,
                                &probe) != ERROR_SUCCESS;
  if (!enforced) RegCloseKey(probe);
  // Both results are captured before access is restored, and access is restored before any check
  // or skip, so TearDown's RegDeleteTreeW can always remove the sandbox.
  std::string query = Run("return Lua_RegQuery('HKCU', 'ReadOnly', 'V')");
  std::string add = Run("return Lua_RegAdd('HKCU', 'ReadOnly', 'W', 'REG_SZ', 'x', true)");
  SetKeyAccess(path, L"D:(A;;KA;;;WD)");  // so the sandbox can be removed

  if (!enforced) GTEST_SKIP() << "this Wine does not enforce key access rights";
  EXPECT_EQ("visible", query);
  EXPECT_EQ("false", add);
  EXPECT_FALSE(ReadRaw(L"HKCU", L"ReadOnly", L"W").found);
}

TEST_F(RegistryHostTest, QueryAnswersNilForMissingAndUnreturnedValues) {
  DWORD64 qword = 7;
  WriteRaw(L"HKCU", L"Types", L"Q", REG_QWORD, &qword, sizeof qword);
  // The literal adds its own terminator, so sizeof is 5 wide characters (10 bytes) ending in the
  // double null a multi-string needs.
  const wchar_t multi[] = L"a\0b\0";
  WriteRaw(L"HKCU", L"Types", L"M", REG_MULTI_SZ, multi, sizeof multi);
  WORD shortDword = 5;  // a REG_DWORD of the wrong size
  // Only 2 bytes are stored, while a REG_DWORD is read as 4.
  WriteRaw(L"HKCU", L"Types", L"Short", REG_DWORD, &shortDword, sizeof shortDword);
  // A text value stored without its terminator ends at the data's end.
  const wchar_t unterminated[] = {L'a', L'b'};
  // sizeof is 4 bytes, two characters and no null.
  WriteRaw(L"HKCU", L"Types", L"Bare", REG_SZ, unterminated, sizeof unterminated);
  DWORD hex = 0xFFFFFFFF;
  WriteRaw(L"HKCU", L"Types", L"Max", REG_DWORD, &hex, sizeof hex);

  struct Case {
    const char* chunk;
    const char* expected;
  } cases[] = {
      {"return Lua_RegQuery('HKCU', 'Types', 'Q')", "nil"},
      {"return Lua_RegQuery('HKCU', 'Types', 'M')", "nil"},
      {"return Lua_RegQuery('HKCU', 'Types', 'Short')", "nil"},
      {"return Lua_RegQuery('HKCU', 'Types', 'Bare')", "ab"},
      {"return Lua_RegQuery('HKCU', 'Types', 'Max')", "4294967295"},
      {"return Lua_RegQuery('HKCU', 'Types', 'Missing')", "nil"},
      {"return Lua_RegQuery('HKCU', 'NoSuchKey', 'Q')", "nil"},
      {"return Lua_RegQuery('hkcu', 'Types', 'Max')", "nil"},
      {"return Lua_RegQuery('HKXX', 'Types', 'Max')", "nil"},
      {"return Lua_RegQuery()", "nil"},
      {"return Lua_RegQuery({}, {}, {})", "nil"},
      {"return Lua_RegQuery('HKCU', 'Types', 'Max', 'extra', 1, 2)", "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
}

// Values sit at every level, Tree itself included, and the sibling Keep shows the delete stays
// inside Tree.
TEST_F(RegistryHostTest, DeleteWithTwoArgumentsRemovesTheWholeTree) {
  WriteText(L"HKCU", L"Tree\\A\\B\\C", L"V", L"x");
  WriteText(L"HKCU", L"Tree\\D", L"V", L"x");
  WriteText(L"HKCU", L"Tree", L"V", L"x");
  WriteText(L"HKCU", L"Keep", L"V", L"x");
  EXPECT_EQ("true", Run("return Lua_RegDel('HKCU', 'Tree')"));
  EXPECT_FALSE(KeyExists(L"HKCU", L"Tree"));
  EXPECT_TRUE(KeyExists(L"HKCU", L"Keep"));

  TraceCapture trace;
  // Deleting the tree again still answers true; only the trace reports error 2, the Win32
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ("true", Run("return Lua_RegDel('HKCU', 'Tree')"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"DeleteSubKey Tree failed, errcode: 2"));
}

TEST_F(RegistryHostTest, DeleteWithoutSubKeyDeletesNothing) {
  WriteText(L"HKCU", L"Keep", L"V", L"x");
  WriteText(L"HKCU", L"", L"RootValue", L"x");
  TraceCapture trace;
  // In order: empty text, nil, a single backslash (the C++ text '\\\\' reaches Lua as '\\', one
  // backslash), a table, an empty key with a value name, and no sub key argument. Each must answer
  // false and leave both the root's own value and Keep in place.
  const char* chunks[] = {
      "return Lua_RegDel('HKCU', '')",        "return Lua_RegDel('HKCU', nil)",
      "return Lua_RegDel('HKCU', '\\\\')",    "return Lua_RegDel('HKCU', {})",
      "return Lua_RegDel('HKCU', '', 'RootValue')", "return Lua_RegDel('HKCU')",
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ("false", Run(chunk));
    EXPECT_TRUE(KeyExists(L"HKCU", L"Keep"));
    EXPECT_TRUE(ReadRaw(L"HKCU", L"", L"RootValue").found);
  }
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"no sub key given"));
}

TEST_F(RegistryHostTest, DeleteWithAValueNameRemovesOnlyThatValue) {
  WriteText(L"HKCU", L"Vals", L"A", L"x");
  WriteText(L"HKCU", L"Vals", L"B", L"x");
  // An empty value name writes the key's default value.
  WriteText(L"HKCU", L"Vals", L"", L"default");
  TraceCapture trace;
  EXPECT_EQ("true", Run("return Lua_RegDel('HKCU', 'Vals', 'A')"));
  EXPECT_FALSE(ReadRaw(L"HKCU", L"Vals", L"A").found);
  EXPECT_TRUE(ReadRaw(L"HKCU", L"Vals", L"B").found);
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"Delete Value HKCU, Vals, A"));

  // nil as the value name is the key's default value.
  EXPECT_EQ("true", Run("return Lua_RegDel('HKCU', 'Vals', nil)"));
  EXPECT_FALSE(ReadRaw(L"HKCU", L"Vals", L"").found);
  EXPECT_TRUE(ReadRaw(L"HKCU", L"Vals", L"B").found);
  EXPECT_TRUE(KeyExists(L"HKCU", L"Vals"));
}

TEST_F(RegistryHostTest, DeleteUnderAnUnknownRootTouchesNothing) {
  WriteText(L"HKCU", L"Keep", L"V", L"x");
  TraceCapture trace;
  // An unknown root answers true for both the tree form and the value form, yet nothing is
  // removed; only the trace reports that the root could not be opened.
  EXPECT_EQ("true", Run("return Lua_RegDel('hkcu', 'Keep')"));
  EXPECT_EQ("true", Run("return Lua_RegDel('hkcu', 'Keep', 'V')"));
  EXPECT_TRUE(ReadRaw(L"HKCU", L"Keep", L"V").found);
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"OpenKey hkcu failed"));
}

TEST(RegistryHostRegistrationTest, FunctionsAreScriptGlobals) {
  // No fixture here: the chunk only checks that the five host functions are registered as Lua
  // functions.
  ScriptState state;
  EXPECT_EQ("function,function,function,function,function",
            state.Run("return type(Lua_RegSvr32), type(Lua_RegistDll), type(Lua_RegQuery), "
                      "type(Lua_RegAdd), type(Lua_RegDel)"));
}

// The production root table, without the sandbox: HKCU is the real HKCU of the test prefix.
TEST(RegistryHostRealRootTest, ScriptRootNamesReachTheRealRoots) {
  // No fixture, so whatever seams are in force reach the real HKCU; the key is removed before and
  // after so a failed earlier run cannot affect the result.
  const std::wstring path = std::wstring(kSandboxParent) + L"\\RealRoot";
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  ScriptState state;
  // '\\\\' in the C++ text becomes '\\' in the Lua text, which Lua reads as one backslash, so the
  // script's sub key matches path.
  EXPECT_EQ("true,1",
            state.Run("return Lua_RegAdd('HKCU', 'Software\\\\VarnholtHostTests\\\\RealRoot', 'V', "
                      "'REG_DWORD', 1, true), "
                      "Lua_RegQuery('HKCU', 'Software\\\\VarnholtHostTests\\\\RealRoot', 'V')"));
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"V", RRF_RT_REG_DWORD,
                                        nullptr, &value, &size));
  EXPECT_EQ(1u, value);
  EXPECT_EQ("true", state.Run("return Lua_RegDel('HKCU', 'Software\\\\VarnholtHostTests\\\\RealRoot')"));
  HKEY key;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key));
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
}

// ---- COM server registration ----

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  // The folder of the running test program; find_last_of cuts off the file name after the last
  // backslash.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::string ReadFileText(const std::wstring& path) {
  // Binary mode keeps "\n" line ends as written; a file that cannot be opened yields an empty
  // string, which RegsvrWithAMissingFileStartsNothing relies on.
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points the test server's marker at a fresh file and clears its other switches.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test server must sit beside the test program; without it every registration test stops
    // here.
    server_ = ProgramFolder() + L"\\qvoregtestserver.dll";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(server_.c_str()));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The marker is named after the test, so tests never share a marker file.
    marker_ = std::wstring(temp) + L"varnholt_regtest_" + Utf8ToWide(info->name()) + L".txt";
    DeleteFileW(marker_.c_str());
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_MARKER", marker_.c_str());
    // Environment variables are process-wide, so switches set by an earlier test are cleared here;
    // the server path is published as a variable so scripts exercise %...% expansion.
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_RESULT", nullptr);
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_DELAY_MS", nullptr);
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_SERVER", server_.c_str());
  }
  void TearDown() override {
    // Restores the default seams rather than saved ones, undoing the timeout test's change.
    qvose::SetRegistryHostSeams(qvose::DefaultRegistryHostSeams());
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_RESULT", nullptr);
    SetEnvironmentVariableW(L"VARNHOLT_REGTEST_DELAY_MS", nullptr);
    DeleteFileW(marker_.c_str());
  }
  std::string Marker() const { return ReadFileText(marker_); }

  ScriptState state_;
  std::wstring server_;
  std::wstring marker_;
};

TEST_F(RegistrationTest, InProcessRegistrationCallsTheChosenEntryPoint) {
  // Each call appends one line to the marker: true registers, false unregisters.
  EXPECT_EQ("true", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_SERVER%', true)"));
  EXPECT_EQ("register\n", Marker());
  EXPECT_EQ("true", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_SERVER%', false)"));
  EXPECT_EQ("register\nunregister\n", Marker());
  // No second argument is false: unregister.
  EXPECT_EQ("true", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_SERVER%')"));
  EXPECT_EQ("register\nunregister\nunregister\n", Marker());

  SetEnvironmentVariableW(L"VARNHOLT_REGTEST_RESULT", L"fail");
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_SERVER%', 1)"));
}

TEST_F(RegistrationTest, InProcessRegistrationFailures) {
  TraceCapture trace;
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32('C:\\\\no\\\\such.dll', true)"));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Fun:Lua_RegSvr32, Description:C:\\no\\such.dll it's not exists!"));
  // Not a module at all: the marker file of an earlier call.
  EXPECT_EQ("true", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_SERVER%', true)"));
  SetEnvironmentVariableW(L"VARNHOLT_NOT_A_DLL", marker_.c_str());
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32('%VARNHOLT_NOT_A_DLL%', true)"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"LoadLibrary"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"qp err:"));
  // A module without the entry points.
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32('%SystemRoot%\\\\system32\\\\version.dll', true)"));
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32()"));
  // 300 characters exceed MAX_PATH, which the engine checks after expanding the text.
  EXPECT_EQ("false", state_.Run("return Lua_RegSvr32(('x'):rep(300), true)"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"is too long after expansion"));
}

TEST_F(RegistrationTest, RegsvrRegistersAndReportsItsOutcome) {
  EXPECT_EQ("true", state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_SERVER%', '/s')"));
  EXPECT_EQ("register\n", Marker());
  // '/u /s' is regsvr32's unregister switch with the silent switch, so the marker gains an
  // unregister line.
  EXPECT_EQ("true", state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_SERVER%', '/u /s')"));
  EXPECT_EQ("register\nunregister\n", Marker());

  // A failing entry point is a failing regsvr32, and the call says so.
  SetEnvironmentVariableW(L"VARNHOLT_REGTEST_RESULT", L"fail");
  TraceCapture trace;
  EXPECT_EQ("false", state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_SERVER%', '/s')"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"exited with code"));
}

TEST_F(RegistrationTest, RegsvrIsNeverTakenFromTheInstallersFolder) {
  // A program named regsvr32.exe beside the installer that does no registration at all.
  std::wstring planted = ProgramFolder() + L"\\regsvr32.exe";
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // A copy of hostname.exe stands in as regsvr32.exe; if the engine ran it, no register line would
  // appear in the marker.
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\hostname.exe").c_str(), planted.c_str(), FALSE));
  std::string result = state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_SERVER%', '/s')");
  // The planted copy is removed before the checks, so it is gone whatever they find.
  DeleteFileW(planted.c_str());
  EXPECT_EQ("true", result);
  EXPECT_EQ("register\n", Marker());
}

// The command line is Unicode from end to end: a folder name outside the ANSI code page works.
TEST_F(RegistrationTest, ServersInNonAsciiFoldersAreRegistered) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A folder name with Chinese characters and an accented letter, which the ANSI code page may not
  // represent.
  std::wstring folder = std::wstring(temp) + L"注册 é";
  std::wstring copy = folder + L"\\server.dll";
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(server_.c_str(), copy.c_str(), FALSE));
  SetEnvironmentVariableW(L"VARNHOLT_REGTEST_COPY", copy.c_str());
  EXPECT_EQ("true", state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_COPY%', '/s')"));
  // The out-of-process and in-process calls write to the same marker, so one register line and one
  // unregister line prove both ran.
  EXPECT_EQ("true", state_.Run("return Lua_RegSvr32('%VARNHOLT_REGTEST_COPY%', false)"));
  EXPECT_EQ("register\nunregister\n", Marker());
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(RegistrationTest, RegsvrThatDoesNotFinishInTimeIsAFailure) {
  // No root resolver is needed here; the 300 set here is the limit the trace message below
  // reports.
  qvose::SetRegistryHostSeams({nullptr, 300});
  // The server waits 3000 ms, ten times the limit, so the call must give up first.
  SetEnvironmentVariableW(L"VARNHOLT_REGTEST_DELAY_MS", L"3000");
  TraceCapture trace;
  EXPECT_EQ("false", state_.Run("return Lua_RegistDll('%VARNHOLT_REGTEST_SERVER%', '/s')"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"did not finish within 300 ms"));
  // Let the late regsvr32 finish before the marker goes.
  Sleep(3500);
}

TEST_F(RegistrationTest, RegsvrWithAMissingFileStartsNothing) {
  TraceCapture trace;
  // The unset variable stays unexpanded, so the trace shows the text exactly as given.
  EXPECT_EQ("false", state_.Run("return Lua_RegistDll('%NO_SUCH_VARIABLE%\\\\x.dll', '/s')"));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Fun:Lua_RegistDll, Description:%NO_SUCH_VARIABLE%\\x.dll it's not exists!"));
  EXPECT_EQ("false", state_.Run("return Lua_RegistDll()"));
  EXPECT_EQ("false", state_.Run("return Lua_RegistDll({}, {})"));
  // An empty marker shows that no server was loaded or started by any of the three calls.
  EXPECT_EQ("", Marker());
}

}  // namespace
