// Test fixture for the script host: a throw-away state filled like the engine's, chunks run in it
// with their results rendered as text, and captures of the engine's seams and of trace lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <lua.hpp>

namespace qvotest {

class ScriptState {
 public:
  ScriptState();
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  lua_State* L() const { return L_; }
  // Runs `chunk` and renders its results joined by ",": nil, true/false, integral numbers without a
  // fraction, strings as they are, other values by type name. A Lua error gives "error: <message>".
  std::string Run(const std::string& chunk);

 private:
  lua_State* L_;  // owned
};

// Renders the values from `first` to the top of the stack.
std::string RenderValues(lua_State* L, int first);

struct ChunkCase {
  const char* chunk;
  const char* expected;
};
// Runs each case in a fresh state and compares the rendering.
void ExpectChunks(const std::vector<ChunkCase>& cases);

// Every debugger trace line written while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::wstring Text() const;  // all lines joined
};

// The error box and the process end, recorded instead of performed.
class SeamCapture {
 public:
  SeamCapture();
  ~SeamCapture();
  static int boxes;
  static std::wstring text;
  static std::wstring caption;
  static UINT type;
  static int exits;
  static UINT exitCode;
};

}  // namespace qvotest
