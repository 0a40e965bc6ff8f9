// The shipped programs' import tables (the installer's and the uninstaller's), read from the files
// of both builds: Windows resolves a program's static imports before any of its code runs, and
// looks for every DLL that is not a KnownDLL in the program's own folder first, which for an
// installer is a downloads folder. So the static imports must all be KnownDLLs, and every other
// library must be a delay import that the program's start-up binds from the system folder
// (cmake/delayload.cmake). This reads the files themselves: unlike the run with planted libraries it
// cannot be fooled by Wine's own loader, which loads some of these libraries (version.dll among
// them) before the program starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 (the values of
// that key; "DllDirectory" and "DllDirectory32" name folders, not libraries). The loader maps these
// from the system folder whatever the search order. ntdll.dll is not listed there but is mapped into
// every process before anything else is loaded.
const char* const kKnownDlls[] = {
    "wow64cpu.dll", "wowarmhw.dll", "xtajit.dll",   "advapi32.dll", "clbcatq.dll",
    "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",  "gdi32.dll",
    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll",
    "psapi.dll",    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",
    "shell32.dll",  "shlwapi.dll",  "user32.dll",   "wldap32.dll",  "wow64.dll",
    "wow64win.dll", "ws2_32.dll",   "ntdll.dll"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

bool IsKnownDll(const std::string& name) {
  const std::string lower = Lower(name);
  return std::any_of(std::begin(kKnownDlls), std::end(kKnownDlls),
                     [&lower](const char* known) { return lower == known; });
}

// The DLL names of a PE file's import directory and delay-import directory.
struct PeImports {
  std::string error;  // empty when the file was read whole
  bool pe32plus = false;
  std::vector<std::string> imports;
  std::vector<std::string> delayImports;
};

// A small reader of the two import directories, PE32 and PE32+. Every read is bounded by the
// file, so a damaged file gives an error, not a crash.
class PeReader {
 public:
  explicit PeReader(std::string bytes) : bytes_(std::move(bytes)) {}

  PeImports Read() {
    PeImports out;
    IMAGE_DOS_HEADER dos{};
    if (!At(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return Fail(out, "no MZ header");
    const size_t nt = static_cast<size_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    WORD magic = 0;
    if (!At(nt, signature) || signature != IMAGE_NT_SIGNATURE || !At(nt + 4, file) ||
        !At(nt + 4 + sizeof file, magic))
      return Fail(out, "no PE header");
    const size_t optional = nt + 4 + sizeof file;
    IMAGE_DATA_DIRECTORY imports{}, delayImports{};
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      IMAGE_OPTIONAL_HEADER64 header{};
      if (!At(optional, header)) return Fail(out, "short optional header");
      out.pe32plus = true;
      imageBase_ = header.ImageBase;
      sizeOfImage_ = header.SizeOfImage;
      if (!Directories(header.NumberOfRvaAndSizes, header.DataDirectory, imports, delayImports))
        return Fail(out, "too few data directories");
    } else if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      IMAGE_OPTIONAL_HEADER32 header{};
      if (!At(optional, header)) return Fail(out, "short optional header");
      imageBase_ = header.ImageBase;
      sizeOfImage_ = header.SizeOfImage;
      if (!Directories(header.NumberOfRvaAndSizes, header.DataDirectory, imports, delayImports))
        return Fail(out, "too few data directories");
    } else {
      return Fail(out, "unknown optional header magic");
    }
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!At(optional + file.SizeOfOptionalHeader + i * sizeof section, section))
        return Fail(out, "short section table");
      sections_.push_back(section);
    }

    if (imports.VirtualAddress != 0) {
      for (DWORD rva = imports.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!AtRva(rva, descriptor)) return Fail(out, "import directory outside the file");
        if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
        std::string name;
        if (!NameAt(descriptor.Name, name)) return Fail(out, "import name outside the file");
        out.imports.push_back(name);
      }
    }
    if (delayImports.VirtualAddress != 0) {
      for (DWORD rva = delayImports.VirtualAddress;; rva += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
        IMAGE_DELAYLOAD_DESCRIPTOR descriptor{};
        if (!AtRva(rva, descriptor)) return Fail(out, "delay-import directory outside the file");
        if (descriptor.DllNameRVA == 0) break;
        // The old form holds addresses instead of offsets from the image base.
        const ULONGLONG nameAt = descriptor.Attributes.RvaBased
                                     ? descriptor.DllNameRVA
                                     : descriptor.DllNameRVA - imageBase_;
        std::string name;
        if (!NameAt(static_cast<DWORD>(nameAt), name))
          return Fail(out, "delay-import name outside the file");
        AddOnce(out.delayImports, name);
      }
    }
    // GNU ld leaves that directory empty: the descriptors dlltool makes are reached only through
    // the import thunks and the program's start-up binding. They are found by their shape.
    for (const IMAGE_SECTION_HEADER& section : sections_) {
      for (DWORD at = 0; at + sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) <= section.SizeOfRawData; at += 4) {
        IMAGE_DELAYLOAD_DESCRIPTOR descriptor{};
        if (!At(static_cast<size_t>(section.PointerToRawData) + at, descriptor)) break;
        std::string name;
        if (LooksLikeDelayDescriptor(descriptor, sizeOfImage_) && NameAt(descriptor.DllNameRVA, name) &&
            IsLibraryName(name))
          AddOnce(out.delayImports, name);
      }
    }
    return out;
  }

 private:
  static void AddOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }

  // An offset-based descriptor whose module handle, slots and name table lie inside the image and
  // whose binding fields are unused, as dlltool writes them.
  static bool LooksLikeDelayDescriptor(const IMAGE_DELAYLOAD_DESCRIPTOR& d, DWORD sizeOfImage) {
    const DWORD rvas[] = {d.DllNameRVA, d.ModuleHandleRVA, d.ImportAddressTableRVA, d.ImportNameTableRVA};
    return d.Attributes.AllAttributes == 1 && d.BoundImportAddressTableRVA == 0 &&
           d.UnloadInformationTableRVA == 0 && d.TimeDateStamp == 0 &&
           std::all_of(std::begin(rvas), std::end(rvas),
                       [sizeOfImage](DWORD rva) { return rva != 0 && rva < sizeOfImage; });
  }

  static bool IsLibraryName(const std::string& name) {
    if (name.size() < 5 || Lower(name.substr(name.size() - 4)) != ".dll") return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
      return isalnum(c) || c == '.' || c == '_' || c == '-';
    });
  }

  static PeImports& Fail(PeImports& out, const char* why) {
    out.error = why;
    return out;
  }

  template <typename T>
  bool At(size_t offset, T& value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return true;
  }

  static bool Directories(DWORD count, const IMAGE_DATA_DIRECTORY* table, IMAGE_DATA_DIRECTORY& imports,
                          IMAGE_DATA_DIRECTORY& delayImports) {
    if (count <= IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) return false;
    imports = table[IMAGE_DIRECTORY_ENTRY_IMPORT];
    delayImports = table[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    return true;
  }

  // The file offset of an address relative to the image, when a section's file data holds it.
  bool FileOffset(DWORD rva, size_t& offset) const {
    for (const IMAGE_SECTION_HEADER& section : sections_) {
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
        offset = static_cast<size_t>(section.PointerToRawData) + (rva - section.VirtualAddress);
        return true;
      }
    }
    return false;
  }

  template <typename T>
  bool AtRva(DWORD rva, T& value) const {
    size_t offset = 0;
    return FileOffset(rva, offset) && At(offset, value);
  }

  bool NameAt(DWORD rva, std::string& name) const {
    size_t offset = 0;
    if (!FileOffset(rva, offset) || offset >= bytes_.size()) return false;
    const size_t end = bytes_.find('\0', offset);
    if (end == std::string::npos || end - offset > MAX_PATH) return false;
    name = bytes_.substr(offset, end - offset);
    return !name.empty();
  }

  std::string bytes_;
  std::vector<IMAGE_SECTION_HEADER> sections_;
  ULONGLONG imageBase_ = 0;
  DWORD sizeOfImage_ = 0;
};

PeImports ReadImports(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    PeImports out;
    out.error = "cannot open " + path.string();
    return out;
  }
  return PeReader(std::string(std::istreambuf_iterator<char>(in), {})).Read();
}

fs::path WinePath(const char* unixPath) { return L"Z:" + fs::path(unixPath).make_preferred().wstring(); }

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The libraries a program binds from the system folder at start-up (the build's one list of that
// program, as "bcrypt|crypt32|...").
std::set<std::string> BoundAtStartup(const char* list) {
  std::set<std::string> names;
  std::stringstream text(list);
  for (std::string name; std::getline(text, name, '|');)
    if (!name.empty()) names.insert(Lower(name) + ".dll");
  return names;
}

struct ProductCase {
  const char* program;
  const char* triplet;
  const char* path;  // as the build sees it
  bool pe32plus;
  const char* delayLoaded;
};

// Both shipped programs of both builds: the installer, and the uninstaller it carries.
const ProductCase kShippedPrograms[] = {
    {"VarnholtSetup.exe", "x86_64", VARNHOLT_SETUP_EXE, true, VARNHOLT_SETUP_DELAY_LOADED},
    {"VarnholtSetup.exe", "i686", VARNHOLT_SETUP_EXE_I686, false, VARNHOLT_SETUP_DELAY_LOADED},
    {"Uninstall.exe", "x86_64", VARNHOLT_UNINSTALL_EXE, true, VARNHOLT_UNINSTALL_DELAY_LOADED},
    {"Uninstall.exe", "i686", VARNHOLT_UNINSTALL_EXE_I686, false, VARNHOLT_UNINSTALL_DELAY_LOADED},
};

TEST(ProductImports, EveryStaticImportIsAKnownDllAndEveryOtherIsBoundFromTheSystemFolder) {
  ASSERT_FALSE(BoundAtStartup(VARNHOLT_SETUP_DELAY_LOADED).empty());
  for (const ProductCase& c : kShippedPrograms) {
    SCOPED_TRACE(std::string(c.program) + " " + c.triplet);
    const std::set<std::string> bound = BoundAtStartup(c.delayLoaded);
    const fs::path exe = WinePath(c.path);
    if (!fs::exists(exe)) {
      ADD_FAILURE() << c.path << " is not built (scripts/build.sh all builds both triplets)";
      continue;
    }
    const PeImports imports = ReadImports(exe);
    ASSERT_EQ("", imports.error);
    EXPECT_EQ(c.pe32plus, imports.pe32plus);
    EXPECT_FALSE(imports.imports.empty());
    std::vector<std::string> searched;
    for (const std::string& name : imports.imports)
      if (!IsKnownDll(name)) searched.push_back(name);
    EXPECT_EQ("", Join(searched)) << "static imports that Windows would look for beside the program";
    // Delay imports: exactly the libraries the start-up binding resolves from the system folder.
    std::set<std::string> delayed;
    for (const std::string& name : imports.delayImports) delayed.insert(Lower(name));
    EXPECT_EQ(bound, delayed);
  }
}

// The uninstaller talks to no network: it imports no socket, directory, HTTP or TLS library, in
// either form (these came with the installer's HTTP client).
TEST(ProductImports, TheUninstallerImportsNoNetworkLibrary) {
  const char* const kNetwork[] = {"ws2_32.dll",  "wldap32.dll", "winhttp.dll", "wininet.dll",
                                  "secur32.dll", "crypt32.dll", "bcrypt.dll",  "normaliz.dll"};
  for (const ProductCase& c : kShippedPrograms) {
    if (std::string(c.program) != "Uninstall.exe") continue;
    SCOPED_TRACE(c.triplet);
    const PeImports imports = ReadImports(WinePath(c.path));
    ASSERT_EQ("", imports.error);
    std::vector<std::string> found;
    for (const std::vector<std::string>* list : {&imports.imports, &imports.delayImports})
      for (const std::string& name : *list)
        if (std::find(std::begin(kNetwork), std::end(kNetwork), Lower(name)) != std::end(kNetwork))
          found.push_back(name);
    EXPECT_EQ("", Join(found));
  }
}

// The reader sees what the check above must catch: this test program links the same libraries with
// the toolchain's plain import libraries, so it imports version.dll (the statistics module's file
// version query) statically.
TEST(ProductImports, TheReaderFindsAStaticImportThatIsNoKnownDll) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const PeImports imports = ReadImports(self);
  ASSERT_EQ("", imports.error);
  EXPECT_TRUE(imports.pe32plus);
  const auto version = std::find_if(imports.imports.begin(), imports.imports.end(),
                                    [](const std::string& name) { return Lower(name) == "version.dll"; });
  ASSERT_NE(imports.imports.end(), version) << Join(imports.imports);
  EXPECT_FALSE(IsKnownDll(*version));
  EXPECT_TRUE(IsKnownDll("KERNEL32.dll"));
}

// A damaged file is reported, not read past its end.
TEST(ProductImports, ATruncatedFileIsAnError) {
  std::ifstream in(WinePath(VARNHOLT_SETUP_EXE), std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(bytes.size(), 4096u);
  const size_t cuts[] = {0, 2, 0x40, 0x100, 0x400};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    EXPECT_NE("", PeReader(bytes.substr(0, cut)).Read().error);
  }
}

}  // namespace
