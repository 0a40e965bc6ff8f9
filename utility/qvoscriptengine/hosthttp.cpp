#include "hosthttp.h"

#include <string>

#include "hostapi.h"
#include "http/chttpclient.h"
#include "kzbaselog.h"

namespace qvose {
namespace {

// Script text as raw bytes (the script's UTF-8, unchanged); anything but a string or number is
// empty.
std::string ArgBytes(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::string();
  lua_pushvalue(L, index);
  size_t size = 0;
  const char* bytes = lua_tolstring(L, -1, &size);
  std::string text(bytes, size);
  lua_pop(L, 1);
  return text;
}

int HttpPostImpl(lua_State* L) {
  const std::string url = ArgBytes(L, 1);
  const std::string body = ArgBytes(L, 2);
  if (url.empty()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  CHttpClient client(false, false, 13, 15);
  std::string response;
  const int code = client.Post(url, body, &response);
  TraceW(L"Post Url code: %d", code);
  lua_pushboolean(L, code == 0);
  return 1;
}

}  // namespace
}  // namespace qvose

int Lua_HttpPost(lua_State* L) { return qvose::NoThrow<qvose::HttpPostImpl>(L); }
