// CPaintManagerUI: the per-window engine of the framework. One object per skinned top-level
// window: it owns the window's control tree (through its root), turns window messages into
// painting, layout passes and UiEvent records for controls, owns keyboard focus, mouse capture,
// control timers and the notification queue, keeps the window's resource tables (fonts, default
// attribute lists, styles, image-drawing records) and its DPI scaler, and runs the process's one
// message loop. Skin sources, the default font and colours and the shared resource tables are
// process-wide.
//
// Ownership: the manager owns its root control (deleted with the manager), the controls queued
// for deletion, queued notification copies, timer records, font records and attribute texts.
// Controls, notifiers, filters and accelerators registered with it are not owned. UI thread only:
// every manager, control, timer and notification lives on the thread that runs RunMessageLoop.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string_view>

#include "dpiscaler.h"
#include "dragdrop.h"
#include "drawinfo.h"
#include "shadowui.h"
#include "stdptrarray.h"
#include "stdstringptrmap.h"
#include "uicontrol.h"
#include "uievent.h"
#include "uistring.h"
#include "uniquehandle.h"
#include "unzip.h"

namespace SkinUI {

// A font of a window or of the process. The record owns its font handle.
struct FontInfo {
  HFONT font = nullptr;  // owned
  CUIString face;
  int size = 0;  // points at 96 DPI, unscaled
  bool bold = false;
  bool underline = false;
  bool italic = false;
  TEXTMETRICW tm{};  // tmHeight 0: not measured yet
};

// A loaded image, made and released by the render engine (RenderEngineHooks in gdidraw.h).
// Without a registered engine no record is ever created and the image lookups answer null.
struct ImageInfo {
  HBITMAP bitmap = nullptr;
  void* altImage = nullptr;
  BYTE* bits = nullptr;
  BYTE* srcBits = nullptr;
  int width = 0;
  int height = 0;
  bool alpha = false;
  bool useHsl = false;
  CUIString resType;
  DWORD mask = 0;
};

// A control timer: a window timer of the managed window mapped back to (control, its own id).
struct TimerInfo {
  CControlUI* sender = nullptr;  // not owned
  UINT localId = 0;
  HWND hwnd = nullptr;
  UINT windowId = 0;
  bool killed = false;  // kept for a restart
  UINT elapse = 0;      // the period last given to SetTimer, in ms
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;
  virtual ~CPaintManagerUI();

  // --- binding, root and tree ---
  void Init(HWND hwnd, std::wstring_view name = {});
  bool AttachRootControl(CControlUI* control);
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  // Detaches the control and deletes it on the deferred-work message.
  void ReapControl(CControlUI* control);
  // Queues a control (already detached by its container) for deletion on the deferred-work message.
  void AddDelayedCleanup(CControlUI* control);
  HWND GetHwnd() const { return hwnd_; }
  HDC GetHdc() const { return paintDc_; }
  const CUIString& GetName() const { return name_; }
  CControlUI* GetRootControl() const { return root_; }

  // --- skin sources (process-wide) ---
  static HINSTANCE GetInstance();
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetResourceInstance();
  static void SetResourceInstance(HINSTANCE instance);
  static std::wstring_view GetResourcePath();
  static void SetResourcePath(std::wstring_view path);
  static std::wstring_view GetResourceZipName();
  static std::wstring_view GetResourceZipPassword();
  static bool IsResourceZipCached();
  // The process-wide open archive when it stays open, else null.
  static HZIP GetResourceZipHandle();
  // Opens a skin zip held in memory (the buffer is borrowed and must outlive every skin read) and
  // makes it the cached archive named "membuffer". Does nothing while that name is in use; false
  // then, or when the buffer is not a readable zip.
  static bool OpenSkinZipFromMemory(const void* buffer, unsigned int size,
                                    std::wstring_view password);

  // --- message handling ---
  // True when the message was consumed; `result` then holds the window procedure's answer.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool PreTranslate(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Runs until WM_QUIT.
  static void RunMessageLoop();
  // One turn of the loop for a retrieved message: true when a manager consumed it (then it must
  // not be translated or dispatched).
  static bool TranslateMessage(const MSG* msg);

  // --- notifications and receivers ---
  void SendNotification(CControlUI* sender, std::wstring_view type, WPARAM wParam = 0,
                        LPARAM lParam = 0, bool async = false);
  void SendNotificationRecord(NotifyMsg& msg, bool async = false);
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool AddTranslateAccelerator(ITranslateAccelerator* accelerator);
  bool RemoveTranslateAccelerator(ITranslateAccelerator* accelerator);
  bool AddPostPaint(CControlUI* control);
  bool RemovePostPaint(CControlUI* control);
  bool AddFocusView(CControlUI* container);
  bool RemoveFocusView(CControlUI* container);
  bool AddToTabOrder(CControlUI* control);
  // The control's message-filter face, when it has one.
  static IMessageFilterUI* AsMessageFilter(CControlUI* control);

  // --- focus, capture, input state ---
  CControlUI* GetFocus() const { return focus_; }
  void SetFocusControl(CControlUI* control);
  void SetPendingFocus(CControlUI* control);
  bool MoveFocusToNextTabStop(bool forward = true);
  // Drops every reference to a control that is going away.
  void ForgetControl(CControlUI* control);
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return captured_; }
  POINT GetMousePos() const { return lastMousePos_; }
  static UINT GetKeyStateFlags();

  // --- lookups ---
  CControlUI* FindControl(std::wstring_view name);
  CControlUI* FindControlAtPoint(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, std::wstring_view name) const;
  CStdPtrArray* FindControlsByClass(CControlUI* parent, std::wstring_view className);
  CControlUI* FindDragControl(CControlUI* control) const;
  RECT GetChildWindowRect(HWND child) const;
  // Native child windows of controls (edits, hot keys), kept with their controls in two parallel
  // lists; RemoveNativeWindow drops a window and, at the same index, its control.
  bool AddNativeWindow(CControlUI* control, HWND window);
  bool RemoveNativeWindow(HWND window);

  // --- option groups ---
  bool AddOptionGroup(std::wstring_view group, CControlUI* option);
  CStdPtrArray* GetOptionGroup(std::wstring_view group);
  void RemoveOptionGroup(std::wstring_view group, CControlUI* option);
  void RemoveAllOptionGroups();

  // --- control timers ---
  bool SetControlTimer(CControlUI* control, UINT localId, UINT elapse);
  bool KillControlTimer(CControlUI* control, UINT localId);
  int KillControlTimers(CControlUI* control);
  void RemoveAllTimers();
  // The period a running timer of `control` was last started with, in ms; 0 when none runs.
  // Window timers keep their period to themselves: this is where it can be read back.
  UINT GetControlTimerPeriod(CControlUI* control, UINT localId) const;

  // --- invalidation and layout ---
  void Invalidate(RECT rc);
  void InvalidateAll();
  void NeedUpdate() { updateNeeded_ = true; }
  bool IsUpdateNeeded() const { return updateNeeded_; }

  // --- fonts ---
  HFONT AddFont(int id, std::wstring_view face, int size, bool bold, bool underline, bool italic,
                bool shared = false);
  bool AddFontFile(std::wstring_view fileName);
  HFONT GetFont(int id);
  HFONT FindFont(std::wstring_view face, int size, bool bold, bool underline, bool italic);
  FontInfo* GetFontInfo(int id);
  FontInfo* GetFontInfoByHandle(HFONT font);
  FontInfo* GetDefaultFontInfo();
  void SetDefaultFont(std::wstring_view face, int size, bool bold, bool underline, bool italic,
                      bool shared = false);
  void* GetGdiplusFont(int) const { return nullptr; }
  void RemoveAllFonts(bool shared = false);

  // --- images (loading needs the render engine: see ImageInfo) ---
  ImageInfo* AddImage(std::wstring_view name, std::wstring_view resType = {}, DWORD mask = 0,
                      bool useHsl = false, bool shared = false, HINSTANCE module = nullptr);
  ImageInfo* GetImageEx(std::wstring_view name, std::wstring_view resType = {}, DWORD mask = 0,
                        bool useHsl = false, HINSTANCE module = nullptr);
  void RemoveAllImages(bool shared = false);

  // --- attribute texts and image-drawing records ---
  void AddDefaultAttributeList(std::wstring_view className, std::wstring_view list,
                               bool shared = false);
  std::wstring_view GetDefaultAttributeList(std::wstring_view className) const;
  void RemoveAllDefaultAttributeLists(bool shared = false);
  void AddStyle(std::wstring_view name, std::wstring_view style, bool shared = false);
  std::wstring_view GetStyle(std::wstring_view name) const;
  void RemoveAllStyles(bool shared = false);
  DrawInfo* GetDrawInfo(std::wstring_view image, std::wstring_view modify);
  // Parses an image description for this window (DPI variant and scaled rectangles).
  void ParseImageString(DrawInfo& info, std::wstring_view image, std::wstring_view modify);
  void RemoveDrawInfo(std::wstring_view image, std::wstring_view modify);
  void RemoveAllDrawInfos();
  void AddWindowCustomAttribute(std::wstring_view name, std::wstring_view value);
  std::wstring_view GetWindowCustomAttribute(std::wstring_view name);
  void RemoveAllCustomAttributes();
  // Frees the process-wide tables (called once at exit).
  static void ReleaseSharedResources();

  // --- default colours ---
  DWORD GetDefaultDisabledColor() const { return defaultColors_[0]; }
  DWORD GetDefaultFontColor() const { return defaultColors_[1]; }
  DWORD GetDefaultLinkFontColor() const { return defaultColors_[2]; }
  DWORD GetDefaultLinkHoverFontColor() const { return defaultColors_[3]; }
  DWORD GetDefaultSelectedColor() const { return defaultColors_[4]; }
  void SetDefaultDisabledColor(DWORD colour, bool shared = false) {
    SetDefaultColor(0, colour, shared);
  }
  void SetDefaultFontColor(DWORD colour, bool shared = false) {
    SetDefaultColor(1, colour, shared);
  }
  void SetDefaultLinkFontColor(DWORD colour, bool shared = false) {
    SetDefaultColor(2, colour, shared);
  }
  void SetDefaultLinkHoverFontColor(DWORD colour, bool shared = false) {
    SetDefaultColor(3, colour, shared);
  }
  void SetDefaultSelectedColor(DWORD colour, bool shared = false) {
    SetDefaultColor(4, colour, shared);
  }

  // --- DPI ---
  CDpiScaler* GetDpiScaler() { return &dpiScaler_; }
  const CDpiScaler* GetDpiScaler() const { return &dpiScaler_; }
  void SetDpi(int dpi);
  static void ApplyDpi(int dpi);
  // The DPI last applied to every window; 0 until ApplyDpi runs.
  static int GetProcessDpi();
  void RebuildFont(FontInfo* info);

  // --- window settings ---
  SIZE GetInitSize() const { return initSize_; }
  void SetInitSize(int cx, int cy);
  RECT GetSizeBox() const { return sizeBox_; }
  void SetSizeBox(RECT rc) { sizeBox_ = rc; }
  RECT GetSizeBoxInset() const { return sizeBoxInset_; }
  void SetSizeBoxInset(RECT rc) { sizeBoxInset_ = rc; }
  RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(RECT rc) { caption_ = rc; }
  SIZE GetRoundCorner() const { return roundCorner_; }
  void SetRoundCorner(int cx, int cy) { roundCorner_ = SIZE{cx, cy}; }
  SIZE GetMinInfo() const { return docked_ ? SIZE{0, 0} : minInfo_; }
  void SetMinInfo(int cx, int cy) { minInfo_ = SIZE{cx, cy}; }
  SIZE GetMaxInfo() const { return maxInfo_; }
  void SetMaxInfo(int cx, int cy) { maxInfo_ = SIZE{cx, cy}; }
  bool IsNoActivate() const { return noActivate_; }
  void SetNoActivate(bool value) { noActivate_ = value; }
  bool IsShowDirty() const { return showDirty_; }
  void SetShowDirty(bool value) { showDirty_ = value; }
  void SetTooltipHoverTime(int ms) { tooltipHoverTime_ = ms; }
  void SetTooltipBkColor(DWORD colour) { tooltipBkColor_ = colour; }
  void SetTooltipTextColor(DWORD colour) { tooltipTextColor_ = colour; }
  bool IsUseGdiplusText() const { return useGdiplusText_; }
  void SetUseGdiplusText(bool value) { useGdiplusText_ = value; }
  bool IsUseOutlineText() const { return useOutlineText_; }
  void SetUseOutlineText(bool value) { useOutlineText_ = value; }
  bool IsTextRenderDouble() const { return textRenderDouble_; }
  void SetTextRenderDouble(bool value) { textRenderDouble_ = value; }
  int GetTextRenderingHint() const { return textRenderingHint_; }
  void SetTextRenderingHint(int hint) { textRenderingHint_ = hint; }
  bool IsAutoDpi() const { return autoDpi_; }
  void SetAutoDpi(bool value) {
    autoDpi_ = value;
    updateNeeded_ = true;
  }
  void SetUseSharedResources(bool value) { useSharedResources_ = value; }
  bool IsUseSharedResources() const { return useSharedResources_; }
  // Layered windows are pushed with UpdateLayeredWindow; the "layeredimage" background needs the
  // render engine and is stored but not drawn.
  bool IsLayered() const { return layered_; }
  void SetLayered(bool value);
  void SetLayeredOpacity(int opacity);
  void SetLayeredImage(std::wstring_view image);
  BYTE GetOpacity() const { return opacity_; }
  void SetOpacity(int opacity);
  void SetUsedVirtualWnd(bool value) { usedVirtualWnd_ = value; }
  void SetDockWnd(bool value) { dockWnd_ = value; }
  bool IsDocked() const { return docked_; }
  // Edge docking ("dockwnd"): the window slides off a screen edge that has no monitor beyond it,
  // leaving a 3-pixel strip, and comes back when the pointer is over it. Sides: 1 left, 2 top,
  // 3 right, 4 bottom; 0 when not docked.
  bool TryDockToEdge(bool force);
  bool DockLeft();
  bool DockTop();
  bool DockRight();
  bool DockBottom();
  void FinishDock();
  void UpdateDockPosition();
  void Undock();
  int GetDockSide() const { return dockSide_; }
  // The monitor edge the taskbar occupies: 0 left, 1 top, 2 right, 3 bottom (also when none).
  static int GetTaskbarEdge(HMONITOR monitor);
  void SetNormalTab(bool value) { normalTab_ = value; }
  void SetKillFocusSendButtonUp(bool value) { killFocusSendButtonUp_ = value; }
  void SwitchResources(int index);

  CShadowUI* GetShadow() { return &shadow_; }

  // --- drag and drop (the window's drop target calls these with screen points) ---
  // Whether Init registers the window as a drop target (the default).
  void SetDropTargetRegistration(bool value) { registerDropTarget_ = value; }
  void OnDragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect);
  void OnDragOver(DWORD keyState, POINTL pt, DWORD* effect);
  void OnDragLeave();
  void OnDrop(IDataObject* data, POINTL pt, DWORD* effect);
  const DragDropData& GetDragData() const { return dragData_; }
  CControlUI* GetDropTarget() const { return dropTarget_; }
  HRESULT SetDropDescription(DROPIMAGETYPE type, std::wstring_view message,
                             std::wstring_view insert);
  HRESULT ClearDropDescription();
  HRESULT SetControlDragData(IDataObject* data, CControlUI* control);

  // --- process-wide HSL (applied by the render engine) ---
  static bool GetHSL(short* h, short* s, short* l);
  // Sets the process-wide shift (hue 0..360 with 180 none, saturation and lightness in percent),
  // re-applies it to every loaded image that keeps an HSL copy and repaints every window. Controls
  // with "colorhsl" draw their colours and images shifted from the next paint on.
  static void SetHSL(bool use, short h, short s, short l);

  static const CStdPtrArray& GetManagers();

 private:
  struct ResourceTables;

  void SetDefaultColor(int index, DWORD colour, bool shared);
  bool HandlePaint();
  // WM_NCCALCSIZE, WM_NCPAINT and WM_NCACTIVATE of a layered window; false for the others.
  bool HandleLayeredFrameMessage(UINT message, WPARAM wParam, LRESULT& result);
  // The layered image drawn into the background DIB (made when missing, redrawn while the layered
  // content is flagged as changed); false when the DIB cannot be made.
  bool PrepareLayeredBackground(const RECT& client);
  void PaintTree(HDC dc, const RECT& paint);
  void PrintNativeWindows(const RECT& paint);
  bool FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  void OnMouseMove(WPARAM wParam, LPARAM lParam);
  bool OnButtonDown(UINT message, WPARAM wParam, LPARAM lParam);
  void OnDeferredWork();
  void ShowTooltip(CControlUI* control);
  CControlUI* FindControlAtPointOfThisManager(POINT pt) const;
  void MeasureFont(FontInfo* info) const;
  void FreeQueuedNotifications();
  void Dispatch(CControlUI* control, UiEvent& event);
  bool StartDock(int side, HMONITOR monitor, POINT edgePoint);
  CControlUI* FindDropTargetAt(POINT pt) const;
  bool IsInTree(CControlUI* control) const;
  void ResetDragData();
  // Whether the work area edge of the monitor at `corner` is reached by the window's side.
  bool DockSide(int side, POINT beyondA, POINT beyondB, bool eitherBeyond, POINT cornerA,
                POINT cornerB);

  CUIString name_;
  HWND hwnd_ = nullptr;
  HDC paintDc_ = nullptr;  // GetDC of hwnd_, released by the destructor
  UniqueMemoryDC offscreenDc_;
  UniqueBitmap offscreenBitmap_;
  void* offscreenBits_ = nullptr;  // pixels of offscreenBitmap_
  // The layered image ("layeredimage") drawn once over the client area; its alpha shapes every
  // layered frame. Made on the first layered paint with an image, dropped with the offscreen DIB.
  UniqueMemoryDC backgroundDc_;
  UniqueBitmap backgroundBitmap_;
  void* backgroundBits_ = nullptr;  // pixels of backgroundBitmap_
  HWND tooltipWnd_ = nullptr;      // owned; destroyed with the manager
  TOOLINFOW toolInfo_{};

  CControlUI* root_ = nullptr;            // owned
  CControlUI* focus_ = nullptr;           // not owned
  CControlUI* hover_ = nullptr;           // not owned
  CControlUI* click_ = nullptr;           // not owned
  CControlUI* keyPress_ = nullptr;        // not owned
  CControlUI* tooltipControl_ = nullptr;  // not owned

  DWORD tooltipBkColor_ = 0xFFFFFE;
  DWORD tooltipTextColor_ = 0;
  int tooltipHoverTime_ = 400;
  POINT lastMousePos_{-1, -1};
  POINT pressPos_{};
  UINT timerCounter_ = 4096;
  BYTE opacity_ = 255;
  bool deferredPosted_ = false;
  DWORD defaultColors_[5] = {};

  bool mouseTracking_ = false;
  bool captured_ = false;
  bool noActivate_ = false;
  bool showDirty_ = false;
  bool layered_ = false;
  bool updateNeeded_ = false;
  bool firstLayout_ = true;
  bool focusNeeded_ = false;
  bool painting_ = false;
  bool killFocusSendButtonUp_ = false;
  bool usedVirtualWnd_ = false;
  bool normalTab_ = true;
  bool dockWnd_ = false;
  bool docked_ = false;
  int dockSide_ = 0;
  RECT dockRect_{};
  HMONITOR dockMonitor_ = nullptr;
  POINT dockPoint_{};
  bool wasTopmost_ = false;
  bool autoDpi_ = false;
  bool useSharedResources_ = false;
  bool useGdiplusText_ = false;
  bool useOutlineText_ = false;
  bool textRenderDouble_ = false;
  int textRenderingHint_ = 0;
  bool layeredChanged_ = false;
  RECT layeredDirty_{};
  CUIString layeredImage_;

  SIZE initSize_{};
  RECT sizeBox_{};
  RECT sizeBoxInset_{};
  RECT caption_{};
  SIZE roundCorner_{};
  SIZE minInfo_{};
  SIZE maxInfo_{};

  CStdPtrArray notifiers_;          // INotifyUI*, not owned
  CStdPtrArray timers_;             // owned TimerInfo*
  CStdPtrArray accelerators_;       // ITranslateAccelerator*, not owned
  CStdPtrArray preMessageFilters_;  // IMessageFilterUI*, not owned
  CStdPtrArray messageFilters_;     // IMessageFilterUI*, not owned
  CStdPtrArray postPaint_;          // CControlUI*, not owned
  CStdPtrArray delayedCleanup_;     // owned CControlUI* awaiting deletion
  CStdPtrArray asyncNotify_;        // owned NotifyMsg*
  CStdPtrArray foundControls_;      // scratch, not owned
  CStdPtrArray memoryFonts_;        // HANDLEs from AddFontMemResourceEx
  CStdPtrArray tabOrder_;           // CControlUI*, custom Tab order
  int tabIndex_ = 0;
  CStdPtrArray focusViews_;                // containers, not owned
  CStdPtrArray nativeWindows_;             // HWNDs of controls' native child windows
  CStdPtrArray nativeControls_;            // CControlUI* paired with nativeWindows_, not owned
  CStdStringPtrMap nameMap_{83};           // name -> CControlUI* (not owned)
  CStdStringPtrMap windowAttributes_{83};  // name -> owned CUIString
  CStdStringPtrMap optionGroups_{83};      // group -> owned CStdPtrArray of options

  ResourceTables* resources_;  // owned
  CShadowUI shadow_;
  CDragDropHelper* dropHelper_;  // one reference owned; detached by the destructor
  bool registerDropTarget_ = true;
  DragDropData dragData_;
  CControlUI* dropTarget_ = nullptr;  // not owned
  CDpiScaler dpiScaler_;
};

}  // namespace SkinUI
