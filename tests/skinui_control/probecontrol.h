// The probe control: a small in-process ActiveX control built beside the control tests, so the
// hosting code can be driven end to end under Wine, which has no other control to host. It
// activates windowless or in its own child window, draws a solid colour, answers hit tests for
// the left half of its rectangle, records what its container does to it (verbs, rectangles,
// extents, window messages, keyboard accelerators, event-sink connections) and counts the
// references held on it, so a test can prove that nothing is leaked.
//
// The tests load the DLL themselves (the same module COM then uses) and read its one State
// through the exported ProbeState; ProbeReset starts a test afresh. UI thread only.
#pragma once

#include <windows.h>

#include <ole2.h>

namespace probe {

// {6B1F3C52-8E0A-4D57-9C7E-2A41D5E0B913}
inline constexpr CLSID kClsid = {
    0x6B1F3C52, 0x8E0A, 0x4D57, {0x9C, 0x7E, 0x2A, 0x41, 0xD5, 0xE0, 0xB9, 0x13}};
inline constexpr wchar_t kClsidText[] = L"{6B1F3C52-8E0A-4D57-9C7E-2A41D5E0B913}";
// A second class of the same DLL that is never registered: only "modulename" reaches it.
inline constexpr wchar_t kUnregisteredClsidText[] = L"{6B1F3C53-8E0A-4D57-9C7E-2A41D5E0B913}";
inline constexpr CLSID kUnregisteredClsid = {
    0x6B1F3C53, 0x8E0A, 0x4D57, {0x9C, 0x7E, 0x2A, 0x41, 0xD5, 0xE0, 0xB9, 0x13}};
inline constexpr wchar_t kProgId[] = L"Varnholt.ProbeControl";
inline constexpr wchar_t kDllName[] = L"probecontrol.dll";
inline constexpr COLORREF kColour = RGB(0x20, 0xC0, 0x40);

struct Config {
  bool windowless = true;      // ask for windowless activation when the site allows it
  bool failInitNew = false;    // IPersistStreamInit::InitNew fails with E_FAIL
  bool offerViewObject = true;  // answer the IViewObject family
  DWORD miscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE;
  bool focusOnClick = true;  // a left click asks the site for the focus (windowless)
  bool throwInDoVerb = false;  // DoVerb throws a C++ exception (a misbehaving object)
  // One more interface answered with the probe's IDispatch face, for hosts that only take the
  // pointer and ask it for IOleInPlaceActiveObject (the browser's and the player's own
  // interfaces); GUID_NULL for none.
  IID alsoAnswer{};
};

struct State {
  Config config;
  // Lifetime.
  LONG liveObjects = 0;
  LONG created = 0;
  LONG references = 0;  // on all live objects together
  LONG runningLocks = 0;
  // What the container did.
  int initNewCalls = 0;
  int setClientSiteCalls = 0;
  int closeCalls = 0;
  bool clientSiteSetBeforeInitNew = false;
  wchar_t hostName[64] = {};
  LONG verbs[16] = {};
  int verbCount = 0;
  bool windowless = false;  // how the last activation went
  bool inPlaceActive = false;
  bool uiActive = false;
  HWND window = nullptr;     // the probe's own window (windowed activation)
  HWND siteWindow = nullptr;  // what the site's GetWindow gave
  RECT contextPosition{};    // from GetWindowContext
  HWND frameWindow = nullptr;
  HACCEL frameAccelerators = nullptr;
  int windowContextCalls = 0;
  SIZEL extent{};
  RECT objectRect{};  // the last SetObjectRects position
  int drawCalls = 0;
  RECT lastDrawBounds{};
  int hitTests = 0;
  // Messages that reached the object (OnWindowMessage or its window procedure).
  int mouseDowns = 0;
  int keyDowns = 0;
  int chars = 0;
  int setCursors = 0;
  int wheels = 0;
  int accelerators = 0;  // IOleInPlaceActiveObject::TranslateAccelerator calls
  HRESULT lastSetFocus = S_OK;
  // Event sink.
  IID sinkIid{};
  IUnknown* sink = nullptr;  // held while advised
  int advises = 0;
  int unadvises = 0;
  // IObjectWithSite.
  int setSiteCalls = 0;
  bool hasSite = false;
};

}  // namespace probe

// Exported by probecontrol.dll.
extern "C" {
using ProbeStateFn = probe::State* (*)();
}
