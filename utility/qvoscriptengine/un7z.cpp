#include "un7z.h"

#include <climits>
#include <cstring>
#include <cwctype>
#include <new>
#include <unordered_set>
#include <vector>

extern "C" {
#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>
#include <7zFile.h>
}

#include "kzbaselog.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {
const ISzAlloc kSzAlloc = {SzAlloc, SzFree};
constexpr size_t kLookAheadSize = 16 * 1024;

MemInStream* StreamFromVtable(ISeekInStreamPtr p) {
  // vt is the first member: the SDK hands back the address of the whole record.
  return reinterpret_cast<MemInStream*>(const_cast<ISeekInStream*>(p));
}

SRes MemInStreamRead(ISeekInStreamPtr p, void* buffer, size_t* size) {
  MemInStream* stream = StreamFromVtable(p);
  size_t remaining = stream->pos < stream->size ? stream->size - stream->pos : 0;
  size_t count = *size < remaining ? *size : remaining;
  if (count) memcpy(buffer, stream->data + stream->pos, count);
  stream->pos += static_cast<UInt32>(count);
  *size = count;
  return SZ_OK;
}

SRes MemInStreamSeek(ISeekInStreamPtr p, Int64* offset, ESzSeek origin) {
  MemInStream* stream = StreamFromVtable(p);
  Int64 target;
  switch (origin) {
    case SZ_SEEK_SET:
      target = *offset;
      break;
    // The decoder asks for the current position after reading the 32-byte start header; it must
    // get the real position back, or every offset in the archive is read 32 bytes off.
    case SZ_SEEK_CUR:
      target = static_cast<Int64>(stream->pos) + *offset;
      break;
    case SZ_SEEK_END:
      target = static_cast<Int64>(stream->size) + *offset;
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  if (target < 0 || target > static_cast<Int64>(UINT32_MAX)) return ERROR_INVALID_PARAMETER;
  if (origin == SZ_SEEK_SET) stream->savedPos = stream->pos;
  stream->pos = static_cast<UInt32>(target);
  *offset = target;
  return SZ_OK;
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// A component made only of dots and blanks with two or more dots: Win32 path normalisation trims
// trailing dots and blanks, so ".. " and "..." can still climb out of the destination.
bool IsParentLikeComponent(const std::wstring& component) {
  int dots = 0;
  for (wchar_t c : component) {
    if (c == L'.')
      ++dots;
    else if (c != L' ')
      return false;
  }
  return dots >= 2;
}

// Names as the archive stores them are relative paths with "/" (or, from odd writers, "\")
// separators. Anything that could resolve outside the destination folder is refused.
// Win32 maps these names, with any extension, to devices in every folder ("dest\\aux.txt" is the
// AUX device): an entry so named would write to a device instead of a file in the destination.
bool IsDeviceName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(towupper(c));
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

bool IsSafeEntryName(const std::wstring& name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  if (name.find(L':') != std::wstring::npos)
    return false;  // drive letters, device and stream names
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring component = name.substr(start, end - start);
    if (IsParentLikeComponent(component) || IsDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

// Owns everything one run allocates in the SDK, so a throwing callback leaves nothing behind.
class ArchiveReader {
 public:
  explicit ArchiveReader(ISeekInStreamPtr input) {
    LookToRead2_CreateVTable(&look_, True);
    look_.buf = lookBuffer_;
    look_.bufSize = kLookAheadSize;
    look_.realStream = input;
    LookToRead2_INIT(&look_);
    SzArEx_Init(&db_);
  }
  ~ArchiveReader() {
    ISzAlloc_Free(&kSzAlloc, outBuffer_);
    SzArEx_Free(&db_, &kSzAlloc);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  SRes Open() { return SzArEx_Open(&db_, &look_.vt, &kSzAlloc, &kSzAlloc); }
  const CSzArEx& Db() const { return db_; }

  // Decodes the folder of entry `index` (once per folder) and points at the entry's bytes.
  SRes Extract(UInt32 index, const Byte** data, size_t* size) {
    size_t offset = 0;
    SRes res = SzArEx_Extract(&db_, &look_.vt, index, &blockIndex_, &outBuffer_, &outBufferSize_,
                              &offset, size, &kSzAlloc, &kSzAlloc);
    *data = outBuffer_ + offset;
    return res;
  }

  std::wstring EntryName(UInt32 index) const {
    size_t length = SzArEx_GetFileNameUtf16(&db_, index, nullptr);
    std::vector<UInt16> name(length ? length : 1, 0);
    SzArEx_GetFileNameUtf16(&db_, index, name.data());
    return std::wstring(name.begin(), name.end() - 1);
  }

 private:
  CLookToRead2 look_;
  Byte lookBuffer_[kLookAheadSize];
  CSzArEx db_;
  UInt32 blockIndex_ = 0xFFFFFFFF;
  Byte* outBuffer_ = nullptr;  // owned (kSzAlloc): the decoded folder, reused by its entries
  size_t outBufferSize_ = 0;
};

// Creates the folders leading to `path` below the destination. Folders made earlier in the run are
// remembered: under Wine every CreateDirectoryW is a server round trip, and a deep tree would
// otherwise pay several per file.
class ParentFolders {
 public:
  void Create(const std::wstring& path, size_t nameStart) {
    for (size_t i = nameStart; i < path.size(); ++i) {
      if (path[i] != L'\\') continue;
      std::wstring folder = path.substr(0, i);
      if (known_.count(folder)) continue;
      CreateDirectoryW(folder.c_str(), nullptr);
      known_.insert(std::move(folder));
    }
  }
  void Remember(const std::wstring& folder) { known_.insert(folder); }

 private:
  std::unordered_set<std::wstring> known_;
};

HANDLE OpenForWriting(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An existing read-only target is overwritten: its read-only bit is cleared first. Checked only
// when the open is refused, which is the rare case.
HANDLE CreateTargetFile(const std::wstring& path) {
  HANDLE file = OpenForWriting(path);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return file;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return OpenForWriting(path);
}

enum class EntryOutcome { Written, Skipped, Failed };

EntryOutcome AskAfterFailure(const ExtractCallbacks& callbacks, const std::wstring& path,
                             DWORD error, UniqueFileHandle* retried) {
  ExtractErrorAction action =
      callbacks.onError ? callbacks.onError(path, error) : ExtractErrorAction::Stop;
  if (action == ExtractErrorAction::Skip) return EntryOutcome::Skipped;
  if (action == ExtractErrorAction::Retry && retried) {
    HANDLE file = CreateTargetFile(path);
    if (file != INVALID_HANDLE_VALUE) {
      retried->reset(file);
      return EntryOutcome::Written;
    }
  }
  return EntryOutcome::Failed;
}

int RunExtraction(ISeekInStreamPtr input, const std::wstring& destination,
                  const ExtractCallbacks& callbacks) {
  auto reader = std::make_unique<ArchiveReader>(input);
  CrcGenerateTable();
  SRes res = reader->Open();
  if (res != SZ_OK) return res;

  const CSzArEx& db = reader->Db();
  ParentFolders parents;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    const std::wstring name = reader->EntryName(i);
    std::wstring path = destination + L"\\";
    const size_t nameStart = path.size();
    path += name;
    for (size_t k = nameStart; k < path.size(); ++k)
      if (path[k] == L'/') path[k] = L'\\';

    if (!IsSafeEntryName(name)) {
      TraceW(L"Refusing archive entry whose name leaves the destination: %ls\r\n", name.c_str());
      KZLOG_INFO("Refusing archive entry whose name leaves the destination: %s",
                 WideToUtf8(name).c_str());
      // Retrying cannot help an invalid name: only an explicit skip lets the run go on.
      if (AskAfterFailure(callbacks, path, ERROR_INVALID_NAME, nullptr) == EntryOutcome::Skipped)
        continue;
      return kExtractFileFailed;
    }

    const bool isDir = SzArEx_IsDir(&db, i);
    const Byte* data = nullptr;
    size_t size = 0;
    if (!isDir) {
      res = reader->Extract(i, &data, &size);
      if (res != SZ_OK) return res;
    }
    parents.Create(path, nameStart);
    if (isDir) {
      CreateDirectoryW(path.c_str(), nullptr);
      parents.Remember(path);
      continue;
    }

    UniqueFileHandle file;
    HANDLE created = CreateTargetFile(path);
    if (created != INVALID_HANDLE_VALUE) {
      file.reset(created);
    } else {
      DWORD error = GetLastError();
      EntryOutcome outcome =
          AskAfterFailure(callbacks, path, error ? error : ERROR_GEN_FAILURE, &file);
      if (outcome == EntryOutcome::Skipped) continue;
      if (outcome == EntryOutcome::Failed) return kExtractFileFailed;
    }

    CSzFile out;
    out.handle = file.get();
    size_t written = size;
    if (File_Write(&out, data, &written) != 0 || written != size) return kExtractFileFailed;
    if (SzBitWithVals_Check(&db.MTime, i)) {
      FILETIME modified;
      modified.dwLowDateTime = db.MTime.Vals[i].Low;
      modified.dwHighDateTime = db.MTime.Vals[i].High;
      SetFileTime(file.get(), nullptr, nullptr, &modified);
    }
    if (!CloseHandle(file.release())) return kExtractFileFailed;
    if (SzBitWithVals_Check(&db.Attribs, i)) {
      UInt32 attributes = db.Attribs.Vals[i];
      // Archives written on Unix keep the POSIX mode in the high half (with 0x8000 as marker).
      if (attributes & 0xF0000000) attributes &= 0x7FFF;
      // CREATE_ALWAYS already leaves exactly FILE_ATTRIBUTE_ARCHIVE; skip the extra round trip
      // then.
      if (attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(path.c_str(), attributes);
    }
    if (callbacks.onFile) callbacks.onFile(path);
  }
  return kExtractOk;
}
}  // namespace

void MemInStreamInit(MemInStream* stream, const void* data, UInt32 size) {
  stream->vt.Read = &MemInStreamRead;
  stream->vt.Seek = &MemInStreamSeek;
  stream->data = static_cast<const Byte*>(data);
  stream->size = data ? size : 0;
  stream->pos = 0;
  stream->savedPos = 0;
}

ExtractErrorAction ErrorActionFromAnswer(long long answer) {
  if (answer == 0) return ExtractErrorAction::Retry;
  if (answer == 1) return ExtractErrorAction::Skip;
  return ExtractErrorAction::Stop;
}

int Extract7zToDirectory(ISeekInStreamPtr input, const std::wstring& destination,
                         const ExtractCallbacks& callbacks) {
  try {
    return RunExtraction(input, destination, callbacks);
  } catch (const std::bad_alloc&) {
    return kExtractOutOfMemory;
  }
}

int Extract7zFileToDirectory(const std::wstring& archivePath, const std::wstring& destination,
                             const ExtractCallbacks& callbacks) {
  HANDLE handle = CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kExtractSourceFailed;
  UniqueFileHandle file(handle);
  CFileInStream stream;
  FileInStream_CreateVTable(&stream);
  stream.file.handle = file.get();
  stream.wres = 0;
  return Extract7zToDirectory(&stream.vt, destination, callbacks);
}

int Extract7zMemoryToDirectory(const void* data, size_t size, const std::wstring& destination,
                               const ExtractCallbacks& callbacks) {
  if (size > UINT32_MAX) return SZ_ERROR_UNSUPPORTED;
  MemInStream stream;
  MemInStreamInit(&stream, data, static_cast<UInt32>(size));
  return Extract7zToDirectory(&stream.vt, destination, callbacks);
}

bool PayloadBuffer::Load(HMODULE module, const wchar_t* name) {
  data_.reset();
  size_ = 0;
  HRSRC info = FindResourceW(module, name, kPayloadResourceType);
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  if (!loaded) return false;
  const void* bytes = LockResource(loaded);
  DWORD size = SizeofResource(module, info);
  if (!bytes || size == 0) return true;  // nothing to copy: the decoder rejects an empty stream

  data_.reset(new (std::nothrow) Byte[size]);
  if (!data_) return true;
  memcpy(data_.get(), bytes, size);
  size_ = size;
  // The payload is stored with its first two bytes exchanged so that it is not recognised as an
  // archive inside the program file. Put them back in the copy, never in the resource memory.
  if (size_ >= 2) std::swap(data_[0], data_[1]);
  return true;
}
