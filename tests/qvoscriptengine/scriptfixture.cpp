/*
 * Gives tests a Lua state filled as the engine fills its own, and renders what chunks return as
 * text. Run renders each result above the stack height it saw on entry, then resets the stack to
 * that height, on error too. TraceCapture and SeamCapture each save the hook they replace in one
 * file-level variable and put it back on destruction, so they restore in order only when not
 * nested. Their records are statics that each constructor resets.
 */
#include "scriptfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kzbaselog.h"
#include "qvoscriptengine.h"
#include "scriptlibs_internal.h"

namespace qvotest {

ScriptState::ScriptState() : L_(luaL_newstate()) { qvose::PopulateState(L_); }
ScriptState::~ScriptState() { lua_close(L_); }

std::string RenderValues(lua_State* L, int first) {
  std::string out;
  for (int i = first; i <= lua_gettop(L); ++i) {
    if (i > first) out += ",";
    switch (lua_type(L, i)) {
      case LUA_TNIL:
        out += "nil";
        break;
      case LUA_TBOOLEAN:
        out += lua_toboolean(L, i) ? "true" : "false";
        break;
      case LUA_TNUMBER: {
        double n = lua_tonumber(L, i);
        char text[64];
        // Whole numbers below 1e15 print without a fraction, so 3.0 gives "3"; other numbers use
        // %.14g, so 12.5 gives "12.5" and 1e15 gives "1e+15".
        if (n == std::floor(n) && std::fabs(n) < 1e15)
          snprintf(text, sizeof text, "%.0f", n);
        else
          snprintf(text, sizeof text, "%.14g", n);
        out += text;
        break;
      }
      case LUA_TSTRING: {
        size_t length = 0;
        const char* s = lua_tolstring(L, i, &length);
        out.append(s, length);
        break;
      }
      default:
        out += luaL_typename(L, i);
    }
  }
  return out;
}

std::string ScriptState::Run(const std::string& chunk) {
  int base = lua_gettop(L_);
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=test") != LUA_OK ||
      lua_pcall(L_, 0, LUA_MULTRET, 0) != LUA_OK) {
    // An error object that is neither a string nor a number gives "?".
    std::string message = std::string("error: ") + (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?");
    lua_settop(L_, base);
    return message;
  }
  std::string out = RenderValues(L_, base + 1);
  lua_settop(L_, base);
  return out;
}

void ExpectChunks(const std::vector<ChunkCase>& cases) {
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.chunk);
    ScriptState state;
    EXPECT_EQ(c.expected, state.Run(c.chunk));
  }
}

namespace {
std::vector<std::wstring> g_traceLines;
kzlog::TraceSink g_previousSink = nullptr;
void CaptureTrace(const wchar_t* text) { g_traceLines.emplace_back(text); }

int FakeMessageBox(HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
  ++SeamCapture::boxes;
  SeamCapture::text = text;
  SeamCapture::caption = caption;
  SeamCapture::type = type;
  // IDOK lets the engine go on as it would after a dismissed box.
  return IDOK;
}
void FakeExit(UINT code) {
  ++SeamCapture::exits;
  SeamCapture::exitCode = code;
}
qvose::EngineSeams g_previousSeams;
}  // namespace

TraceCapture::TraceCapture() {
  g_traceLines.clear();
  g_previousSink = kzlog::SetTraceSink(&CaptureTrace);
}
TraceCapture::~TraceCapture() { kzlog::SetTraceSink(g_previousSink); }
std::wstring TraceCapture::Text() const {
  std::wstring all;
  for (const std::wstring& line : g_traceLines) all += line;
  return all;
}

int SeamCapture::boxes = 0;
std::wstring SeamCapture::text;
std::wstring SeamCapture::caption;
UINT SeamCapture::type = 0;
int SeamCapture::exits = 0;
// Starting at 12345 rather than 0 lets a test tell a recorded exit code of 0 from no exit at all.
UINT SeamCapture::exitCode = 12345;

SeamCapture::SeamCapture() {
  boxes = 0;
  exits = 0;
  exitCode = 12345;
  text.clear();
  caption.clear();
  type = 0;
  g_previousSeams = qvose::SetEngineSeams({&FakeMessageBox, &FakeExit});
}
SeamCapture::~SeamCapture() { qvose::SetEngineSeams(g_previousSeams); }

}  // namespace qvotest
