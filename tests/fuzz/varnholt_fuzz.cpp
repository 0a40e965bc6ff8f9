// Mutation fuzzing of everything the installer reads from files it does not control: layout XML
// through the dialog builder and the control factory, the skin zip through the zip reader, skin
// images (PNG, JPEG, GIF, WebP, SVG, BMP) through the image loader, the payload archive through
// the extractor's public entry point (the one the script host uses), the record of installed
// files through the reader the uninstaller trusts, and an installation run's journal through the
// reader every next run and the uninstaller trust.
//
//   varnholt_fuzz <target> <count> [seed]     mutate the target's seeds <count> times
//   varnholt_fuzz <target> --replay <file>    run one saved input
//
// The promise checked is "no crash and no escaping exception"; for the record also that whatever it
// accepts names only files inside the folder, under exactly the names listed; for the journal that
// no field of a note it accepts holds a control character, that every path is full and names only
// what it spells (inside the folder, a folder above it, or whole on a drive; the run's names for
// its temporaries), and every key is one of the five roots' with no empty part, a key it deletes
// or made and deletes whole not one of the system's, a deleted key's security the system's own
// text, and neither end of a move the product folder, a folder above it, a folder of the system or
// the person's (or above one) or inside the Windows folder. A crash (or an input accepted against that promise) writes the input that caused it to
// fuzz-crash-<target>-<iteration>.bin in the current folder and ends the process with a failing
// code, so a CTest run fails and the input can become a named regression case.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "allcontrols.h"
#include "dialogbuilder.h"
#include "imageloader.h"
#include "installrecord.h"
#include "paintmanager.h"
#include "pathrules.h"
#include "renderkit.h"
#include "rollback_internal.h"
#include "uicontrol.h"
#include "un7z.h"
#include "unzip.h"
#include "zipwriter.h"

#include <zlib.h>

namespace fs = std::filesystem;
using namespace SkinUI;

namespace {

// ---- crash capture ---------------------------------------------------------------------------

const char* g_target = "";
long g_iteration = -1;
const std::string* g_input = nullptr;  // not owned: the input being run

void SaveCurrentInput(const char* why) {
  if (!g_input) return;
  char name[128];
  snprintf(name, sizeof name, "fuzz-crash-%s-%ld.bin", g_target, g_iteration);
  std::ofstream(name, std::ios::binary).write(g_input->data(), static_cast<std::streamsize>(g_input->size()));
  fprintf(stderr, "fuzz: %s in target %s at iteration %ld; input saved as %s (%zu bytes)\n", why,
          g_target, g_iteration, name, g_input->size());
  fflush(stderr);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  char why[160];
  // The address relative to the program's base locates the fault with addr2line.
  const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  const auto at = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  snprintf(why, sizeof why, "exception 0x%08lX at program+0x%llx (absolute %p)",
           info->ExceptionRecord->ExceptionCode, static_cast<unsigned long long>(at - base),
           info->ExceptionRecord->ExceptionAddress);
  SaveCurrentInput(why);
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnTerminate() {
  SaveCurrentInput("an escaping C++ exception");
  _exit(3);
}

// ---- mutation --------------------------------------------------------------------------------

class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  size_t Below(size_t n) { return n ? Next() % n : 0; }

 private:
  uint32_t state_;
};

// Byte-level damage, plus tokens of the format spliced in.
std::string Mutate(std::string s, Rng& rng, const std::vector<std::string>& tokens) {
  const int steps = 1 + static_cast<int>(rng.Below(6));
  for (int k = 0; k < steps; ++k) {
    const size_t at = s.empty() ? 0 : rng.Below(s.size());
    switch (rng.Below(9)) {
      case 0: if (!s.empty()) s[at] = static_cast<char>(rng.Next()); break;
      case 1: if (!s.empty()) s[at] ^= static_cast<char>(1u << rng.Below(8)); break;
      case 2: s.resize(at); break;
      case 3: if (!s.empty()) s.erase(at, 1 + rng.Below(32)); break;
      case 4: if (!s.empty()) s.insert(at, s.substr(rng.Below(s.size()), 1 + rng.Below(64))); break;
      case 5:  // a 16- or 32-bit field set to an extreme
        for (size_t i = 0, n = rng.Below(2) ? 2 : 4; i < n && at + i < s.size(); ++i)
          s[at + i] = static_cast<char>(rng.Below(3) == 0 ? 0x7F : (rng.Below(2) ? 0xFF : 0x00));
        break;
      case 6: if (!tokens.empty()) s.insert(at, tokens[rng.Below(tokens.size())]); break;
      case 7: if (!s.empty()) s.insert(at, std::string(1 + rng.Below(200), s[at])); break;
      case 8:  // swap two chunks
        if (s.size() > 8) {
          size_t b = rng.Below(s.size()), n = 1 + rng.Below(16);
          if (at + n <= s.size() && b + n <= s.size())
            for (size_t i = 0; i < n; ++i) std::swap(s[at + i], s[b + i]);
        }
        break;
    }
  }
  return s;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& bytes) {
  // Invalid UTF-8 becomes replacement characters, as text from a damaged file would.
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// ---- targets ---------------------------------------------------------------------------------

struct Target {
  const char* name;
  // Format-aware touch-up after the damage (checksums), or empty.
  std::function<void(std::string&, Rng&)> fixup;
  std::function<std::vector<std::string>()> seeds;
  std::vector<std::string> tokens;
  // Runs one input; true when the code under test accepted it (built, opened, decoded).
  std::function<bool(const std::string&)> run;
};

bool RunLayout(const std::string& input) {
  std::wstring xml = Wide(input);
  if (xml.empty() || xml[0] != L'<') xml.insert(0, L"<");  // text, not a file name
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = builder.BuildLayout(xml, {}, nullptr, &manager);
  if (root) {
    RECT rc{0, 0, 400, 300};
    root->SetPos(rc, false);
    delete root;
  }
  return root != nullptr;
}

std::vector<std::string> LayoutSeeds() {
  return {
      Utf8(LR"xml(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,30" sizebox="4,4,4,4" roundcorner="5,5" mininfo="200,100" showshadow="true" shadowsize="5" colorhsl="true">
  <Font id="0" name="Tahoma" size="12" bold="true" default="true"/>
  <Font id="1" name="Tahoma" size="14" underline="true"/>
  <Default name="Button" value="height=&quot;30&quot; textcolor=&quot;#FF000000&quot;"/>
  <Style name="title" value="font=&quot;1&quot; textpadding=&quot;2,2,2,2&quot;"/>
  <Image name="logo" restype="PNG" mask="#FFFF00FF"/>
  <VerticalLayout bkcolor="#FFFFFFFF" inset="4,4,4,4" childpadding="3" vscrollbar="true">
    <HorizontalLayout height="40" childalign="center" sepwidth="2">
      <Label name="title" style="title" text="Varnholt &lt;b&gt;Setup&lt;/b&gt;" showhtml="true" width="200" endellipsis="true"/>
      <Control float="true" pos="10,10,40,40" bkimage="file='missing.png' corner='2,2,2,2' hsl='true'"/>
      <Button name="close" text="x" width="30" hotimage="file='x.png' source='0,0,10,10'" tooltip="Close"/>
    </HorizontalLayout>
    <TabLayout name="pages" selectedid="1">
      <VerticalLayout><Progress name="progress" min="0" max="100" value="150" showtext="true" hor="true"/></VerticalLayout>
      <TileLayout columns="3" itemsize="40,40"><Text text="{a x}link{/a}" height="20"/><Label text="a"/><Label text="b"/></TileLayout>
    </TabLayout>
    <Include source="missing.xml" count="2"/>
  </VerticalLayout>
</Window>)xml"),
      Utf8(LR"xml(<Window><HorizontalLayout><Label text="&#x4E2D;&amp;&lt;" padding="1,2,3,4" minwidth="-5" maxwidth="99999"/><Button/></HorizontalLayout></Window>)xml"),
      Utf8(LR"xml(<Window layered="true" layeredimage="file='bg.png'" opacity="128" bktrans="true"><VerticalLayout width="-1" height="0"><Control/></VerticalLayout></Window>)xml"),
  };
}

const std::vector<std::string> kLayoutTokens = {
    "<Window>", "</Window>", "<VerticalLayout>", "</VerticalLayout>", "<HorizontalLayout ", "<TileLayout ",
    "<TabLayout ", "<Label ", "<Button ", "<Progress ", "<Text ", "<Include source=\"x.xml\"/>", "<Font ",
    "<Image ", "<Default ", "<Style ", " pos=\"", " float=\"true\"", " padding=\"", " inset=\"", " width=\"",
    " height=\"", "-2147483648", "2147483647", "99999999999", "\"", "'", "&", "&#x;", "&#xFFFF;", "&#0;",
    "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", " text=\"", " bkimage=\"file='a' dest='", " colorhsl=\"true\"",
    " columns=\"0\"", " itemsize=\"0,0\"", " childpadding=\"-100\"", " selectedid=\"-1\"", " font=\"99\"",
    " style=\"title\"", " name=\"", "</", "/>", ">", "<", "=", "\xC3", "\xFF\xFE",
};

std::vector<std::string> SkinZipSeeds() {
  std::string xml = LayoutSeeds()[1];
  std::string text(3000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 % 26));
  return {
      ziptest::BuildZip({{"Layout/Layout.xml", xml, true}, {"Image/a.png", "PNG", false},
                         {"Language/en.xml", text, true, "", true}}),
      ziptest::BuildZip({{"s.xml", text, true, "pw"}, {"t.xml", text, false, "pw", true}}, "note", "MZstub"),
  };
}

bool RunSkinZip(const std::string& input) {
  bool opened = false;
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    HZIP zip = ZipOpenMemory(input.data(), static_cast<unsigned int>(input.size()), password);
    if (!zip) continue;
    opened = true;
    ZIPENTRY entry;
    if (ZipGetItem(zip, -1, &entry) == ZR_OK) {
      const int count = entry.index < 32 ? entry.index : 32;
      for (int i = 0; i < count; ++i) {
        if (ZipGetItem(zip, i, &entry) != ZR_OK) continue;
        // A bounded buffer: the sizes in a damaged header mean nothing.
        std::vector<char> buffer(4096);
        for (int round = 0; round < 64; ++round)
          if (ZipUnzipItem(zip, i, buffer.data(), static_cast<unsigned int>(buffer.size())) != ZR_MORE) break;
      }
    }
    int index = 0;
    ZipFindItem(zip, L"layout/layout.xml", true, &index, &entry);
    ZipClose(zip);
  }
  return opened;
}

std::vector<std::string> ImageSeeds(std::initializer_list<const char*> files) {
  std::vector<std::string> seeds;
  for (const char* file : files) {
    std::string bytes = ReadFileBytes(fs::path(VARNHOLT_IMAGE_FIXTURES) / file);
    if (!bytes.empty()) seeds.push_back(bytes);
  }
  return seeds;
}

bool RunImage(const std::string& input, bool svg) {
  ImageInfo* image = imageloader::DecodeImage(reinterpret_cast<const BYTE*>(input.data()), input.size(),
                                             svg, 1.0f, 0);
  if (image) CRenderKit::FreeImage(image, true);
  return image != nullptr;
}

std::vector<std::string> SvgSeeds() {
  return {
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><defs><linearGradient id="g" x1="0%" y1="0%" x2="100%" y2="0%"><stop offset="0%" stop-color="#f00"/><stop offset="100%" stop-color="#00f" stop-opacity="0.5"/></linearGradient></defs><rect x="1" y="1" width="22" height="22" rx="3" fill="url(#g)" stroke="#000" stroke-width="2"/><path d="M2 2 L22 22 Q12 0 2 22 Z" fill="none" stroke="red"/><circle cx="12" cy="12" r="5" opacity="0.5"/></svg>)svg",
      R"svg(<svg width="10" height="10"><polyline points="0,0 10,10 0,10" style="fill:#0f0;stroke:#000"/><ellipse cx="5" cy="5" rx="4" ry="2"/></svg>)svg",
  };
}

const std::vector<std::string> kSvgTokens = {
    "<svg>", "</svg>", "<path d=\"", "M", "L", "C", "Q", "A", "Z", "1e38", "-1e38", "nan", "inf", "0", "%",
    "url(#g)", "<linearGradient id=\"g\">", "<stop offset=\"", " transform=\"matrix(0 0 0 0 0 0)\"",
    " width=\"99999\"", " height=\"0\"", " viewBox=\"0 0 0 0\"", "\"", "<", ">",
};

const std::vector<std::string> kBinaryTokens = {
    std::string("\x00\x00\x00\x00", 4), "\xFF\xFF\xFF\xFF", "\x7F\xFF\xFF\xFF", "\x80\x00\x00\x00",
    "IHDR", "IDAT", "IEND", "PLTE", "tRNS", "\xFF\xD8", "\xFF\xC0", "\xFF\xDA", "\xFF\xD9", "GIF89a",
    "NETSCAPE2.0", "\x21\xF9", "\x2C", "RIFF", "WEBP", "VP8 ", "VP8L", "VP8X", "ANIM", "ANMF", "ALPH",
    "BM", "7z\xBC\xAF\x27\x1C",
};

std::vector<std::string> PayloadSeeds() {
  std::vector<std::string> seeds;
  for (const fs::path& file : {fs::path(VARNHOLT_FUZZ_SEEDS) / "bcj2.7z", fs::path(VARNHOLT_FUZZ_SEEDS) / "lzma.7z",
                               fs::path(VARNHOLT_PAYLOAD_FIXTURES) / "stored.7z",
                               fs::path(VARNHOLT_PAYLOAD_FIXTURES) / "names.7z"}) {
    std::string bytes = ReadFileBytes(file);
    if (!bytes.empty()) seeds.push_back(bytes);
  }
  return seeds;
}

fs::path PayloadDestination() {
  static const fs::path folder = [] {
    fs::path dir = fs::temp_directory_path() / ("varnholt-fuzz-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    return dir;
  }();
  return folder;
}

// Removes what the payload runs extracted. An archive may mark its entries read-only (and the
// extractor gives them that attribute), which stops a plain removal: the attribute goes first.
// Links are not followed. False, with the folder left, when something could not be removed.
bool RemovePayloadDestination() {
  const fs::path folder = PayloadDestination();
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const DWORD attributes = GetFileAttributesW(it->path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(it->path().c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  fs::remove_all(folder, error);
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  fprintf(stderr, "fuzz payload: %s could not be removed: %s\n", folder.string().c_str(),
          error.message().c_str());
  return false;
}

// Damage to the archive's headers is caught by their CRCs before any decoding; half of the inputs
// get their start header and header CRCs recomputed so the damage reaches the header parser and
// the decoders behind it.
void RepairSevenZipCrcs(std::string& a, Rng& rng) {
  if (a.size() < 32 || rng.Below(2) == 0) return;
  auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(a[at + static_cast<size_t>(i)]);
    return v;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) a[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const uint64_t offset = u64(12), size = u64(20);
  if (offset < a.size() && size <= a.size() - 32 && 32 + offset + size <= a.size())
    put32(28, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(a.data()) + 32 + offset,
                                          static_cast<uInt>(size))));
  put32(8, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(a.data()) + 12, 20)));
}

bool RunPayload(const std::string& input) {
  ExtractCallbacks callbacks;
  // Go on past every entry that cannot be written, so the rest of the archive is read too.
  callbacks.onError = [](const std::wstring&, DWORD) { return ExtractErrorAction::Skip; };
  return Extract7zMemoryToDirectory(input.data(), input.size(), PayloadDestination().wstring(),
                                    callbacks) == kExtractOk;
}

// The folder the accepted paths are put under; it need not exist.
const std::wstring kRecordFolder = L"C:\\Program Files\\Apps\\Varnholt";

// What the uninstaller may delete once the record is accepted: each path, put under the folder,
// must stay there as Windows makes it full (no parent step, drive or root), keep its spelling (no
// part Windows trims) and name no device. Checked by the system's own path functions, not the
// reader's.
bool NamesOnlyFilesInside(const std::wstring& folder, const std::wstring& relative) {
  using IsDosDeviceName = ULONG(NTAPI*)(PCWSTR);
  static const auto isDevice = reinterpret_cast<IsDosDeviceName>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIsDosDeviceName_U"));
  const std::wstring joined = folder + L"\\" + relative;
  std::wstring full(32768, L'\0');
  const DWORD length =
      GetFullPathNameW(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    // Longer than any path the system opens: nothing can be reached by it, and its text alone
    // says whether it would stay inside. Each part a name of its own: no step up or in place, no
    // second separator, no part the system trims to another, no device.
    for (size_t begin = 0;;) {
      const size_t end = relative.find(L'\\', begin);
      const std::wstring part = relative.substr(begin, end == std::wstring::npos ? end : end - begin);
      if (part.empty() || part.back() == L'.' || part.back() == L' ' ||
          part.find_first_of(L"/:") != std::wstring::npos || (isDevice && isDevice(part.c_str()) != 0))
        return false;
      if (end == std::wstring::npos) return true;
      begin = end + 1;
    }
  }
  if (length == 0) return false;
  full.resize(length);
  if (full != joined) return false;
  for (size_t at = joined.find(L'\\', folder.size()); at != std::wstring::npos;
       at = joined.find(L'\\', at + 1)) {
    const size_t next = joined.find(L'\\', at + 1);
    const std::wstring upTo = joined.substr(0, next);
    if (isDevice && isDevice(upTo.c_str()) != 0) return false;
  }
  return true;
}

bool RunRecord(const std::string& input) {
  std::vector<std::wstring> paths, folders;
  int parentsMade = 0;
  std::string why;
  if (!installrecord::ParseRecord(input, kRecordFolder, paths, parentsMade, why, &folders))
    return false;
  // The folders made above: at most those between the drive and the folder.
  if (parentsMade < 0 || parentsMade > 2) {
    SaveCurrentInput(("an accepted record made " + std::to_string(parentsMade) +
                      " folder(s) above its folder").c_str());
    _exit(4);
  }
  // The folders made inside it are judged as the files are: strictly inside, no device.
  for (const std::vector<std::wstring>* listed : {&paths, &folders})
    for (const std::wstring& path : *listed) {
      if (!NamesOnlyFilesInside(kRecordFolder, path)) {
        SaveCurrentInput(("an accepted record names " + Utf8(path)).c_str());
        _exit(4);
      }
    }
  return true;
}

std::vector<std::string> RecordSeeds() {
  return {
      "Varnholt installed files 1\r\nUninstall.exe\r\nVarnholt.exe\r\n"
      "Tools\\Agent\\VarnholtAgent.exe\r\ndata\\locale\\en\\strings.ini\r\nuninstall.files\r\n",
      "Varnholt installed files 1\r\n..\r\n..\\..\r\n\xe6\x95\xb0\xe6\x8d\xae\\\xc3\xa9.txt\r\n"
      "a b\\c.d.e\r\n",
      "Varnholt installed files 1\r\nVarnholt.exe\r\ncache\\empty\\\r\ncache\\\r\n",
  };
}

const std::vector<std::string> kRecordTokens = {
    "\r\n", "\r", "\n", "\\", "\\\\", "/", ":", "..", ".", " ", "*", "?", "<", ">", "|", "\"",
    std::string("\0", 1), "aux", "CON", "com1", "LPT\xc2\xb9", "CONIN$", "nul.txt", "C:", "\\\\?\\",
    "Varnholt installed files 1", "\xEF\xBB\xBF", "\xC0\xAF", "\x7F", "\t",
};

// The folder a journal names, as the reader is given it.
const std::wstring kJournalFolder = L"C:\\Apps\\Varnholt";

// Judged apart from the reader: `path` lies strictly inside `folder`, and made full by the system
// it is itself and names no device.
bool FullPathInside(const std::wstring& path, const std::wstring& folder) {
  if (path.size() <= folder.size() + 1 || _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) != 0 ||
      path[folder.size()] != L'\\')
    return false;
  return NamesOnlyFilesInside(folder, path.substr(folder.size() + 1));
}

bool HasControlCharacter(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool AllowedJournalPath(const std::wstring& path, char kind, size_t field) {
  // A folder above the product folder, never its drive's root.
  if (kind == 'D' && (path == kJournalFolder || path == L"C:\\Apps")) return true;
  const bool onDrive = path.size() > 3 && iswalpha(path[0]) && path[1] == L':';
  if (!onDrive || !FullPathInside(path, path.substr(0, 2))) return false;
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  const bool temporary = name.rfind(L"~vh", 0) == 0 && name.size() > 7 &&
                         name.compare(name.size() - 4, 4, L".tmp") == 0;
  return (kind == 'T' || (kind == 'K' && field == 0)) ? temporary : true;
}

bool AllowedJournalKey(const std::wstring& root, const std::wstring& key, char kind) {
  bool knownRoot = false;
  for (const wchar_t* known : {L"HKCU", L"HKLM", L"HKCR", L"HKU", L"HKCC"}) knownRoot |= root == known;
  if (!knownRoot) return false;
  if (kind == 'V' && key.empty()) return true;
  if (key.empty() || key.front() == L'\\' || key.back() == L'\\' ||
      key.find(L"\\\\") != std::wstring::npos)
    return false;
  // A key a run deletes ('E') is one it may delete whole ('R'); a value may be of any key.
  if (kind == 'V') return true;
  std::wstring lower = key;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  if (root == L"HKCR") lower = L"software\\classes\\" + lower;
  if (root == L"HKU") {
    // A user's hive; "<SID>_Classes" is that user's Software\Classes.
    const size_t slash = lower.find(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::wstring hive = lower.substr(0, slash);
    lower = lower.substr(slash + 1);
    if (hive.size() > 8 && hive.compare(hive.size() - 8, 8, L"_classes") == 0)
      lower = L"software\\classes\\" + lower;
  }
  if (lower.rfind(L"software\\", 0) != 0) return false;
  // The 32-bit view's node, however often it repeats, stands for the key it shadows.
  while (lower.rfind(L"software\\wow6432node\\", 0) == 0) lower.erase(9, 12);
  while (lower.rfind(L"software\\classes\\wow6432node\\", 0) == 0) lower.erase(17, 12);
  for (const wchar_t* system :
       {L"software\\wow6432node", L"software\\microsoft", L"software\\classes", L"software\\clients",
        L"software\\classes\\clsid", L"software\\classes\\wow6432node", L"software\\microsoft\\windows",
        L"software\\microsoft\\windows\\currentversion",
        L"software\\microsoft\\windows\\currentversion\\uninstall",
        L"software\\microsoft\\windows\\currentversion\\run",
        L"software\\microsoft\\windows\\currentversion\\explorer\\user shell folders"})
    if (lower == system) return false;
  return lower != L"software\\policies" && lower.rfind(L"software\\policies\\", 0) != 0;
}

// A deleted key's security as a run notes it: SDDL of an owner, a group and a DACL, judged by the
// system's own parser, and the very text the system writes for what it parsed. A descriptor
// without a DACL (an empty text parses to one) or with a null one, with a SACL, or a conditional
// ACE's expression is no key's security a run reads; nor is a number the parser cuts to its width.
bool AllowedKeySecurity(const std::wstring& text) {
  for (wchar_t c : text)
    if (!iswascii(c) || !(iswalnum(c) || wcschr(L":;()-_", c))) return false;
  PSECURITY_DESCRIPTOR parsed = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &parsed,
                                                            nullptr))
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  LPWSTR written = nullptr;
  bool allowed = GetSecurityDescriptorControl(parsed, &control, &revision) &&
                 (control & SE_DACL_PRESENT) && !(control & SE_SACL_PRESENT) &&
                 GetSecurityDescriptorDacl(parsed, &present, &dacl, &defaulted) && dacl != nullptr &&
                 ConvertSecurityDescriptorToStringSecurityDescriptorW(
                     parsed, SDDL_REVISION_1,
                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                     &written, nullptr);
  allowed = allowed && written && text == written;
  LocalFree(written);
  LocalFree(parsed);
  return allowed;
}

// Whether `path` (whole) starts with `folder` and a separator, without case.
bool StrictlyInside(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 &&
         _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0 && path[folder.size()] == L'\\';
}

// Where a script's move may start or end, asked of the system apart from the reader: inside the
// product folder, or anywhere but the product folder and the folders above it, the system's and
// the person's folders (and those above them), and anything in the Windows folder. A drive that
// is not there holds nothing to move.
bool AllowedMovePlace(const std::wstring& path) {
  if (StrictlyInside(path, kJournalFolder)) return true;
  const std::wstring root = path.substr(0, 3);
  if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return true;
  // Under Wine, the drive that is the host's whole file system holds nothing of a run's.
  using UnixFileName = char*(__cdecl*)(LPCWSTR);
  static const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName) {
    char* const name = unixFileName(root.c_str());
    const bool hostsWhole = name && strcmp(name, "/") == 0;
    if (name) HeapFree(GetProcessHeap(), 0, name);
    if (hostsWhole) return false;
  }
  static const std::vector<std::wstring> guarded = [] {
    std::vector<std::wstring> folders = {kJournalFolder};
    for (const KNOWNFOLDERID* id :
         {&FOLDERID_Windows, &FOLDERID_System, &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
          &FOLDERID_ProgramData, &FOLDERID_Profile, &FOLDERID_Desktop, &FOLDERID_Documents,
          &FOLDERID_Downloads, &FOLDERID_Music, &FOLDERID_Pictures, &FOLDERID_Videos, &FOLDERID_Public,
          &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_Programs, &FOLDERID_StartMenu}) {
      PWSTR found = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found) {
        folders.push_back(found);
        if (id == &FOLDERID_LocalAppData) folders.push_back(std::wstring(found) + L"\\Programs");
      }
      CoTaskMemFree(found);
    }
    wchar_t temp[MAX_PATH + 1] = {};
    std::wstring tempFolder(temp, GetTempPathW(MAX_PATH + 1, temp));
    while (!tempFolder.empty() && tempFolder.back() == L'\\') tempFolder.pop_back();
    folders.push_back(tempFolder);
    return folders;
  }();
  for (const std::wstring& folder : guarded)
    if (_wcsicmp(path.c_str(), folder.c_str()) == 0 || StrictlyInside(folder, path)) return false;
  wchar_t windows[MAX_PATH + 1] = {};
  return !StrictlyInside(path, std::wstring(windows, GetWindowsDirectoryW(windows, MAX_PATH + 1)));
}

bool AllDigits(const std::wstring& text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

// The fields a note of each kind has, and the forms of those that are no path or key: a value's
// type and data ("-" and nothing for a value that was not there), a kept file's attributes.
bool AllowedJournalForm(const rollback_internal::Note& note) {
  const std::vector<std::wstring>& f = note.fields;
  switch (note.kind) {
    case 'D': case 'F': case 'N': case 'T': return f.size() == 1;
    case 'K': return f.size() == 3 && (f[2].empty() || AllDigits(f[2], 10));
    case 'R': case 'M': return f.size() == 2;
    case 'E': return f.size() == 2 || (f.size() == 3 && AllowedKeySecurity(f[2]));
    case 'C': return f.empty();
    case 'V': {
      if (f.size() != 5) return false;
      if (f[3] == L"-") return f[4].empty();
      if (!AllDigits(f[3], 10) || f[4].size() % 2 != 0) return false;
      for (wchar_t c : f[4])
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
      return true;
    }
    default: return false;
  }
}

bool RunJournal(const std::string& input) {
  // The system's and the person's folders, asked for once for every journal read, as a run holds
  // them for its life.
  static GuardedFoldersOfRun guardedFolders;
  std::vector<rollback_internal::Note> notes;
  std::string why;
  if (!rollback_internal::ReadJournal(input, kJournalFolder, notes, why)) return false;
  for (const rollback_internal::Note& note : notes) {
    bool allowed = AllowedJournalForm(note);
    for (const std::wstring& field : note.fields) allowed = allowed && !HasControlCharacter(field);
    if (allowed && (note.kind == 'V' || note.kind == 'R' || note.kind == 'E'))
      allowed = AllowedJournalKey(note.fields[0], note.fields[1], note.kind);
    else if (allowed)
      for (size_t i = 0; i < note.fields.size() && i < (note.kind == 'K' || note.kind == 'M' ? 2u : 1u); ++i)
        allowed = allowed && AllowedJournalPath(note.fields[i], note.kind, i) &&
                  (note.kind != 'M' || AllowedMovePlace(note.fields[i]));
    if (!allowed) {
      std::string text(1, note.kind);
      for (const std::wstring& field : note.fields) text += " " + Utf8(field);
      SaveCurrentInput(("an accepted journal notes " + text).c_str());
      _exit(4);
    }
  }
  return true;
}

std::vector<std::string> JournalSeeds() {
  using rollback_internal::JournalHeader;
  using rollback_internal::JournalLine;
  const std::string header = JournalHeader(kJournalFolder);
  return {
      header + JournalLine("D\t") + JournalLine("D\t..") + JournalLine("F\tbin\\\\a.dll") +
          JournalLine("T\tbin\\\\~vh1.tmp") + JournalLine("K\t~vh2.tmp\tUninstall.exe\t32") +
          JournalLine("N\tbackup.log") + std::string(256, '\0'),
      header + JournalLine("V\tHKCU\tSOFTWARE\\\\Varnholt\tInstallPath\t1\t4300") +
          JournalLine("R\tHKCU\tSoftware\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Varnholt") +
          JournalLine("V\tHKCU\tSoftware\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\tVarnholt\t-\t") +
          JournalLine("C"),
      header + JournalLine("F\tC:\\\\Users\\\\p\\\\Desktop\\\\Varnholt.lnk") +
          JournalLine("D\tC:\\\\Users\\\\p\\\\Start Menu\\\\Programs\\\\Varnholt") +
          JournalLine("K\tC:\\\\Users\\\\p\\\\Desktop\\\\~vh3.tmp\tC:\\\\Users\\\\p\\\\Desktop\\\\Varnholt.url\t"),
      header + JournalLine("R\tHKCR\tVarnholt.File") +
          JournalLine("V\tHKCU\tSoftware\\\\Classes\\\\.vhx\t\t-\t") +
          JournalLine("R\tHKU\tS-1-5-21\\\\Software\\\\Varnholt") + JournalLine("V\tHKCC\t\tx\t4\t01000000") +
          JournalLine("F\tD:\\\\Tools\\\\tool.exe") + JournalLine("D\tD:\\\\Tools"),
      // Moves of a script's own files: inside the folder, and between places of its own.
      header + JournalLine("M\tbin\\\\new.dll\tbin\\\\old.dll") +
          JournalLine("M\tD:\\\\Tools\\\\b.ini\tD:\\\\Tools\\\\a.ini") +
          JournalLine("M\tC:\\\\Apps\\\\Other\\\\x.txt\tbin\\\\x.txt"),
      // A deleted key's note of each form: without its security (earlier runs) and with it.
      header + JournalLine("E\tHKCU\tSoftware\\\\Varnholt") +
          JournalLine("E\tHKCU\tSoftware\\\\Varnholt\\\\Sub\tO:BAG:BAD:P(A;OICI;KR;;;WD)(A;;KA;;;SY)") +
          JournalLine("E\tHKLM\tSoftware\\\\Varnholt\tD:(A;CIID;0x1f0000;;;S-1-5-21-1-2-3-1001)") +
          JournalLine("V\tHKCU\tSoftware\\\\Varnholt\\\\Sub\tx\t4\t01000000"),
      // The 32-bit view's node repeated before a key of the run's own, and a path longer than the
      // system opens (the reader takes it, the undo passes it over): the judge must take both too.
      header + JournalLine("R\tHKLM\tSoftware\\\\Wow6432Node\\\\Wow6432Node\\\\Varnholt") +
          JournalLine("F\tD:" + [] {
            std::string parts;
            while (parts.size() < 33000) parts += "\\\\" + std::string(300, 'x');
            return parts;
          }()),
  };
}

const std::vector<std::string> kJournalTokens = {
    "\n", "\t", "\\\\", "\\", "..", "..\\\\..", "C:\\\\", "D:\\\\Copy", "\\t", "\\0", "\\q",
    std::string("\0", 1), "\x01", "\x1f", "\x7f", "aux", "CON.txt", "~vh7.tmp", ".lnk", ".url", "HKCU",
    "HKLM", "HKU", "HKCR", "HKCC", ".txt", "CLSID",
    "Software", "Microsoft", "Classes", "Policies", "Wow6432Node", "CurrentVersion", "Run", "Uninstall",
    "O:BA", "G:SY", "D:", "D:P", "S:", "(A;;KA;;;SY)", "(A;OICIID;KR;;;WD)", "NO_ACCESS_CONTROL",
    "S-1-5-21-1-2-3-1001", "(AU;SA;KA;;;WD)", ";;;", "\nE\tHKCU\t",
    "C:\\\\Users\\\\p\\\\Desktop\\\\", "\tF\t", "\nM\t", "C:\\\\windows\\\\", "C:\\\\users", "Z:\\\\tmp\\\\",
    "\\\\Documents", "\\\\AppData\\\\Local\\\\Programs", "-4294967297", "0x1ffffffff",
    "S-1-5-21-4294967296-1", "D:NO_ACCESS_CONTROL", "(A;;0x000F003F;;;WD)", "SYSTEM\\\\CurrentControlSet",
    "\nR\tHKCU\t", "\nD\t", "\nK\t", "-", "\xC3",
};

// Half of the inputs get every line's CRC recomputed, so that the damage reaches the checks of the
// notes behind the CRCs.
void RepairJournalCrcs(std::string& bytes, Rng& rng) {
  if (rng.Below(2) == 0) return;
  std::string repaired;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = bytes.substr(start, end - start);
    const size_t tab = line.rfind('\t');
    if (tab != std::string::npos && line.size() - tab == 9) line.resize(tab);
    repaired += rollback_internal::JournalLine(line);
  }
  bytes = repaired + bytes.substr(start);
}

std::vector<Target> Targets() {
  return {
      {"layout", {}, LayoutSeeds, kLayoutTokens, RunLayout},
      {"skinzip", {}, SkinZipSeeds, {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "\xFF\xFF\xFF\xFF"}, RunSkinZip},
      {"png", {}, [] { return ImageSeeds({"red.png", "blue.png"}); }, kBinaryTokens,
       [](const std::string& s) { return RunImage(s, false); }},
      {"jpeg", {}, [] { return ImageSeeds({"blue.jpg"}); }, kBinaryTokens,
       [](const std::string& s) { return RunImage(s, false); }},
      {"gif", {}, [] { return ImageSeeds({"red.gif"}); }, kBinaryTokens,
       [](const std::string& s) { return RunImage(s, false); }},
      {"webp", {}, [] { return ImageSeeds({"red.webp", "anim.webp"}); }, kBinaryTokens,
       [](const std::string& s) { return RunImage(s, false); }},
      {"svg", {}, SvgSeeds, kSvgTokens, [](const std::string& s) { return RunImage(s, true); }},
      {"bmp", {}, [] { return ImageSeeds({"green.bmp"}); }, kBinaryTokens,
       [](const std::string& s) { return RunImage(s, false); }},
      {"payload", RepairSevenZipCrcs, PayloadSeeds, kBinaryTokens, RunPayload},
      {"record", {}, RecordSeeds, kRecordTokens, RunRecord},
      {"journal", RepairJournalCrcs, JournalSeeds, kJournalTokens, RunJournal},
  };
}

int Usage() {
  fprintf(stderr, "usage: varnholt_fuzz <target> <count> [seed] | <target> --replay <file>\ntargets:");
  for (const Target& t : Targets()) fprintf(stderr, " %s", t.name);
  fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(&OnCrash);
  std::set_terminate(&OnTerminate);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (argc < 3) return Usage();
  const std::vector<Target> targets = Targets();
  const Target* target = nullptr;
  for (const Target& t : targets)
    if (strcmp(t.name, argv[1]) == 0) target = &t;
  if (!target) return Usage();
  g_target = target->name;
  RegisterAllControls();

  if (strcmp(argv[2], "--replay") == 0) {
    if (argc < 4) return Usage();
    const std::string input = ReadFileBytes(argv[3]);
    g_input = &input;
    target->run(input);
    if (strcmp(target->name, "payload") == 0 && !RemovePayloadDestination()) return 3;
    printf("fuzz %s: replayed %s (%zu bytes) without a crash\n", target->name, argv[3], input.size());
    return 0;
  }

  const long count = strtol(argv[2], nullptr, 10);
  const uint32_t seed = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)) : 1;
  const std::vector<std::string> seeds = target->seeds();
  if (seeds.empty()) {
    fprintf(stderr, "fuzz %s: no seeds found\n", target->name);
    return 2;
  }
  const ULONGLONG start = GetTickCount64();
  // The seeds themselves first: a seed the code refuses would make the whole run meaningless.
  for (const std::string& s : seeds) {
    g_input = &s;
    if (!target->run(s)) {
      fprintf(stderr, "fuzz %s: a seed of %zu bytes is refused\n", target->name, s.size());
      if (strcmp(target->name, "payload") == 0) RemovePayloadDestination();
      return 2;
    }
  }
  Rng rng(seed);
  std::string input;
  g_input = &input;
  long accepted = 0;
  for (g_iteration = 0; g_iteration < count; ++g_iteration) {
    const std::string& base = seeds[rng.Below(seeds.size())];
    input = Mutate(base, rng, target->tokens);
    // Now and then a second round of damage on top of the first.
    if (rng.Below(4) == 0) input = Mutate(input, rng, target->tokens);
    if (target->fixup) target->fixup(input, rng);
    if (target->run(input)) ++accepted;
  }
  g_input = nullptr;
  if (strcmp(target->name, "payload") == 0 && !RemovePayloadDestination()) return 3;
  printf("fuzz %s: %ld inputs from %zu seeds (seed %u), %ld accepted, in %.1f s, no crash\n",
         target->name, count, seeds.size(), seed, accepted, (GetTickCount64() - start) / 1000.0);
  return 0;
}
