// Paint manager: construction, binding, the control registry, resource tables, DPI and window
// settings. Message handling, the loop, focus, notifications and timers are in
// paintmanager_messages.cpp.
#include "paintmanager.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "controlhooks.h"
#include "fontface.h"
#include "gdidraw.h"
#include "kzbaselog.h"
#include "strconv.h"
#include "paintmanager_internal.h"
#include "safeload.h"
#include "skinsources.h"
#include "unzip.h"

namespace SkinUI {

// A function-local static, so the one hooks table is created on first use and shared by every
// caller.
ControlLibraryHooks& GetControlLibraryHooks() {
  static ControlLibraryHooks hooks;
  return hooks;
}

namespace internal {

// Holds what all managers share: the manager list, default font and colours, shared font, image,
// style and attribute-list maps, the module handles, the HSL shift and the process DPI.
SharedState& Shared() {
  static SharedState state;
  return state;
}

}  // namespace internal

using internal::Shared;

// Each map owns the objects its entries point to; the Free*Map helpers below delete them by their
// kind.
struct CPaintManagerUI::ResourceTables {
  FontInfo defaultFont;                 // empty face: the process default is used
  CStdStringPtrMap fonts{83};           // decimal id -> owned FontInfo*
  CStdStringPtrMap images{83};          // name -> owned ImageInfo*
  CStdStringPtrMap attributeLists{83};  // class name -> owned CUIString*
  CStdStringPtrMap styles{83};          // style name -> owned CUIString*
  CDrawInfoCache drawInfos;
};

namespace {

// Deletes the font handle as well as the record.
void DeleteFontInfo(FontInfo* info) {
  if (info == nullptr) return;
  if (info->font) ::DeleteObject(info->font);
  delete info;
}

// Frees every entry's object before clearing the map, so no entry is left pointing at freed
// memory.
void FreeFontMap(CStdStringPtrMap& map) {
  map.ForEach(
      [](CStdStringPtrMap::Item& item) { DeleteFontInfo(static_cast<FontInfo*>(item.data)); });
  map.RemoveAll();
}

void FreeTextMap(CStdStringPtrMap& map) {
  map.ForEach([](CStdStringPtrMap::Item& item) { delete static_cast<CUIString*>(item.data); });
  map.RemoveAll();
}

// Records come from the render engine, which releases them; without one none exist.
void FreeImageInfo(ImageInfo* image) {
  if (image == nullptr) return;
  const RenderEngineHooks* hooks = GetRenderEngineHooks();
  if (hooks != nullptr && hooks->freeImage != nullptr) {
    hooks->freeImage(image);
    return;
  }
  if (image->bitmap) ::DeleteObject(image->bitmap);
  delete[] image->srcBits;
  delete image;
}

void FreeImageMap(CStdStringPtrMap& map) {
  map.ForEach([](CStdStringPtrMap::Item& item) {
    FreeImageInfo(static_cast<ImageInfo*>(item.data));
  });
  map.RemoveAll();
}

// Every font starts from the stock DEFAULT_GUI_FONT's description, and callers override face,
// height and style. If GetObjectW fails, the fields stay zero.
LOGFONTW DefaultGuiLogFont() {
  LOGFONTW lf{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  return lf;
}

// Matches a non-empty name exactly; a control without a name never matches, even when an empty
// name is searched for.
CControlUI* FindByNameProc(CControlUI* control, void* data) {
  const auto* name = static_cast<const std::wstring_view*>(data);
  const CUIString own = control->GetName();
  return (!own.IsEmpty() && own == *name) ? control : nullptr;
}

// Set replaces an earlier entry, so of two controls with the same name the later one visited is
// what FindControl returns.
CControlUI* RegisterNameProc(CControlUI* control, void* data) {
  auto* names = static_cast<CStdStringPtrMap*>(data);
  const CUIString name = control->GetName();
  if (!name.IsEmpty()) names->Set(name.View(), control);
  return nullptr;
}

struct ClassSearch {
  std::wstring_view className;
  CStdPtrArray* found;
};

// "*" collects every control; any other name must equal the control's class.
CControlUI* FindByClassProc(CControlUI* control, void* data) {
  auto* search = static_cast<ClassSearch*>(data);
  if (search->className == L"*" || control->GetClass() == search->className)
    search->found->Add(control);
  return nullptr;
}

// Makes the manager drop its references to each control in the walked subtree.
CControlUI* ForgetProc(CControlUI* control, void* data) {
  static_cast<CPaintManagerUI*>(data)->ForgetControl(control);
  return nullptr;
}

// Tests the control's position rectangle only; visibility and order come from the flags
// FindControlAtPoint passes.
CControlUI* FindAtPointProc(CControlUI* control, void* data) {
  const POINT* pt = static_cast<const POINT*>(data);
  return ::PtInRect(&control->GetPos(), *pt) ? control : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and binding

CPaintManagerUI::CPaintManagerUI()
    : resources_(new ResourceTables), dropHelper_(new CDragDropHelper(this)) {
  // The shared defaults are built when the shared default face is empty, which holds for the first
  // manager and again after ReleaseSharedResources.
  internal::SharedState& shared = Shared();
  if (shared.defaultFont.face.IsEmpty()) {
    const DWORD colours[5] = {0xFFA7A6AA, 0xFF000000, 0xFF0000FF, 0xFFD3215F, 0xFFBAE4FF};
    std::copy(colours, colours + 5, shared.defaultColors);
    LOGFONTW lf = DefaultGuiLogFont();
    lf.lfCharSet = DEFAULT_CHARSET;
    HFONT font = ::CreateFontIndirectW(&lf);
    if (font != nullptr) {
      shared.defaultFont.font = font;
      shared.defaultFont.face = lf.lfFaceName;
      // A negative lfHeight asks for character height, so an lfHeight of -12 stores a size of 12.
      shared.defaultFont.size = -lf.lfHeight;
      shared.defaultFont.bold = lf.lfWeight >= FW_BOLD;
      shared.defaultFont.underline = lf.lfUnderline == 1;
      shared.defaultFont.italic = lf.lfItalic == 1;
      // Zeroed metrics make MeasureFont measure the font on first use.
      shared.defaultFont.tm = TEXTMETRICW{};
    }
  }
  // Each manager keeps its own copy of the colours; SetDefaultColor decides when a shared change
  // reaches it.
  std::copy(shared.defaultColors, shared.defaultColors + 5, defaultColors_);
  // The shared red pen, made once, also marks that the one-time common-controls setup has run.
  if (!shared.redPen) {
    shared.redPen.reset(::CreatePen(PS_SOLID, 1, RGB(220, 0, 0)));
    // The program may bind the common controls library on first use (an import slot holds zero
    // until then on i686); the first manager is that use.
    kzbase::BindImportsOf("comctl32.dll");
    ::InitCommonControls();
  }
  // Registered with the configured instance, or with the executable's module when none is set.
  CShadowUI::RegisterShadowClass(shared.instance != nullptr ? shared.instance
                                                            : ::GetModuleHandleW(nullptr));
}

// Controls waiting for deferred cleanup are deleted first, then the root and its tree, then the
// resource tables they may still use.
CPaintManagerUI::~CPaintManagerUI() {
  for (int i = 0; i < delayedCleanup_.GetSize(); ++i)
    delete static_cast<CControlUI*>(delayedCleanup_[i]);
  delayedCleanup_.Empty();
  FreeQueuedNotifications();
  tabOrder_.Empty();
  nameMap_.Resize(83);
  // Deleting the root calls back into ForgetControl for every control; keep the manager whole.
  CControlUI* root = root_;
  root_ = nullptr;
  delete root;
  // The per-manager default font is released; the shared default stays for other managers.
  resources_->defaultFont.face.Empty();
  if (resources_->defaultFont.font) ::DeleteObject(resources_->defaultFont.font);
  resources_->defaultFont.font = nullptr;
  RemoveAllFonts();
  RemoveAllImages();
  RemoveAllStyles();
  RemoveAllDefaultAttributeLists();
  RemoveAllCustomAttributes();
  RemoveAllOptionGroups();
  RemoveAllTimers();
  RemoveAllDrawInfos();
  if (tooltipWnd_ != nullptr && ::IsWindow(tooltipWnd_)) ::DestroyWindow(tooltipWnd_);
  tooltipWnd_ = nullptr;
  // Private fonts loaded by AddFontFile stay installed until the manager that loaded them is
  // destroyed.
  for (int i = 0; i < memoryFonts_.GetSize(); ++i)
    ::RemoveFontMemResourceEx(static_cast<HANDLE>(memoryFonts_[i]));
  memoryFonts_.Empty();
  offscreenBitmap_.reset();
  offscreenDc_.reset();
  backgroundBitmap_.reset();
  backgroundDc_.reset();
  // Releases the DC that Init took with GetDC.
  if (paintDc_ != nullptr) ::ReleaseDC(hwnd_, paintDc_);
  paintDc_ = nullptr;
  // Leaving the manager list keeps SetHSL and ApplyDpi from reaching this manager.
  CStdPtrArray& managers = Shared().managers;
  const int index = managers.Find(this);
  if (index >= 0) managers.RemoveAt(index);
  // Deleted only after every RemoveAll* call above, since those read resources_.
  delete resources_;
  dropHelper_->Detach();
  dropHelper_->Release();
}

// Every per-manager table is emptied on each call, but the DC, the manager list and the drop
// target change only when the window does.
void CPaintManagerUI::Init(HWND hwnd, std::wstring_view name) {
  nameMap_.Resize(83);
  RemoveAllFonts();
  RemoveAllImages();
  RemoveAllStyles();
  RemoveAllDefaultAttributeLists();
  RemoveAllCustomAttributes();
  RemoveAllOptionGroups();
  RemoveAllTimers();
  RemoveAllDrawInfos();
  name_ = name;
  if (hwnd_ != hwnd) {
    if (paintDc_ != nullptr) ::ReleaseDC(hwnd_, paintDc_);
    hwnd_ = hwnd;
    // This DC is held for the manager's life and released on rebinding or destruction.
    paintDc_ = ::GetDC(hwnd);
    CStdPtrArray& managers = Shared().managers;
    if (managers.Find(this) < 0) managers.Add(this);
    if (registerDropTarget_) dropHelper_->RegisterTarget(hwnd);
  }
}

// Pointers to controls of the old tree are cleared first; the old root is handed to deferred
// cleanup, not deleted here.
bool CPaintManagerUI::AttachRootControl(CControlUI* control) {
  shadow_.Create(this);
  tabOrder_.Empty();
  tabIndex_ = 0;
  SetFocusControl(nullptr);
  focus_ = nullptr;
  hover_ = nullptr;
  click_ = nullptr;
  keyPress_ = nullptr;
  tooltipControl_ = nullptr;
  if (root_ != nullptr) {
    postPaint_.Empty();
    ReapControl(root_);
  }
  root_ = control;
  updateNeeded_ = true;
  firstLayout_ = true;
  // DPI comes from ApplyDpi's process value when one is set, else from the window's monitor. The
  // scale changes only when it differs from the current one.
  if (autoDpi_ && hwnd_ != nullptr) {
    int dpi = GetProcessDpi();
    if (dpi == 0)
      dpi = SnapDpi(SkinUI::QueryMonitorDpi(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)));
    if (dpi != dpiScaler_.GetDpi()) SetDpi(dpi);
  }
  // A null control still clears the old tree and returns false.
  if (control == nullptr) return false;
  return InitControls(control, control->GetParent());
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (control == nullptr) return false;
  // Without a given parent the control keeps its own; every named control in the subtree then goes
  // into the name map.
  control->SetManager(this, parent != nullptr ? parent : control->GetParent(), true);
  control->FindControl(&RegisterNameProc, &nameMap_, 0);
  return true;
}

void CPaintManagerUI::ReapControl(CControlUI* control) {
  if (control == nullptr) return;
  // Clears root_ when the reaped control is the root, so it is not reached again through the
  // manager.
  if (control == root_) root_ = nullptr;
  control->SetManager(nullptr, nullptr, false);
  AddDelayedCleanup(control);
}

// Deletion happens later, when the deferred work runs or in the destructor.
void CPaintManagerUI::AddDelayedCleanup(CControlUI* control) {
  if (control == nullptr) return;
  // Detached from this manager so the deleted subtree does not call back into ForgetControl when
  // it is finally destroyed; every reference to it is forgotten now instead.
  control->FindControl(&ForgetProc, this, 0);
  control->SetManager(nullptr, nullptr, false);
  delayedCleanup_.Add(control);
  // One kMsgDeferredWork is posted; while deferredPosted_ is set, later additions post nothing
  // more.
  if (!deferredPosted_ && hwnd_ != nullptr) {
    deferredPosted_ = true;
    ::PostMessageW(hwnd_, kMsgDeferredWork, 0, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Skin sources

HINSTANCE CPaintManagerUI::GetInstance() { return Shared().instance; }
void CPaintManagerUI::SetInstance(HINSTANCE instance) { Shared().instance = instance; }
// Resources come from the resource instance when one is set, else from the main instance.
HINSTANCE CPaintManagerUI::GetResourceInstance() {
  return Shared().resourceInstance != nullptr ? Shared().resourceInstance : Shared().instance;
}
void CPaintManagerUI::SetResourceInstance(HINSTANCE instance) {
  Shared().resourceInstance = instance;
}
std::wstring_view CPaintManagerUI::GetResourcePath() { return GetSkinResourcePath().View(); }
void CPaintManagerUI::SetResourcePath(std::wstring_view path) { SetSkinResourcePath(path); }
std::wstring_view CPaintManagerUI::GetResourceZipName() {
  return SkinUI::GetResourceZipName().View();
}
std::wstring_view CPaintManagerUI::GetResourceZipPassword() {
  return SkinUI::GetResourceZipPassword().View();
}
bool CPaintManagerUI::IsResourceZipCached() { return SkinUI::IsResourceZipCached(); }
HZIP CPaintManagerUI::GetResourceZipHandle() { return SkinUI::GetResourceZipHandle(); }

// Returns false without trying when the memory zip is already the resource zip, whether or not
// that earlier open succeeded.
bool CPaintManagerUI::OpenSkinZipFromMemory(const void* buffer, unsigned int size,
                                            std::wstring_view password) {
  if (GetResourceZipName() == L"membuffer") return false;
  // The zip reader takes an ANSI password; an empty one is passed as null.
  const std::string ansiPassword = CUIString::WideToAnsi(CUIString(password).GetData());
  HZIP zip = ZipOpenMemory(buffer, size, ansiPassword.empty() ? nullptr : ansiPassword.c_str());
  // The old archive is closed by SetResourceZip; the name is taken even when the buffer is not a
  // zip, so a second call does not try again.
  SetResourceZip(L"membuffer", password, zip);
  return zip != nullptr;
}

const CStdPtrArray& CPaintManagerUI::GetManagers() { return Shared().managers; }

// Null outputs are skipped; the result says whether the shift is turned on.
bool CPaintManagerUI::GetHSL(short* h, short* s, short* l) {
  internal::SharedState& shared = Shared();
  if (h) *h = shared.hue;
  if (s) *s = shared.saturation;
  if (l) *l = shared.lightness;
  return shared.useHsl;
}

// The new values reach every HSL image, shared and per-manager, and every manager repaints, even
// one with no such image.
void CPaintManagerUI::SetHSL(bool use, short h, short s, short l) {
  internal::SharedState& shared = Shared();
  shared.useHsl = use;
  shared.hue = h;
  shared.saturation = s;
  shared.lightness = l;
  const RenderEngineHooks* hooks = GetRenderEngineHooks();
  // Turning the shift off restores the kept pixels: the neutral shift does exactly that.
  const short hue = use ? h : 180, saturation = use ? s : 100, lightness = use ? l : 100;
  auto reapply = [&](const CStdStringPtrMap::Item& item) {
    auto* image = static_cast<ImageInfo*>(item.data);
    if (image != nullptr && image->useHsl && hooks != nullptr && hooks->adjustImageHsl != nullptr)
      hooks->adjustImageHsl(image, hue, saturation, lightness);
  };
  shared.images.ForEach(reapply);
  for (int i = 0; i < shared.managers.GetSize(); ++i) {
    auto* manager = static_cast<CPaintManagerUI*>(shared.managers.GetAt(i));
    manager->resources_->images.ForEach(reapply);
    manager->InvalidateAll();
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) {
  // Finds only controls registered in the name map, by InitControls or AttachRootControl.
  return static_cast<CControlUI*>(nameMap_.Find(name, true));
}

CControlUI* CPaintManagerUI::FindControlAtPoint(POINT pt) const {
  if (root_ == nullptr) return nullptr;
  // The top-first flag makes the control drawn on top win where controls overlap.
  return root_->FindControl(&FindAtPointProc, &pt, kFindVisible | kFindHitTest | kFindTopFirst);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent,
                                                  std::wstring_view name) const {
  if (parent == nullptr) parent = root_;
  if (parent == nullptr) return nullptr;
  // Searches the given parent's subtree, or the whole tree when parent is null.
  return parent->FindControl(&FindByNameProc, &name, 0);
}

CStdPtrArray* CPaintManagerUI::FindControlsByClass(CControlUI* parent,
                                                   std::wstring_view className) {
  // The returned array is this manager's single result buffer, so each call empties it and
  // replaces the result of the last call.
  foundControls_.Empty();
  if (parent == nullptr) parent = root_;
  if (parent == nullptr) return &foundControls_;
  ClassSearch search{className, &foundControls_};
  parent->FindControl(&FindByClassProc, &search, 0);
  return &foundControls_;
}

CControlUI* CPaintManagerUI::FindDragControl(CControlUI* control) const {
  // Returns the control itself or its nearest ancestor with dragging enabled.
  for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (c->IsDragEnabled()) return c;
  }
  return nullptr;
}

// Converts the child's screen rectangle to this window's client coordinates.
RECT CPaintManagerUI::GetChildWindowRect(HWND child) const {
  RECT rc{};
  ::GetWindowRect(child, &rc);
  ::MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

bool CPaintManagerUI::AddNativeWindow(CControlUI* control, HWND window) {
  // nativeWindows_ and nativeControls_ are parallel arrays kept at equal indices; a window already
  // registered is refused.
  if (control == nullptr || window == nullptr || nativeWindows_.Find(window) >= 0) return false;
  if (!nativeWindows_.Add(window)) return false;
  if (!nativeControls_.Add(control)) {
    // Takes the window back out when the control cannot be added, so the arrays stay in step.
    nativeWindows_.RemoveAt(nativeWindows_.GetSize() - 1);
    return false;
  }
  return true;
}

bool CPaintManagerUI::RemoveNativeWindow(HWND window) {
  const int index = nativeWindows_.Find(window);
  if (index < 0) return false;
  nativeWindows_.RemoveAt(index);
  nativeControls_.RemoveAt(index);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Option groups

bool CPaintManagerUI::AddOptionGroup(std::wstring_view group, CControlUI* option) {
  // A group is created with its first member; adding a member already present returns false.
  auto* members = static_cast<CStdPtrArray*>(optionGroups_.Find(group, true));
  if (members == nullptr) {
    members = new CStdPtrArray(6);
    members->Add(option);
    if (!optionGroups_.Insert(group, members)) {
      delete members;
      return false;
    }
    return true;
  }
  if (members->Find(option) >= 0) return false;
  return members->Add(option);
}

CStdPtrArray* CPaintManagerUI::GetOptionGroup(std::wstring_view group) {
  return static_cast<CStdPtrArray*>(optionGroups_.Find(group, true));
}

void CPaintManagerUI::RemoveOptionGroup(std::wstring_view group, CControlUI* option) {
  auto* members = static_cast<CStdPtrArray*>(optionGroups_.Find(group, true));
  if (members == nullptr) return;
  const int index = members->Find(option);
  if (index >= 0) members->RemoveAt(index);
  // A group is deleted once its last member leaves.
  if (members->IsEmpty()) {
    delete members;
    optionGroups_.Remove(group);
  }
}

void CPaintManagerUI::RemoveAllOptionGroups() {
  optionGroups_.ForEach(
      [](CStdStringPtrMap::Item& item) { delete static_cast<CStdPtrArray*>(item.data); });
  optionGroups_.RemoveAll();
}

// ---------------------------------------------------------------------------------------------
// Invalidation

void CPaintManagerUI::Invalidate(RECT rc) {
  // Negative edges are clamped to 0 and inverted ones collapse: {-5, 10, -8, 20} becomes {0, 10,
  // 0, 20}.
  if (rc.left < 0) rc.left = 0;
  if (rc.top < 0) rc.top = 0;
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // FALSE keeps the background from being erased before the paint.
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, &rc, FALSE);
}

void CPaintManagerUI::InvalidateAll() {
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

// ---------------------------------------------------------------------------------------------
// Fonts

void CPaintManagerUI::MeasureFont(FontInfo* info) const {
  // Measures each font once, as long as its metrics stay nonzero; RebuildFont and SetDefaultFont
  // zero them to force a new measure.
  if (info == nullptr || info->font == nullptr || info->tm.tmHeight != 0) return;
  HDC dc = paintDc_;
  WindowDC screen(nullptr);
  // Without a paint DC the `screen` DC is used instead.
  if (dc == nullptr) dc = screen.get();
  if (dc == nullptr) return;
  SelectObjectGuard select(dc, info->font);
  ::GetTextMetricsW(dc, &info->tm);
}

HFONT CPaintManagerUI::AddFont(int id, std::wstring_view face, int size, bool bold, bool underline,
                               bool italic, bool shared) {
  LOGFONTW lf = DefaultGuiLogFont();
  if (!face.empty()) SetLogFontFace(lf, face);
  // The stored size stays unscaled so RebuildFont can rescale it when the DPI changes.
  lf.lfHeight = -dpiScaler_.Scale(size);
  if (bold) lf.lfWeight = FW_BOLD;
  if (underline) lf.lfUnderline = TRUE;
  if (italic) lf.lfItalic = TRUE;
  HFONT font = ::CreateFontIndirectW(&lf);
  if (font == nullptr) return nullptr;
  auto* info = new FontInfo;
  info->font = font;
  info->face = lf.lfFaceName;
  info->size = size;
  info->bold = bold;
  info->underline = underline;
  info->italic = italic;
  if (paintDc_ != nullptr) MeasureFont(info);

  // Fonts are keyed by their decimal id: id 3 becomes "3".
  const CUIString key = FormatWideString(L"%d", id);
  CStdStringPtrMap& map = (shared || useSharedResources_) ? Shared().fonts : resources_->fonts;
  // A font already under this id is deleted and replaced.
  if (auto* old = static_cast<FontInfo*>(map.Find(key.View(), false))) {
    DeleteFontInfo(old);
    map.Remove(key.View());
  }
  if (!map.Insert(key.View(), info)) {
    DeleteFontInfo(info);
    return nullptr;
  }
  // The returned handle belongs to the map; callers must not delete it.
  return font;
}

bool CPaintManagerUI::AddFontFile(std::wstring_view fileName) {
  std::vector<BYTE> bytes;
  bool read = false;
  // When a skin zip is set the font is read from it, otherwise from the resource path.
  if (!GetResourceZipName().empty()) {
    read = ReadSkinZipItem(fileName, 0, &bytes) == SkinZipRead::Ok;
  } else {
    const CUIString path = CUIString(GetResourcePath()) + fileName;
    UniqueFileHandle file(::CreateFileW(path.GetData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (file) {
      const DWORD size = ::GetFileSize(file.get(), nullptr);
      bytes.resize(size);
      DWORD got = 0;
      read = size != INVALID_FILE_SIZE && size != 0 &&
             ::ReadFile(file.get(), bytes.data(), size, &got, nullptr) && got == size;
    }
  }
  // When that read fails the name is tried as a path of its own.
  if (!read) {
    const CUIString path(fileName);
    UniqueFileHandle file(::CreateFileW(path.GetData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    const DWORD size = ::GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE || size == 0) return false;
    bytes.resize(size);
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data(), size, &got, nullptr) || got != size) return false;
  }
  DWORD count = 0;
  // AddFontMemResourceEx installs the fonts for this process only.
  HANDLE handle =
      ::AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
  if (handle == nullptr) return false;
  memoryFonts_.Add(handle);
  return true;
}

FontInfo* CPaintManagerUI::GetDefaultFontInfo() {
  // The manager's own default font wins once its face is set; otherwise the shared one is used.
  FontInfo* info =
      resources_->defaultFont.face.IsEmpty() ? &Shared().defaultFont : &resources_->defaultFont;
  MeasureFont(info);
  return info;
}

FontInfo* CPaintManagerUI::GetFontInfo(int id) {
  // A negative id, or one found in neither map, gives the default font.
  if (id >= 0) {
    const CUIString key = FormatWideString(L"%d", id);
    auto* info = static_cast<FontInfo*>(resources_->fonts.Find(key.View()));
    if (info == nullptr) info = static_cast<FontInfo*>(Shared().fonts.Find(key.View()));
    if (info != nullptr) {
      MeasureFont(info);
      return info;
    }
  }
  return GetDefaultFontInfo();
}

HFONT CPaintManagerUI::GetFont(int id) {
  if (id >= 0) {
    const CUIString key = FormatWideString(L"%d", id);
    auto* info = static_cast<FontInfo*>(resources_->fonts.Find(key.View()));
    if (info == nullptr) info = static_cast<FontInfo*>(Shared().fonts.Find(key.View()));
    if (info != nullptr) return info->font;
  }
  return GetDefaultFontInfo()->font;
}

// Compares against the unscaled size that AddFont stored. The found == nullptr test keeps the
// first match in the manager's map, then in the shared map.
HFONT CPaintManagerUI::FindFont(std::wstring_view face, int size, bool bold, bool underline,
                                bool italic) {
  HFONT found = nullptr;
  auto match = [&](CStdStringPtrMap& map) {
    map.ForEach([&](CStdStringPtrMap::Item& item) {
      auto* info = static_cast<FontInfo*>(item.data);
      if (found == nullptr && info != nullptr && info->face == face && info->size == size &&
          info->bold == bold && info->underline == underline && info->italic == italic)
        found = info->font;
    });
  };
  match(resources_->fonts);
  if (found == nullptr) match(Shared().fonts);
  return found;
}

FontInfo* CPaintManagerUI::GetFontInfoByHandle(HFONT font) {
  FontInfo* found = nullptr;
  auto match = [&](CStdStringPtrMap& map) {
    map.ForEach([&](CStdStringPtrMap::Item& item) {
      auto* info = static_cast<FontInfo*>(item.data);
      if (found == nullptr && info != nullptr && info->font == font) found = info;
    });
  };
  match(resources_->fonts);
  if (found == nullptr) match(Shared().fonts);
  // An unknown handle gives the default font record, not null.
  if (found == nullptr) return GetDefaultFontInfo();
  MeasureFont(found);
  return found;
}

void CPaintManagerUI::SetDefaultFont(std::wstring_view face, int size, bool bold, bool underline,
                                     bool italic, bool shared) {
  LOGFONTW lf = DefaultGuiLogFont();
  if (!face.empty()) SetLogFontFace(lf, face);
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfHeight = -dpiScaler_.Scale(size);
  if (bold) lf.lfWeight = FW_BOLD;
  if (underline) lf.lfUnderline = TRUE;
  if (italic) lf.lfItalic = TRUE;
  HFONT font = ::CreateFontIndirectW(&lf);
  if (font == nullptr) return;
  // The shared default is replaced for every manager whose own default face is empty.
  FontInfo& target = shared ? Shared().defaultFont : resources_->defaultFont;
  if (target.font) ::DeleteObject(target.font);
  target.font = font;
  target.face = lf.lfFaceName;
  target.size = size;
  target.bold = bold;
  target.underline = underline;
  target.italic = italic;
  target.tm = TEXTMETRICW{};
  if (paintDc_ != nullptr) MeasureFont(&target);
}

void CPaintManagerUI::RemoveAllFonts(bool shared) {
  FreeFontMap(shared ? Shared().fonts : resources_->fonts);
}

// Recreates the font from its stored face and unscaled size at the current scale, asking for
// ClearType quality.
void CPaintManagerUI::RebuildFont(FontInfo* info) {
  if (info == nullptr) return;
  if (info->font) ::DeleteObject(info->font);
  info->font = nullptr;
  LOGFONTW lf = DefaultGuiLogFont();
  SetLogFontFace(lf, info->face.View());
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfHeight = -dpiScaler_.Scale(info->size);
  if (info->bold) lf.lfWeight = FW_BOLD;
  if (info->underline) lf.lfUnderline = TRUE;
  if (info->italic) lf.lfItalic = TRUE;
  info->font = ::CreateFontIndirectW(&lf);
  info->tm = TEXTMETRICW{};
  if (paintDc_ != nullptr) MeasureFont(info);
}

// ---------------------------------------------------------------------------------------------
// Images

ImageInfo* CPaintManagerUI::AddImage(std::wstring_view name, std::wstring_view resType, DWORD mask,
                                     bool useHsl, bool shared, HINSTANCE module) {
  // A resource image needs a name that starts with a digit (its decimal value is the id).
  if (name.empty()) return nullptr;
  if (!resType.empty() && (name[0] < L'0' || name[0] > L'9')) return nullptr;
  const RenderEngineHooks* hooks = GetRenderEngineHooks();
  if (hooks == nullptr || hooks->loadImage == nullptr) {
    KZLOG_INFO("[SkinUI] image '%s' not loaded: no image loader in this build",
               WideToUtf8(CUIString(name).GetData()).c_str());
    return nullptr;
  }
  // The loader returns null when the image cannot be loaded, and nothing is added.
  ImageInfo* image = hooks->loadImage(name, resType, mask, module);
  if (image == nullptr) return nullptr;
  image->useHsl = useHsl;
  image->resType = CUIString(resType);
  image->mask = mask;
  if (useHsl && image->bits != nullptr && image->width > 0 && image->height > 0) {
    // Four bytes per pixel: a 10×20 image keeps an 800-byte original, which later shifts start
    // from.
    const size_t size = static_cast<size_t>(image->width) * image->height * 4;
    // Without room for the kept copy the image simply takes no HSL shift.
    image->srcBits = new (std::nothrow) BYTE[size];
    if (image->srcBits != nullptr) ::CopyMemory(image->srcBits, image->bits, size);
    short h = 180, s = 100, l = 100;
    if (image->srcBits != nullptr && GetHSL(&h, &s, &l) && hooks->adjustImageHsl != nullptr)
      hooks->adjustImageHsl(image, h, s, l);
  }
  // An image of the same name is freed and replaced.
  CStdStringPtrMap& map = (shared || useSharedResources_) ? Shared().images : resources_->images;
  FreeImageInfo(static_cast<ImageInfo*>(map.Find(name)));
  map.Remove(name);
  if (!map.Insert(name, image)) {
    FreeImageInfo(image);
    return nullptr;
  }
  return image;
}

ImageInfo* CPaintManagerUI::GetImageEx(std::wstring_view name, std::wstring_view resType,
                                       DWORD mask, bool useHsl, HINSTANCE module) {
  auto* image = static_cast<ImageInfo*>(resources_->images.Find(name));
  if (image == nullptr) image = static_cast<ImageInfo*>(Shared().images.Find(name));
  // An image in neither map is loaded now, into the per-manager map unless shared resources are
  // turned on.
  if (image == nullptr) image = AddImage(name, resType, mask, useHsl, false, module);
  return image;
}

void CPaintManagerUI::RemoveAllImages(bool shared) {
  FreeImageMap(shared ? Shared().images : resources_->images);
}

// ---------------------------------------------------------------------------------------------
// Attribute lists, styles, image-drawing records, window attributes

void CPaintManagerUI::AddDefaultAttributeList(std::wstring_view className, std::wstring_view list,
                                              bool shared) {
  CStdStringPtrMap& map =
      (shared || useSharedResources_) ? Shared().attributeLists : resources_->attributeLists;
  auto* value = new CUIString(list);
  // Set hands back the list it replaced, and that list is deleted, so the last list given wins.
  delete static_cast<CUIString*>(map.Set(className, value));
}

std::wstring_view CPaintManagerUI::GetDefaultAttributeList(std::wstring_view className) const {
  auto* value = static_cast<CUIString*>(resources_->attributeLists.Find(className));
  if (value == nullptr) value = static_cast<CUIString*>(Shared().attributeLists.Find(className));
  return value != nullptr ? value->View() : std::wstring_view();
}

void CPaintManagerUI::RemoveAllDefaultAttributeLists(bool shared) {
  FreeTextMap(shared ? Shared().attributeLists : resources_->attributeLists);
}

void CPaintManagerUI::AddStyle(std::wstring_view name, std::wstring_view style, bool shared) {
  CStdStringPtrMap& map = (shared || useSharedResources_) ? Shared().styles : resources_->styles;
  // Unlike attribute lists, a style already present is kept and the new one is ignored.
  if (map.Find(name, false) != nullptr) return;
  auto* value = new CUIString(style);
  if (!map.Insert(name, value)) delete value;
}

std::wstring_view CPaintManagerUI::GetStyle(std::wstring_view name) const {
  auto* value = static_cast<CUIString*>(resources_->styles.Find(name));
  if (value == nullptr) value = static_cast<CUIString*>(Shared().styles.Find(name));
  if (value == nullptr) return {};
  return std::wstring_view(value->GetData());  // up to the first zero character
}

void CPaintManagerUI::RemoveAllStyles(bool shared) {
  FreeTextMap(shared ? Shared().styles : resources_->styles);
}

DrawInfo* CPaintManagerUI::GetDrawInfo(std::wstring_view image, std::wstring_view modify) {
  DrawInfoContext context;
  context.scaler = &dpiScaler_;
  context.imageExists = &SkinFileExists;
  // Records are cached by image and modify strings; the DPI scale and the file check go in through
  // the context.
  return resources_->drawInfos.Get(image, modify, &context);
}

void CPaintManagerUI::ParseImageString(DrawInfo& info, std::wstring_view image,
                                       std::wstring_view modify) {
  DrawInfoContext context;
  context.scaler = &dpiScaler_;
  context.imageExists = &SkinFileExists;
  // Fills `info` directly, without the cache.
  ParseDrawInfo(info, image, modify, &context);
}

void CPaintManagerUI::RemoveDrawInfo(std::wstring_view image, std::wstring_view modify) {
  resources_->drawInfos.Remove(image, modify);
}

void CPaintManagerUI::RemoveAllDrawInfos() { resources_->drawInfos.RemoveAll(); }

void CPaintManagerUI::AddWindowCustomAttribute(std::wstring_view name, std::wstring_view value) {
  delete static_cast<CUIString*>(windowAttributes_.Set(name, new CUIString(value)));
}

std::wstring_view CPaintManagerUI::GetWindowCustomAttribute(std::wstring_view name) {
  auto* value = static_cast<CUIString*>(windowAttributes_.Find(name, false));
  return value != nullptr ? value->View() : std::wstring_view();
}

void CPaintManagerUI::RemoveAllCustomAttributes() {
  FreeTextMap(windowAttributes_);
  // Resized after freeing, as the destructor and Init do with the name map.
  windowAttributes_.Resize(83);
}

void CPaintManagerUI::ReleaseSharedResources() {
  internal::SharedState& shared = Shared();
  FreeImageMap(shared.images);
  FreeFontMap(shared.fonts);
  if (shared.defaultFont.font) ::DeleteObject(shared.defaultFont.font);
  shared.defaultFont.font = nullptr;
  // An empty shared default face makes the next manager constructed rebuild the shared defaults.
  shared.defaultFont.face.Empty();
  FreeTextMap(shared.styles);
  FreeTextMap(shared.attributeLists);
  ResetSkinSources();
}

// `index` must be 0–4. A shared change also moves this manager's colour when it still equals the
// old shared one; a colour the manager set itself stays.
void CPaintManagerUI::SetDefaultColor(int index, DWORD colour, bool shared) {
  if (shared) {
    if (defaultColors_[index] == Shared().defaultColors[index]) defaultColors_[index] = colour;
    Shared().defaultColors[index] = colour;
  } else {
    defaultColors_[index] = colour;
  }
}

// ---------------------------------------------------------------------------------------------
// DPI

int CPaintManagerUI::GetProcessDpi() { return Shared().processDpi; }

void CPaintManagerUI::SetDpi(int dpi) {
  const int oldScale = dpiScaler_.GetScale();
  dpiScaler_.SetScaleFromDpi(dpi);
  const int newScale = dpiScaler_.GetScale();

  // Draw records and images are dropped so they load again at the new scale; fonts are rebuilt in
  // place so their handles stay in the maps.
  RemoveAllDrawInfos();
  RemoveAllImages();
  resources_->fonts.ForEach(
      [this](CStdStringPtrMap::Item& item) { RebuildFont(static_cast<FontInfo*>(item.data)); });
  if (!resources_->defaultFont.face.IsEmpty()) RebuildFont(&resources_->defaultFont);
  // Shared fonts are rebuilt too, which affects every manager using them.
  Shared().fonts.ForEach(
      [this](CStdStringPtrMap::Item& item) { RebuildFont(static_cast<FontInfo*>(item.data)); });
  RebuildFont(&Shared().defaultFont);
  if (const auto refresh = GetControlLibraryHooks().richEditRefreshFont) {
    // The list is copied so the loop works on its own list, whatever later searches do to the
    // result buffer.
    const CStdPtrArray edits(*FindControlsByClass(nullptr, L"RichEdit"));
    for (int i = 0; i < edits.GetSize(); ++i) refresh(static_cast<CControlUI*>(edits[i]));
  }

  // Restored windows grow with the scale: at scales 100 to 150 a 400-pixel width becomes 600. A
  // zero old scale skips the division.
  if (hwnd_ != nullptr && !::IsZoomed(hwnd_) && oldScale != 0) {
    RECT rc{};
    ::GetWindowRect(hwnd_, &rc);
    const int width = (rc.right - rc.left) * newScale / oldScale;
    const int height = (rc.bottom - rc.top) * newScale / oldScale;
    ::SetWindowPos(hwnd_, nullptr, rc.left, rc.top, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
  }
  if (root_ != nullptr) root_->NeedUpdate();
  // Posts the old and new scales; the notification then tells the root's listeners.
  if (hwnd_ != nullptr) ::PostMessageW(hwnd_, kMsgDpiChanged, oldScale, newScale);
  if (root_ != nullptr) SendNotification(root_, L"dpichanged");
}

void CPaintManagerUI::ApplyDpi(int dpi) {
  // Works on a copy of the manager list; the process DPI is stored after every manager has
  // changed.
  CStdPtrArray managers(Shared().managers);
  for (int i = 0; i < managers.GetSize(); ++i)
    static_cast<CPaintManagerUI*>(managers[i])->SetDpi(dpi);
  Shared().processDpi = dpi;
}

// ---------------------------------------------------------------------------------------------
// Window settings

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  initSize_ = SIZE{cx, cy};
  // The window is resized at once only before a root is attached.
  if (root_ == nullptr && hwnd_ != nullptr)
    ::SetWindowPos(hwnd_, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void CPaintManagerUI::SetLayered(bool value) {
  if (hwnd_ == nullptr || value == layered_) return;
  // Ignored for a child window, which keeps its current mode.
  if ((::GetWindowLongW(hwnd_, GWL_STYLE) & WS_CHILD) != 0) return;
  layered_ = value;
  if (root_ != nullptr) root_->NeedUpdate();
  InvalidateAll();
}

// One opacity serves both the layered painting (UpdateLayeredWindow's constant alpha) and the
// plain layered attribute of SetOpacity.
void CPaintManagerUI::SetLayeredOpacity(int opacity) {
  // Clamped to 0–255: 300 becomes 255 and -4 becomes 0.
  opacity_ = static_cast<BYTE>(std::min(std::max(opacity, 0), 255));
  layeredChanged_ = true;
  if (hwnd_ != nullptr) {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    ::UnionRect(&layeredDirty_, &layeredDirty_, &client);
  }
  InvalidateAll();
}

void CPaintManagerUI::SetLayeredImage(std::wstring_view image) {
  layeredImage_ = image;
  // Resolved once without a DC: the image is loaded now, not in the middle of a paint.
  if (!layeredImage_.IsEmpty()) {
    const RECT none{};
    gdidraw::DrawImageString(nullptr, this, none, none, layeredImage_.View(), {});
  }
  // Reapplies the current opacity to mark the window dirty and repaint it with the new image.
  SetLayeredOpacity(opacity_);
}

void CPaintManagerUI::SetOpacity(int opacity) {
  opacity_ = static_cast<BYTE>(std::min(std::max(opacity, 0), 255));
  if (hwnd_ == nullptr) return;
  const LONG exStyle = ::GetWindowLongW(hwnd_, GWL_EXSTYLE);
  // The layered style is added only when missing, then the constant alpha is set.
  if ((exStyle & WS_EX_LAYERED) == 0) ::SetWindowLongW(hwnd_, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(hwnd_, 0, opacity_, LWA_ALPHA);
}

void CPaintManagerUI::SwitchResources(int index) {
  // Without a root nothing changes.
  if (root_ != nullptr) root_->ApplySwitchRes(index);
}

}  // namespace SkinUI
