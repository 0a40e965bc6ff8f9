#include "un7z.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>  // std::lock_guard, std::unique_lock
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern "C" {
#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>
#include <7zFile.h>
}

#include "extractionplan.h"
#include "fileitself.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"
#include "un7z_internal.h"

un7z_seams::WriteFileFn un7z_seams::writeFile = &::WriteFile;

namespace {
const ISzAlloc kSzAlloc = {SzAlloc, SzFree};
constexpr size_t kWritePiece = 4 * 1024 * 1024;
constexpr size_t kLookAheadSize = 16 * 1024;
// A decoder reads the archive in larger pieces: each read takes the input's lock and, from a file,
// a seek and a system call.
constexpr size_t kDecoderLookAheadSize = 256 * 1024;
// The private memory a run may give to decoded blocks and their decoders' scratch. With the rest of
// the process (the heap, the database, the threads' stacks) the run stays within 64 MB.
constexpr size_t kBlockBudget = 48 * 1024 * 1024;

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

// The toolchain's std::mutex and std::condition_variable (winpthreads) wait and wake through kernel
// events and semaphores; under Wine each of those calls is a round trip to the wine server, and a
// run with threads makes thousands of them. Slim reader/writer locks and condition variables wait on
// addresses instead (futexes under Wine), as cheap as on Windows.
class SlimMutex {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
 public:
  template <class Predicate>
  void wait(std::unique_lock<SlimMutex>& lock, Predicate ready) {
    while (!ready()) SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
  }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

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

// Owns the archive database and the look-ahead reader of one run.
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
  ~ArchiveReader() { SzArEx_Free(&db_, &kSzAlloc); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  SRes Open() { return SzArEx_Open(&db_, &look_.vt, &kSzAlloc, &kSzAlloc); }
  const CSzArEx& Db() const { return db_; }
  ILookInStreamPtr Look() { return &look_.vt; }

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
};

// What one decoder thread reads the archive through: its own position and look-ahead buffer over the
// run's one input stream, which the decoders take turns on (one look-ahead read at a time). A
// cancelled run ends the decoding of a block within one such read instead of after the whole block.
class DecoderInput {
 public:
  DecoderInput(ISeekInStreamPtr shared, SlimMutex* lock, const std::atomic<bool>* cancel)
      : shared_(shared), lock_(lock), cancel_(cancel) {
    stream_.vt.Read = &Read;
    stream_.vt.Seek = &Seek;
    stream_.self = this;
    LookToRead2_CreateVTable(&look_, True);
    look_.buf = lookBuffer_.get();
    look_.bufSize = kDecoderLookAheadSize;
    look_.realStream = &stream_.vt;
    LookToRead2_INIT(&look_);
  }
  DecoderInput(const DecoderInput&) = delete;
  DecoderInput& operator=(const DecoderInput&) = delete;

  ILookInStreamPtr Look() { return &look_.vt; }

 private:
  struct Stream {
    ISeekInStream vt;
    DecoderInput* self;
  };

  static DecoderInput* Self(ISeekInStreamPtr p) {
    return reinterpret_cast<const Stream*>(p)->self;
  }

  static SRes Read(ISeekInStreamPtr p, void* buffer, size_t* size) {
    DecoderInput* self = Self(p);
    if (self->cancel_->load(std::memory_order_relaxed)) {
      *size = 0;
      return SZ_ERROR_PROGRESS;
    }
    std::lock_guard<SlimMutex> lock(*self->lock_);
    Int64 at = static_cast<Int64>(self->pos_);
    SRes res = ISeekInStream_Seek(self->shared_, &at, SZ_SEEK_SET);
    if (res != SZ_OK) return res;
    res = ISeekInStream_Read(self->shared_, buffer, size);
    self->pos_ += *size;
    return res;
  }

  static SRes Seek(ISeekInStreamPtr p, Int64* offset, ESzSeek origin) {
    DecoderInput* self = Self(p);
    Int64 target = *offset;
    if (origin == SZ_SEEK_CUR) {
      target += static_cast<Int64>(self->pos_);
    } else if (origin == SZ_SEEK_END) {
      std::lock_guard<SlimMutex> lock(*self->lock_);
      const SRes res = ISeekInStream_Seek(self->shared_, &target, SZ_SEEK_END);
      if (res != SZ_OK) return res;
    } else if (origin != SZ_SEEK_SET) {
      return SZ_ERROR_PARAM;
    }
    if (target < 0) return SZ_ERROR_PARAM;
    self->pos_ = static_cast<UInt64>(target);
    *offset = target;
    return SZ_OK;
  }

  ISeekInStreamPtr shared_;          // not owned
  SlimMutex* lock_;                 // not owned: guards `shared_` between decoders
  const std::atomic<bool>* cancel_;  // not owned
  UInt64 pos_ = 0;
  Stream stream_;
  CLookToRead2 look_;
  std::unique_ptr<Byte[]> lookBuffer_{new Byte[kDecoderLookAheadSize]};
};

// Memory of decoded blocks: private pages of their own (VirtualAlloc), so that a released block
// gives its memory back to the system at once instead of leaving it in the heap.
Byte* AllocateBlockMemory(size_t size) {
  return static_cast<Byte*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}
void FreeBlockMemory(Byte* data) {
  if (data) VirtualFree(data, 0, MEM_RELEASE);
}

// One decoded solid block (a 7z folder). Shared by the files written from it; freed when the last
// of them is written and the extraction loop has moved past it.
struct Block {
  UInt32 folder = 0;
  Byte* data = nullptr;  // owned (AllocateBlockMemory) unless a pool takes it back first
  size_t size = 0;
  size_t capacity = 0;   // of `data`
  size_t charge = 0;     // what the block counts against the run's memory budget
  SRes result = SZ_OK;
  std::vector<UInt32> badEntries;  // files of the block whose bytes fail their CRC, ascending

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { FreeBlockMemory(data); }
};

UInt64 FolderUnpackSize(const CSzArEx& db, UInt32 folder) {
  return SzAr_GetFolderUnpackSize(&db.db, folder);
}

// Memory the SDK allocates beside the output while it decodes a folder: the two side streams of a
// BCJ2 folder (calls and jumps, decoded whole) and its range coder stream (copied whole), plus the
// probability tables. The main stream is decoded in place at the end of the output.
UInt64 FolderScratch(const CSzArEx& db, UInt32 folder) {
  constexpr UInt64 kTables = 64 * 1024;
  const CSzAr& ar = db.db;
  const UInt32 firstCoder = ar.FoToCoderUnpackSizes[folder];
  const UInt32 coders = ar.FoToCoderUnpackSizes[folder + 1] - firstCoder;
  if (coders != 4) return kTables;
  const UInt64* packs = ar.PackPositions + ar.FoStartPackStreamIndex[folder];
  return kTables + ar.CoderUnpackSizes[firstCoder] + ar.CoderUnpackSizes[firstCoder + 1] +
         (packs[2] - packs[1]);
}

// The SDK's allocations while a decoder decodes blocks (probability tables, the side streams of a
// BCJ2 folder): what a block frees is kept for the decoder's next block, whose allocations are
// alike, so that their pages are not faulted in again. Called from C code: never throws.
class ScratchMemory {
 public:
  ScratchMemory() {
    vt_.Alloc = &Alloc;
    vt_.Free = &Free;
  }
  ~ScratchMemory() {
    for (size_t i = 0; i < count_; ++i) free(entries_[i].data);
  }
  ScratchMemory(const ScratchMemory&) = delete;
  ScratchMemory& operator=(const ScratchMemory&) = delete;

  ISzAllocPtr Get() const { return &vt_; }

  // Frees what is kept (nothing may be in use).
  void Release() {
    for (size_t i = 0; i < count_; ++i) free(entries_[i].data);
    count_ = 0;
  }

 private:
  struct Entry {
    void* data;
    size_t capacity;
    bool inUse;
  };
  static constexpr size_t kMaxEntries = 8;

  static ScratchMemory* Self(ISzAllocPtr p) {
    return reinterpret_cast<ScratchMemory*>(const_cast<ISzAlloc*>(p));
  }
  static void* Alloc(ISzAllocPtr p, size_t size) {
    ScratchMemory* self = Self(p);
    if (size == 0) return nullptr;
    Entry* best = nullptr;
    Entry* smallestFree = nullptr;
    for (size_t i = 0; i < self->count_; ++i) {
      Entry& entry = self->entries_[i];
      if (entry.inUse) continue;
      if (entry.capacity >= size && entry.capacity / 2 <= size &&
          (!best || entry.capacity < best->capacity))
        best = &entry;
      if (!smallestFree || entry.capacity < smallestFree->capacity) smallestFree = &entry;
    }
    if (best) {
      best->inUse = true;
      return best->data;
    }
    void* data = malloc(size);
    if (!data) return nullptr;
    if (self->count_ < kMaxEntries) {
      self->entries_[self->count_++] = Entry{data, size, true};
    } else if (smallestFree) {  // full: the smallest unused entry makes room
      free(smallestFree->data);
      *smallestFree = Entry{data, size, true};
    }  // else this one is not kept: Free finds no entry and frees it
    return data;
  }
  static void Free(ISzAllocPtr p, void* address) {
    if (!address) return;
    ScratchMemory* self = Self(p);
    for (size_t i = 0; i < self->count_; ++i)
      if (self->entries_[i].data == address) {
        self->entries_[i].inUse = false;
        return;
      }
    free(address);
  }

  ISzAlloc vt_;  // first: the SDK hands its address back
  Entry entries_[kMaxEntries] = {};
  size_t count_ = 0;
};

// Decodes the block's folder into its memory (already there, at least `size` bytes) and checks the
// CRC of every file in it, so that the extraction loop only looks the result up.
void DecodeBlock(const CSzArEx& db, ILookInStreamPtr input, Block* block,
                 ISzAllocPtr scratch = &kSzAlloc) {
  block->result = SzAr_DecodeFolder(&db.db, block->folder, input, db.dataPos, block->data,
                                    block->size, scratch);
  if (block->result != SZ_OK) return;
  const UInt32 first = db.FolderToFile[block->folder];
  const UInt64 folderStart = db.UnpackPositions[first];
  for (UInt32 i = first; i < db.NumFiles && db.FileToFolder[i] == block->folder; ++i) {
    if (!SzBitWithVals_Check(&db.CRCs, i)) continue;
    const UInt64 offset = db.UnpackPositions[i] - folderStart;
    const UInt64 length = db.UnpackPositions[i + 1] - db.UnpackPositions[i];
    if (offset > block->size || length > block->size - offset) continue;  // EntryBytes refuses it
    if (CrcCalc(block->data + offset, static_cast<size_t>(length)) != db.CRCs.Vals[i])
      block->badEntries.push_back(i);
  }
}

// Decodes a block on the calling thread, with memory of its own.
std::shared_ptr<Block> DecodeBlockHere(const CSzArEx& db, ILookInStreamPtr input, UInt32 folder) {
  auto block = std::make_shared<Block>();
  block->folder = folder;
  const UInt64 unpackSize = FolderUnpackSize(db, folder);
  block->size = static_cast<size_t>(unpackSize);
  if (block->size != unpackSize) {
    block->result = SZ_ERROR_MEM;
    return block;
  }
  if (block->size) {
    block->data = AllocateBlockMemory(block->size);
    if (!block->data) {
      block->result = SZ_ERROR_MEM;
      return block;
    }
    block->capacity = block->size;
  }
  DecodeBlock(db, input, block.get());
  return block;
}

// The entry's bytes inside its decoded block, checked as the SDK's own extraction checks them (the
// CRCs were checked by the decoder).
SRes EntryBytes(const CSzArEx& db, const Block& block, UInt32 index, const Byte** data,
                size_t* size) {
  const UInt64 folderStart = db.UnpackPositions[db.FolderToFile[block.folder]];
  const UInt64 offset = db.UnpackPositions[index] - folderStart;
  const UInt64 length = db.UnpackPositions[index + 1] - db.UnpackPositions[index];
  if (offset > block.size || length > block.size - offset) return SZ_ERROR_FAIL;
  *data = block.data + offset;
  *size = static_cast<size_t>(length);
  if (std::binary_search(block.badEntries.begin(), block.badEntries.end(), index))
    return SZ_ERROR_CRC;
  return SZ_OK;
}

// Creates the folders leading to `path` below the destination. Folders made earlier in the run are
// remembered: under Wine every CreateDirectoryW is a server round trip, and a deep tree would
// otherwise pay several per file. In an installation run each is made new and held till the run
// ends (rollback::MakeFolder): one that lands outside the run's folder stops the run.
class ParentFolders {
 public:
  void Create(const std::wstring& path, size_t nameStart) {
    for (size_t i = nameStart; i < path.size(); ++i) {
      if (path[i] != L'\\') continue;
      std::wstring folder = path.substr(0, i);
      if (known_.count(folder)) continue;
      rollback::MakeFolder(folder);
      known_.insert(std::move(folder));
    }
  }
  void Remember(const std::wstring& folder) { known_.insert(folder); }

 private:
  std::unordered_set<std::wstring> known_;
};

// The error a file gets whose place a link to another file takes ("The create operation stopped
// after reaching a symbolic link"); older headers lack its name.
constexpr DWORD kStoppedOnLink = 681;

// The destination's path from its volume's root as the file system keeps it (links and junctions
// above it followed, the drive or share left out, no trailing separator): what a file's handle
// names below it. Asked once per destination and thread. False when it cannot be read.
bool DestinationFromRoot(const std::wstring& destination, std::wstring* fromRoot) {
  // In an installation run, the place its held folder gives: never the destination looked up by
  // name again, which a link put on its way since would lead elsewhere.
  if (std::wstring held = rollback::HeldNameOnVolume(destination); !held.empty()) {
    *fromRoot = std::move(held);
    return true;
  }
  thread_local std::wstring asked;
  thread_local std::wstring answer;
  thread_local bool known = false;
  if (asked.empty() || asked != destination) {
    asked = destination;
    answer = FinalFolderPath(destination);
    known = true;
    if (answer.size() >= 2 && answer[1] == L':')
      answer.erase(0, 2);
    else if (answer.rfind(L"\\\\", 0) == 0)
      answer.erase(0, 1);  // "\\server\share\..." as "\server\share\..."
    else
      known = false;
    while (!answer.empty() && answer.back() == L'\\') answer.pop_back();
  }
  *fromRoot = answer;
  return known;
}

// True when `file`, opened by the entry's path, is the entry's file itself and not one a link in its
// place leads to (Windows and Wine alike open the target of a link to a file): below the
// destination (whose folders on the way are no links, see LinkOnTheWay) the handle names the
// entry's name.
bool OpenedItself(HANDLE file, const std::wstring& path, size_t nameStart) {
  if (nameStart == 0 || nameStart > path.size()) return false;
  std::wstring expected;
  if (!DestinationFromRoot(path.substr(0, nameStart - 1), &expected)) return false;
  expected += L'\\';
  expected.append(path, nameStart, std::wstring::npos);
  std::replace(expected.begin(), expected.end(), L'/', L'\\');
  return kzbase::HasNameOnVolume(file, expected);
}

// The file that stands at `path`, opened with `access` and `share`: in an installation run
// relative to the held handle of the folder it lies in, as itself (rollback::OpenAtPlace); where no
// held folder reaches it, by its name. Empty, with the last error, when it cannot be opened.
UniqueFileHandle OpenStanding(const std::wstring& path, DWORD access, DWORD share) {
  UniqueFileHandle file;
  if (rollback::OpenAtPlace(path, access, share, &file)) return file;
  file.reset(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  return file;
}

// The attributes of what stands at `path`, as GetFileAttributesW reads them; in an installation
// run read through a handle opened relative to its held folder, where a folder or a link at the
// name is no file to open (INVALID_FILE_ATTRIBUTES, as for nothing there).
DWORD AttributesOf(const std::wstring& path) {
  UniqueFileHandle file;
  if (!rollback::OpenAtPlace(path, FILE_READ_ATTRIBUTES, kzbase::kShareEverything, &file))
    return GetFileAttributesW(path.c_str());
  FILE_BASIC_INFO basic;
  if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
    return INVALID_FILE_ATTRIBUTES;
  return basic.FileAttributes;
}

// Sets `attributes` on the file at `path` through a handle on itself (kzbase::OpenFileItself, in an
// installation run opened relative to its held folder): a link at its name, or a second name of
// another file, whose attributes are that file's for all its names, is left as it is. False, with
// the last error, when nothing was set.
bool SetAttributesItself(const std::wstring& path, DWORD attributes) {
  constexpr DWORD kAccess = FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;
  UniqueFileHandle file;
  if (rollback::OpenAtPlace(path, kAccess, kzbase::kShareEverything, &file)) {
    FILE_STANDARD_INFO standard;
    if (file && (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
                 standard.NumberOfLinks != 1)) {
      kzbase::SetNotItself(kzbase::NotItself::kSecondName);
      return false;
    }
  } else {
    file = kzbase::OpenFileItself(path, FILE_WRITE_ATTRIBUTES, kzbase::kShareEverything);
  }
  if (!file) return false;
  FILE_BASIC_INFO basic = {};  // times of zero are left as they are
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The entry's file made new: in an installation run relative to the held handle of its folder
// (rollback::CreateNewAtPlace). With DELETE, so that a file the run made goes through its handle.
HANDLE CreateForWriting(const std::wstring& path) {
  return rollback::CreateNewAtPlace(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ);
}

// Takes back a rewrite that did not complete (see TargetFiles::Rewrite): the new file at `path` goes
// (through `made` while the run still holds it open, see rollback::DeleteAtPlace) and the earlier
// one moves back from `kept`. False when either step fails (another program opened the new file
// meanwhile): the run's rollback then puts the earlier file back, with its attributes, as its
// journal notes.
bool TakeBackRewrite(const std::wstring& path, const std::wstring& kept, UniqueFileHandle made) {
  return rollback::DeleteAtPlace(path, std::move(made)) && rollback::MoveKeptBack(kept, path, true);
}

// One created file waiting for its bytes. Filled by the extraction loop, written by a writer.
struct WriteJob {
  enum class State { Pending, Written, Failed, Dropped };

  UInt32 index = 0;                              // the archive entry
  UInt32 folder = static_cast<UInt32>(-1);       // its block, or none (an empty file)
  std::wstring path;
  // Whether a name beside `path` is one the archive makes (never taken for a kept earlier file).
  rollback::NameTaken nameTaken;
  UniqueFileHandle file;
  bool createdNew = false;
  // Where the bytes go when they replace a file that is there outside an installation run: a file
  // of its own beside it, which takes its place once complete. Empty when the bytes go to `path`.
  std::wstring temporary;
  // When the bytes replace a file that is there in an installation run: the kept name the earlier
  // file was moved to, `path` being written anew (TargetFiles::Rewrite).
  std::wstring kept;
  // The attributes of the replaced file when its read-only bit had to be cleared for the replacement;
  // put back should it not be replaced after all.
  DWORD restoreAttributes = INVALID_FILE_ATTRIBUTES;
  const Byte* data = nullptr;    // inside `block`
  size_t size = 0;
  std::shared_ptr<Block> block;  // keeps `data` alive until the job is done
  bool hasTime = false;
  FILETIME modified = {};
  bool hasAttributes = false;
  DWORD attributes = 0;
  // The file there holds these bytes already (TargetFiles::Compare): nothing is written. Its block
  // is still decoded and checked, so that a damaged payload fails the run all the same.
  bool unchanged = false;
  State state = State::Pending;  // guarded by the pipeline's mutex while writers run

  WriteJob() = default;
  WriteJob(const WriteJob&) = delete;
  WriteJob& operator=(const WriteJob&) = delete;
  // Whichever way the run ends, an exception included, no temporary outlives its job.
  ~WriteJob() { DropReplacement(); }

  // A replacement that did not take place: its temporary or its new bytes go, and the file it was
  // to replace stays as it was (is moved back from its kept name).
  void DropReplacement() {
    if (!temporary.empty()) {
      rollback::DeleteAtPlace(temporary, std::move(file));
      temporary.clear();
    }
    if (!kept.empty()) {
      // Not back: the rollback puts back the attributes too.
      if (!TakeBackRewrite(path, kept, std::move(file))) restoreAttributes = INVALID_FILE_ATTRIBUTES;
      kept.clear();
    }
    file.reset();
    if (restoreAttributes != INVALID_FILE_ATTRIBUTES) {
      SetAttributesItself(path, restoreAttributes);
      restoreAttributes = INVALID_FILE_ATTRIBUTES;
    }
  }
};

// A file of the run whose bytes are not all there is taken back, so that nothing half written
// stays and nothing after the entry that ended the run appears: a file the run created is deleted,
// a replacement's temporary is deleted and the file it was to replace keeps its earlier content. A
// file that existed before is never removed.
void DropUnwritten(WriteJob& job) {
  if (!job.temporary.empty() || !job.kept.empty() ||
      job.restoreAttributes != INVALID_FILE_ATTRIBUTES) {
    job.DropReplacement();
  } else if (job.createdNew) {
    rollback::DeleteAtPlace(job.path, std::move(job.file));
    job.createdNew = false;
  }
  job.file.reset();
}

bool WriteAndClose(WriteJob& job) {
  const Byte* data = job.data;
  for (size_t left = job.size; left > 0;) {
    const DWORD piece = static_cast<DWORD>(left < kWritePiece ? left : kWritePiece);
    DWORD written = 0;
    if (!un7z_seams::writeFile(job.file.get(), data, piece, &written, nullptr) || written == 0)
      return false;
    data += written;
    left -= written;
  }
  if (job.hasTime) SetFileTime(job.file.get(), nullptr, nullptr, &job.modified);
  // The attributes through the handle that wrote the file, not by its name, at which a link could
  // stand by now. A temporary takes them once it is in its place (WriteToDisk).
  if (job.hasAttributes && job.temporary.empty()) {
    FILE_BASIC_INFO basic = {};  // times of zero are left as they are
    basic.FileAttributes = job.attributes ? job.attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(job.file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  return CloseHandle(job.file.release()) != FALSE;
}

// Writes, stamps and closes one file, puts a replacement in the place of the file it replaces, and
// sets the attributes. A file that fails is taken back. Returns the job's new state.
WriteJob::State WriteToDisk(WriteJob& job) {
  if (job.unchanged) return WriteJob::State::Written;
  const bool throughTemporary = !job.temporary.empty();
  // The file that is replaced is kept aside until the installation run ends, so that a failure
  // later in the run can put it back.
  if (!WriteAndClose(job) ||
      (!job.temporary.empty() && !rollback::PutInPlace(job.path, job.temporary, job.nameTaken,
                                                       job.restoreAttributes))) {
    // The script only learns that the run failed; the log keeps which file and why (a full disk
    // is 112).
    const DWORD error = GetLastError();
    KZLOG_INFO("[Payload] cannot write %s: %lu", WideToUtf8(job.path).c_str(),
               static_cast<unsigned long>(error));
    DropUnwritten(job);
    return WriteJob::State::Failed;
  }
  job.temporary.clear();
  job.kept.clear();
  job.restoreAttributes = INVALID_FILE_ATTRIBUTES;
  if (job.hasAttributes && throughTemporary) SetAttributesItself(job.path, job.attributes);
  return WriteJob::State::Written;
}

// Decoding and writing of one run, overlapped: decoder threads (one per core beside the caller's)
// decode the next blocks, as many at once as the run's memory budget holds, while writer threads
// (two from four cores on) write the files of the blocks before. The extraction loop stays on the
// caller's thread (the script's): it takes every file in entry order (created by itself or, ahead of
// it, by a FreshFileCreator), hands it to the writers, and reports finished files back in entry
// order. Blocks are claimed in entry order and admitted only while the memory of the blocks alive
// (decoding, decoded, or being written) stays within kBlockBudget; a block larger than the budget is
// decoded alone. The memory of a written block is kept for the next one (a fresh
// allocation costs a page fault per page on first touch). Without threads (one block: nothing to
// overlap) the same steps run inline on the caller's thread.
//
// The destructor cancels whatever is still queued and joins every thread, so a run that ends early
// (a stop answer, a failure, a script error thrown by a callback) leaves no thread behind.
class ExtractionPipeline {
 public:
  ExtractionPipeline(const CSzArEx& db, ISeekInStreamPtr archive, ILookInStreamPtr inlineInput,
                     std::vector<UInt32> plan,
                     const std::function<void(const std::wstring&)>& onFile, size_t decoders = 0)
      : db_(db),
        archive_(archive),
        inlineInput_(inlineInput),
        plan_(std::move(plan)),
        slots_(plan_.size()),
        onFile_(onFile) {
    if (plan_.size() < 2) return;
    // The common size: the largest block of which three fit in the budget.
    for (UInt32 folder : plan_) {
      const UInt64 size = FolderUnpackSize(db_, folder);
      if (size <= kBlockBudget / 3 && size > commonSize_) commonSize_ = static_cast<size_t>(size);
    }
    // Decoding is most of the work: every core but the caller's decodes, the writer's syscalls
    // fitting in beside them.
    const unsigned cores = std::thread::hardware_concurrency();
    if (decoders == 0) decoders = cores > 2 ? cores - 1 : 1;
    if (decoders > kMaxDecoders) decoders = kMaxDecoders;
    if (decoders > plan_.size()) decoders = plan_.size();
    try {
      for (size_t i = 0; i < decoders; ++i) {
        // Counted before it starts, so that the loop never takes "no decoder running" for "done".
        ++decodersRunning_;
        try {
          decoders_.emplace_back(&ExtractionPipeline::DecodeAll, this);
        } catch (...) {
          --decodersRunning_;
          throw;
        }
      }
      const size_t writers = cores >= 4 ? kWriters : 1;
      for (size_t i = 0; i < writers; ++i)
        writers_.emplace_back(&ExtractionPipeline::WriteAll, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      // No threads to be had: the run goes on inline, from a clean state.
      Shutdown();
      stopping_ = false;
      stopClaims_ = false;
      stopResult_ = SZ_OK;
      cancel_.store(false);
      nextToClaim_ = 0;
    }
  }
  ~ExtractionPipeline() { Shutdown(); }
  ExtractionPipeline(const ExtractionPipeline&) = delete;
  ExtractionPipeline& operator=(const ExtractionPipeline&) = delete;

  // The decoded block of `folder`, waiting for the decoders and reporting finished files meanwhile.
  // Null when a file write failed first (see ReportFinished).
  std::shared_ptr<Block> BlockOf(UInt32 folder) {
    if (current_ && current_->folder == folder) return current_;
    std::shared_ptr<Block> previous = std::move(current_);  // released outside the lock
    previous.reset();
    if (!threaded_) {
      current_ = DecodeBlockHere(db_, inlineInput_, folder);
      return current_;
    }
    PassBlocksBefore(folder);
    for (;;) {
      {
        std::unique_lock<SlimMutex> lock(mutex_);
        loopCv_.wait(lock, [&] { return SlotSettledLocked() || FrontFinishedLocked(); });
        if (SlotSettledLocked()) return TakeSlotLocked(folder);
      }
      if (!ReportFinished(false)) return nullptr;
    }
  }

  // The same without waiting: null while the block is still being decoded.
  std::shared_ptr<Block> TryBlockOf(UInt32 folder) {
    if (current_ && current_->folder == folder) return current_;
    if (!threaded_) return BlockOf(folder);
    PassBlocksBefore(folder);
    std::shared_ptr<Block> previous;  // released outside the lock
    std::lock_guard<SlimMutex> lock(mutex_);
    if (!SlotSettledLocked()) return nullptr;
    previous = std::move(current_);
    return TakeSlotLocked(folder);
  }

  // Hands a created file to the writer (or writes it here when running inline). Once halted, the
  // file is taken back unwritten.
  void Submit(std::unique_ptr<WriteJob> job) {
    WriteJob* raw = job.get();
    inFlight_.push_back(std::move(job));
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      if (stopping_) {
        DropUnwritten(*raw);
        raw->state = WriteJob::State::Dropped;
        return;
      }
      if (threaded_) queue_.push_back(raw);
    }
    if (!threaded_) {
      raw->state = WriteToDisk(*raw);
      return;
    }
    writerCv_.notify_all();
  }

  // Ends the run's writing here, below one of its callbacks (a rollback): every thread is joined and
  // every file not yet written is taken back. What the loop asks for afterwards fails at once.
  void Halt() { Shutdown(); }

  // Reports written files to onFile in entry order. With `waitForAll`, waits until every submitted
  // file is done; otherwise reports the ones finished so far and keeps the number of created but
  // unwritten files bounded. False once a file could not be written: the run ends there, and no
  // later file is reported.
  bool ReportFinished(bool waitForAll) {
    while (!inFlight_.empty()) {
      WriteJob* front = inFlight_.front().get();
      if (threaded_) {
        std::unique_lock<SlimMutex> lock(mutex_);
        const bool mustWait = waitForAll || inFlight_.size() > kMaxFilesAhead;
        if (mustWait)
          loopCv_.wait(lock, [&] { return front->state != WriteJob::State::Pending; });
        else if (front->state == WriteJob::State::Pending)
          return true;
      }
      // A file that failed stays in flight: the files after it are taken back when the run ends.
      if (front->state != WriteJob::State::Written) return false;
      std::unique_ptr<WriteJob> job = std::move(inFlight_.front());
      inFlight_.pop_front();
      const std::wstring path = std::move(job->path);
      job.reset();
      if (onFile_) onFile_(path);
    }
    return true;
  }

 private:
  static constexpr size_t kMaxFilesAhead = 32;
  static constexpr size_t kMaxDecoders = 16;
  // Writing is system calls and the kernel's copies into the page cache: two writers overlap them.
  static constexpr size_t kWriters = 2;

  // Blocks of entries that were refused before they needed them are passed over.
  void PassBlocksBefore(UInt32 folder) {
    while (cursor_ < plan_.size() && plan_[cursor_] != folder) {
      std::shared_ptr<Block> passed;  // released outside the lock: its deleter takes the lock
      std::lock_guard<SlimMutex> lock(mutex_);
      passed = std::move(slots_[cursor_]);
      ++cursor_;
    }
  }

  // Once SlotSettledLocked: the loop's next block, or a failed stand-in for one never decoded (the
  // decoders stopped at an earlier failure or ran out of memory).
  std::shared_ptr<Block> TakeSlotLocked(UInt32 folder) {
    if (cursor_ < plan_.size() && slots_[cursor_]) {
      current_ = std::move(slots_[cursor_]);
      ++cursor_;
      return current_;
    }
    auto missing = std::make_shared<Block>();
    missing->folder = folder;
    missing->result = stopResult_ != SZ_OK ? stopResult_ : SZ_ERROR_FAIL;
    return missing;
  }

  // The block the loop waits for is decoded, or will never be.
  bool SlotSettledLocked() const {
    if (stopping_ || cursor_ >= plan_.size()) return true;
    if (slots_[cursor_]) return true;
    return nextToClaim_ <= cursor_ && (stopClaims_ || decodersRunning_ == 0);
  }

  bool FrontFinishedLocked() const {
    return !inFlight_.empty() && inFlight_.front()->state != WriteJob::State::Pending;
  }

  // What the block at plan index `index` will take: its output and the decoder's scratch.
  size_t ChargeOf(size_t index) const {
    const UInt64 charge =
        MemoryFor(FolderUnpackSize(db_, plan_[index])) + FolderScratch(db_, plan_[index]);
    return charge < SIZE_MAX ? static_cast<size_t>(charge) : SIZE_MAX;
  }

  // Blocks up to the common size get memory of that size, so that any written block's memory
  // serves any later block; larger ones get their own.
  UInt64 MemoryFor(UInt64 size) const { return size <= commonSize_ ? commonSize_ : size; }

  // The next block may start decoding: it fits in the budget beside the blocks alive, or none is.
  bool AdmitsLocked() const {
    return memoryInUse_ == 0 || (memoryInUse_ <= kBlockBudget &&
                                 ChargeOf(nextToClaim_) <= kBlockBudget - memoryInUse_);
  }

  // Memory for a block of `size` bytes: the smallest spare that holds it, else a new allocation,
  // after releasing spares that no longer fit in the budget beside the blocks alive.
  Byte* TakeMemoryLocked(size_t size, size_t* capacity) {
    size_t best = spares_.size();
    for (size_t i = 0; i < spares_.size(); ++i)
      if (spares_[i].capacity >= size &&
          (best == spares_.size() || spares_[i].capacity < spares_[best].capacity))
        best = i;
    if (best < spares_.size()) {
      const Spare spare = spares_[best];
      spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(best));
      spareBytes_ -= spare.capacity;
      *capacity = spare.capacity;
      return spare.data;
    }
    while (!spares_.empty() && memoryInUse_ + spareBytes_ > kBlockBudget) {
      spareBytes_ -= spares_.back().capacity;
      FreeBlockMemory(spares_.back().data);
      spares_.pop_back();
    }
    *capacity = static_cast<size_t>(MemoryFor(size));
    return AllocateBlockMemory(*capacity);
  }

  void BlockFreed(Block* block) {
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      --blocksAlive_;
      memoryInUse_ -= block->charge;
      if (block->data && memoryInUse_ + spareBytes_ + block->capacity <= kBlockBudget) {
        spares_.push_back({block->data, block->capacity});
        spareBytes_ += block->capacity;
        block->data = nullptr;
      }
    }
    delete block;  // releases memory that was not kept
    decodersCv_.notify_all();
  }

  // Thread entry: nothing may escape it. A block that cannot even be set up (memory) ends the
  // decoding; the loop then sees the failure when it asks for that block.
  void DecodeAll() {
    try {
      DecoderInput input(archive_, &archiveLock_, &cancel_);
      ScratchMemory scratch;
      DecodeClaimed(input, scratch);
    } catch (const std::exception&) {
      std::lock_guard<SlimMutex> lock(mutex_);
      stopClaims_ = true;
      if (stopResult_ == SZ_OK) stopResult_ = SZ_ERROR_MEM;
    }
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      --decodersRunning_;
    }
    loopCv_.notify_all();
  }

  // Blocks are claimed in plan order, so the one the loop waits for is always decoding or next.
  void DecodeClaimed(DecoderInput& input, ScratchMemory& scratch) {
    for (;;) {
      size_t index;
      std::shared_ptr<Block> block;
      {
        std::unique_lock<SlimMutex> lock(mutex_);
        auto ready = [&] {
          return stopping_ || stopClaims_ || nextToClaim_ >= plan_.size() || AdmitsLocked();
        };
        if (!ready()) {
          // Waiting for memory: the scratch kept for the next block is given back meanwhile.
          lock.unlock();
          scratch.Release();
          lock.lock();
        }
        decodersCv_.wait(lock, ready);
        if (stopping_ || stopClaims_ || nextToClaim_ >= plan_.size()) return;
        index = nextToClaim_;
        const UInt64 unpackSize = FolderUnpackSize(db_, plan_[index]);
        block = std::shared_ptr<Block>(new Block, [this](Block* b) { BlockFreed(b); });
        ++nextToClaim_;
        ++blocksAlive_;
        block->folder = plan_[index];
        block->charge = ChargeOf(index);
        memoryInUse_ += block->charge;
        block->size = static_cast<size_t>(unpackSize);
        if (block->size != unpackSize)
          block->result = SZ_ERROR_MEM;
        else if (block->size && !(block->data = TakeMemoryLocked(block->size, &block->capacity)))
          block->result = SZ_ERROR_MEM;
        // A spare larger than the block counts whole.
        if (block->capacity > block->size) {
          memoryInUse_ += block->capacity - block->size;
          block->charge += block->capacity - block->size;
        }
      }
      std::shared_ptr<Block> passedWhileDecoding;
      if (block->result == SZ_OK) DecodeBlock(db_, input.Look(), block.get(), scratch.Get());
      {
        std::lock_guard<SlimMutex> lock(mutex_);
        if (index < cursor_) {
          // The loop has passed this block by while it was decoded: nobody will take it.
          passedWhileDecoding = std::move(block);
        } else {
          if (block->result != SZ_OK) {
            stopClaims_ = true;  // the run ends at this block: decode nothing after it
            if (stopResult_ == SZ_OK) stopResult_ = block->result;
          }
          slots_[index] = std::move(block);
        }
      }
      loopCv_.notify_all();
      decodersCv_.notify_all();  // a failed block stops the claims
      passedWhileDecoding.reset();  // outside the lock: its deleter takes the lock
    }
  }

  void WriteAll() {
    for (;;) {
      WriteJob* job = nullptr;
      {
        std::unique_lock<SlimMutex> lock(mutex_);
        writerCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
          // Files created but not yet written are taken back; the run has ended before them.
          for (WriteJob* queued : queue_) {
            DropUnwritten(*queued);
            queued->state = WriteJob::State::Dropped;
          }
          queue_.clear();
          return;
        }
        job = queue_.front();
        queue_.pop_front();
      }
      // After a failed write the run ends at that file: nothing after it is written.
      WriteJob::State state = WriteJob::State::Dropped;
      if (writeFailed_.load())
        DropUnwritten(*job);
      else
        state = WriteToDisk(*job);
      if (state != WriteJob::State::Written) writeFailed_.store(true);
      std::shared_ptr<Block> block = std::move(job->block);
      {
        std::lock_guard<SlimMutex> lock(mutex_);
        job->state = state;
      }
      loopCv_.notify_all();
      block.reset();
    }
  }

  void Shutdown() {
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      stopping_ = true;
    }
    cancel_.store(true);
    loopCv_.notify_all();
    decodersCv_.notify_all();
    writerCv_.notify_all();
    for (std::thread& decoder : decoders_) decoder.join();
    decoders_.clear();
    for (std::thread& writer : writers_) writer.join();
    writers_.clear();
    // Queued files were dropped by the writers; none is left pending once they are gone. A writer
    // may have written a file after one that failed meanwhile: that one is taken back too, so that
    // nothing after the failure appears.
    bool afterFailure = false;
    for (auto& job : inFlight_) {
      if (job->state == WriteJob::State::Pending) DropUnwritten(*job);
      if (job->state == WriteJob::State::Written && afterFailure && job->createdNew)
        rollback::DeleteAtPlace(job->path);
      if (job->state == WriteJob::State::Failed) afterFailure = true;
    }
    inFlight_.clear();
    current_.reset();
    for (auto& slot : slots_) slot.reset();
    for (const Spare& spare : spares_) FreeBlockMemory(spare.data);
    spares_.clear();
    spareBytes_ = 0;
  }

  const CSzArEx& db_;
  ISeekInStreamPtr archive_;      // not owned: shared by the decoders through DecoderInput
  ILookInStreamPtr inlineInput_;  // not owned: the loop's own reader, when running inline
  const std::vector<UInt32> plan_;
  std::vector<std::shared_ptr<Block>> slots_;  // by plan index: decoded, not yet taken by the loop
  const std::function<void(const std::wstring&)>& onFile_;
  bool threaded_ = false;

  struct Spare {
    Byte* data;
    size_t capacity;
  };

  SlimMutex archiveLock_;  // the input stream, between decoders
  std::atomic<bool> cancel_{false};
  std::atomic<bool> writeFailed_{false};  // a writer failed: later files are dropped
  SlimMutex mutex_;
  // Changes of the state below, by who waits for them: the loop (a block settled, a file done, a
  // decoder gone), the decoders (memory given back, claims stopped), the writer (a file queued).
  SlimCondition loopCv_, decodersCv_, writerCv_;
  bool stopping_ = false;
  bool stopClaims_ = false;   // a block failed (or could not be set up): claim no further blocks
  SRes stopResult_ = SZ_OK;   // why
  size_t nextToClaim_ = 0;    // plan index of the next block a decoder takes
  size_t decodersRunning_ = 0;
  size_t blocksAlive_ = 0;
  size_t commonSize_ = 0;       // of block memory, see MemoryFor
  size_t memoryInUse_ = 0;      // charges of the blocks alive
  std::vector<Spare> spares_;   // memory of written blocks, kept for the next ones
  size_t spareBytes_ = 0;
  std::deque<WriteJob*> queue_;  // created files waiting for the writer
  size_t cursor_ = 0;            // plan index of the next block the loop takes

  // The caller's thread only.
  std::deque<std::unique_ptr<WriteJob>> inFlight_;  // submitted, in entry order
  std::shared_ptr<Block> current_;

  std::vector<std::thread> decoders_;
  std::vector<std::thread> writers_;
};

// One archive entry as the extraction loop sees it, worked out before the loop starts.
struct PlannedEntry {
  enum class Kind { File, Folder, Refused };

  std::wstring name;  // as the archive stores it
  std::wstring path;  // destination + "\" + name, with "\" separators
  size_t nameStart = 0;  // where the name starts in `path`
  Kind kind = Kind::File;
  // A file no other entry names, nor passes through as a folder: it may be created ahead of its
  // turn, by another thread, without changing what an earlier entry finds on disk.
  bool createAhead = false;
  // An earlier entry names the same file: that one must be written and closed before this one
  // replaces it.
  bool nameUsedBefore = false;
  // Not there when the run began: the run's rollback deletes it.
  bool plannedNew = false;
  // There when the run began, noted in its journal as replaced, with a kept name chosen ahead.
  bool plannedReplaced = false;
  // What the file holds once written, to compare with a file that is there (TargetFiles::Compare).
  UInt64 size = 0;
  bool hasCrc = false;
  UInt32 crc = 0;
  bool hasTime = false;
  FILETIME modified = {};
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;  // as a created file gets them, or the archive's
};

// The attributes the archive gives entry `i`; false when it gives none (a created file keeps
// FILE_ATTRIBUTE_ARCHIVE).
bool ArchiveAttributes(const CSzArEx& db, UInt32 i, DWORD* attributes) {
  if (!SzBitWithVals_Check(&db.Attribs, i)) return false;
  UInt32 value = db.Attribs.Vals[i];
  // Archives written on Unix keep the POSIX mode in the high half (with 0x8000 as marker).
  if (value & 0xF0000000) value &= 0x7FFF;
  *attributes = value;
  return true;
}

// The name as the file system compares it: Win32 drops trailing dots and blanks of every component
// (so "." and empty components vanish), and names differ only beyond case. Components are joined by
// "\".
std::wstring FoldedName(const std::wstring& name) {
  std::wstring folded;
  folded.reserve(name.size());
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    size_t last = end;
    while (last > start && (name[last - 1] == L'.' || name[last - 1] == L' ')) --last;
    if (last > start) {
      if (!folded.empty()) folded += L'\\';
      folded.append(name, start, last - start);
    }
    start = end + 1;
  }
  if (!folded.empty()) {
    std::wstring upper(folded.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folded.c_str(),
                      static_cast<int>(folded.size()), &upper[0], static_cast<int>(upper.size()),
                      nullptr, nullptr, 0) == static_cast<int>(folded.size()))
      folded.swap(upper);
    else
      for (wchar_t& c : folded) c = static_cast<wchar_t>(towupper(c));
  }
  return folded;
}

// Every entry's plan; `names` receives the folded names of every file and folder the archive's
// entries make under the destination.
std::vector<PlannedEntry> PlanEntries(const ArchiveReader& reader, const std::wstring& destination,
                                      std::unordered_set<std::wstring>* names) {
  const CSzArEx& db = reader.Db();
  std::vector<PlannedEntry> entries(db.NumFiles);
  std::vector<std::wstring> folded(db.NumFiles);  // by entry, of those not refused
  std::unordered_map<std::wstring, size_t> uses;  // folded name -> entries naming it
  std::unordered_set<std::wstring> folders;       // folded names of every entry's parent folders
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    PlannedEntry& entry = entries[i];
    entry.name = reader.EntryName(i);
    entry.path = destination + L"\\";
    entry.nameStart = entry.path.size();
    entry.path += entry.name;
    for (size_t k = entry.nameStart; k < entry.path.size(); ++k)
      if (entry.path[k] == L'/') entry.path[k] = L'\\';
    entry.kind = !IsSafeEntryName(entry.name) ? PlannedEntry::Kind::Refused
                 : SzArEx_IsDir(&db, i)       ? PlannedEntry::Kind::Folder
                                              : PlannedEntry::Kind::File;
    if (entry.kind == PlannedEntry::Kind::Refused) continue;
    if (entry.kind == PlannedEntry::Kind::File) {
      entry.size = db.UnpackPositions[i + 1] - db.UnpackPositions[i];
      entry.hasCrc = SzBitWithVals_Check(&db.CRCs, i);
      if (entry.hasCrc) entry.crc = db.CRCs.Vals[i];
      entry.hasTime = SzBitWithVals_Check(&db.MTime, i);
      if (entry.hasTime) {
        entry.modified.dwLowDateTime = db.MTime.Vals[i].Low;
        entry.modified.dwHighDateTime = db.MTime.Vals[i].High;
      }
      ArchiveAttributes(db, i, &entry.attributes);
    }
    const std::wstring& name = folded[i] = FoldedName(entry.name);
    entry.nameUsedBefore = uses[name]++ > 0;
    for (size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
      folders.insert(name.substr(0, at));
  }
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    PlannedEntry& entry = entries[i];
    if (entry.kind == PlannedEntry::Kind::File)
      entry.createAhead = uses[folded[i]] == 1 && !folders.count(folded[i]);
  }
  names->clear();
  for (const auto& use : uses) names->insert(use.first);
  names->insert(folders.begin(), folders.end());
  return entries;
}

// The folded names of what `folder` holds, with their attributes; none when it is not there.
std::unordered_map<std::wstring, DWORD> NamesIn(const std::wstring& folder, bool* exists) {
  std::unordered_map<std::wstring, DWORD> names;
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  *exists = static_cast<bool>(find);
  if (!find) return names;
  do names.emplace(FoldedName(found.cFileName), found.dwFileAttributes);
  while (FindNextFileW(find.get(), &found));
  return names;
}

enum class Standing { kNothing, kThere, kLink };

// What stands at `folder`, on the way to an entry: a link or junction, anything else, or nothing.
// In an installation run it is looked at through the held folder it lies in (rollback::OpenAtPlace,
// which opens no folder: a folder answers ERROR_ACCESS_DENIED, a link or junction at its name
// kNotTheFileItself), so that the look reaches that folder's entry and no other; elsewhere by its
// name.
Standing StandingOnTheWay(const std::wstring& folder) {
  UniqueFileHandle opened;
  if (!rollback::OpenAtPlace(folder, FILE_READ_ATTRIBUTES, kzbase::kShareEverything, &opened)) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Standing::kNothing;
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? Standing::kLink : Standing::kThere;
  }
  if (opened) return Standing::kThere;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Standing::kNothing;
    case kzbase::kNotTheFileItself:
      return Standing::kLink;
    default:
      return Standing::kThere;
  }
}

// The first link or junction below the destination that stands where an entry has a folder, or on
// the way to an entry: writing there would write wherever it leads (a subfolder replaced by a link
// to a folder outside holding files of the same names would have the payload overwrite them, and
// the kept earlier files lie out there). Empty when there is none. One look per folder: where a
// folder is not there, nothing below it is either. A link to a file where the payload has a file
// needs no look: the file that is there is never opened for writing, only moved aside as itself.
std::wstring LinkOnTheWay(const std::vector<PlannedEntry>& entries) {
  std::unordered_map<std::wstring, bool> there;  // folded path of a folder looked at: is it there
  for (const PlannedEntry& entry : entries) {
    if (entry.kind == PlannedEntry::Kind::Refused) continue;
    const size_t end = entry.kind == PlannedEntry::Kind::Folder ? entry.path.size() : entry.path.rfind(L'\\');
    for (size_t i = entry.nameStart; i <= end && end != std::wstring::npos; ++i) {
      if (i != end && entry.path[i] != L'\\') continue;
      const std::wstring folder = entry.path.substr(0, i);
      auto looked = there.emplace(FoldedName(folder), false);
      if (looked.second) {
        const Standing standing = StandingOnTheWay(folder);
        if (standing == Standing::kLink) return folder;
        looked.first->second = standing == Standing::kThere;
      }
      if (!looked.first->second) break;
    }
  }
  return {};
}

// Notes in the installation run's journal, before anything is written, the files and folders the
// extraction will make (not there now) and the temporary and kept names of the files it replaces.
// Each folder is listed once, so that a first installation pays one look per folder. Nothing to do
// outside a run.
bool JoinRollback(const std::wstring& destination, const std::unordered_set<std::wstring>& entryNames,
                  std::vector<PlannedEntry>* entries) {
  if (!rollback::Active()) return true;
  struct FolderState {
    bool exists = false;
    std::unordered_map<std::wstring, DWORD> names;  // with their attributes
  };
  std::unordered_map<std::wstring, FolderState> folders;  // by full path as the entries spell it
  auto stateOf = [&](const std::wstring& folder) -> FolderState& {
    auto found = folders.find(folder);
    if (found != folders.end()) return found->second;
    FolderState& state = folders[folder];
    state.names = NamesIn(folder, &state.exists);
    return state;
  };
  rollback::ExtractionPlan plan;
  std::unordered_set<std::wstring> noted;  // folded full paths of folders noted as new
  auto noteFolders = [&](const std::wstring& path, size_t nameStart, bool itself) {
    const size_t end = itself ? path.size() : path.rfind(L'\\');
    for (size_t i = nameStart; i <= end && i <= path.size(); ++i) {
      if (i != end && path[i] != L'\\') continue;
      const std::wstring folder = path.substr(0, i);
      const size_t slash = folder.rfind(L'\\');
      if (stateOf(folder.substr(0, slash)).names.count(FoldedName(folder.substr(slash + 1))))
        continue;
      if (noted.insert(FoldedName(folder)).second) plan.newFolders.push_back(folder);
    }
  };
  for (PlannedEntry& entry : *entries) {
    if (entry.kind == PlannedEntry::Kind::Refused) continue;
    noteFolders(entry.path, entry.nameStart, entry.kind == PlannedEntry::Kind::Folder);
    if (entry.kind != PlannedEntry::Kind::File || entry.nameUsedBefore) continue;
    const size_t slash = entry.path.rfind(L'\\');
    const FolderState& parent = stateOf(entry.path.substr(0, slash));
    const auto earlier = parent.names.find(FoldedName(entry.path.substr(slash + 1)));
    if (earlier != parent.names.end()) {
      plan.replaced.push_back(rollback::Replacement{entry.path, earlier->second});
      entry.plannedReplaced = true;
    } else {
      entry.plannedNew = true;
      plan.newFiles.push_back(entry.path);
    }
  }
  // A name is free for a temporary or a kept file when neither the archive nor the folder (as
  // listed above) holds it.
  const size_t nameStart = destination.size() + 1;
  plan.taken = [&](const std::wstring& path) {
    if (path.size() <= nameStart || entryNames.count(FoldedName(path.substr(nameStart)))) return true;
    const size_t slash = path.rfind(L'\\');
    const auto folder = folders.find(path.substr(0, slash));
    return folder != folders.end() && folder->second.names.count(FoldedName(path.substr(slash + 1)));
  };
  return rollback::NoteExtraction(plan);
}

// Opens the files the extraction writes: on the loop's thread in entry order (Open), or ahead of it
// on the helpers' threads (OpenAhead). A file that is not there is created in place (CREATE_NEW,
// which under Wine costs far less than truncating a file that is there); should the run end before
// its bytes are complete, it is deleted. A file that is there is never opened for writing, so that
// a run failing at any point (a full disk, a stop, a script error) gets the earlier file back whole.
// In an installation run it moves to the kept name its journal notes and the file is made anew
// (Rewrite): one rename per replaced file, which the rollback undoes. Outside a run, with no journal
// to undo it, the bytes go to a temporary beside it, which takes its place only once complete
// (WriteToDisk). New files cost nothing extra.
class TargetFiles {
 public:
  // `entryNames`: the folded names of everything the archive makes (see PlanEntries).
  // `work`: the extraction's part in the installation run; nothing is created once it is over.
  TargetFiles(std::unordered_set<std::wstring> entryNames, const rollback::WorkInFlight& work)
      : entryNames_(std::move(entryNames)), work_(work) {}

  struct Opened {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;  // where the bytes go when they replace a file that is there
    std::wstring kept;       // or where the file that is there went, `file` rewriting it (Rewrite)
    bool unchanged = false;  // the file there holds the entry's bytes: nothing to open
  };

  // Ahead of the entry's turn (any thread): its fresh file, or for a file that is there and may be
  // replaced, its rewrite or its temporary. Nothing is changed that the run could not take back: a
  // file that is there is only opened and closed, or moved to the kept name its run's journal
  // notes. Whatever cannot be done here (a file in use or read-only) is left to Open in the entry's
  // turn.
  Opened OpenAhead(const PlannedEntry& entry) {
    Opened opened;
    Comparison comparison;
    UniqueFileHandle earlier;
    if (!FoundThere(entry, &comparison, &earlier)) {
      opened.file = CreateFresh(entry);
      if (opened.file != INVALID_HANDLE_VALUE) return opened;
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return opened;
      comparison = Compare(entry, &earlier);
    }
    if (comparison == Comparison::kSame)
      opened.unchanged = true;
    else if (comparison == Comparison::kDiffers && entry.plannedReplaced)
      opened.file = Rewrite(entry, INVALID_FILE_ATTRIBUTES, &opened.kept, std::move(earlier));
    else if (comparison == Comparison::kDiffers)
      opened.file = CreateTemporary(entry, &opened.temporary);
    return opened;
  }

  // Whether `path`, beside the entry's file, is a name the archive makes.
  rollback::NameTaken NameTakenBeside(const PlannedEntry& entry) const {
    const size_t nameStart = entry.nameStart;
    return [this, nameStart](const std::wstring& path) {
      return path.size() > nameStart && entryNames_.count(FoldedName(path.substr(nameStart))) > 0;
    };
  }

  // Opens the entry's file for `job` (whose path is set), in its turn. False, with the Win32 error
  // as last error, when it cannot be opened.
  bool Open(const PlannedEntry& entry, WriteJob& job) {
    job.createdNew = false;
    Comparison comparison;
    UniqueFileHandle earlier;
    if (!FoundThere(entry, &comparison, &earlier)) {
      const HANDLE file = CreateFresh(entry);
      if (file != INVALID_HANDLE_VALUE) {
        job.createdNew = true;
        job.file.reset(file);
        return true;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
      comparison = Compare(entry, &earlier);
    }
    if (comparison == Comparison::kSame) {
      job.unchanged = true;
      return true;
    }
    if (comparison == Comparison::kLink) {
      SetLastError(kStoppedOnLink);
      return false;
    }
    if (comparison == Comparison::kRefused && !CanReplace(job)) return false;
    const HANDLE file = entry.plannedReplaced
                            ? Rewrite(entry, job.restoreAttributes, &job.kept, std::move(earlier))
                            : CreateTemporary(entry, &job.temporary);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD temporaryError = GetLastError();
      job.DropReplacement();
      SetLastError(temporaryError);
      return false;
    }
    job.file.reset(file);
    return true;
  }

  // The entry's file created where it is not there yet. A file planned as new that is there after
  // all is not the run's to delete on a rollback; one that was there and is gone now is.
  HANDLE CreateFresh(const PlannedEntry& entry) const {
    // A file planned as new is noted already: the run's gate is not asked again, but a run rolled
    // back meanwhile gets nothing more.
    if (!work_.Open()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = CreateForWriting(entry.path);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      if (!entry.plannedNew && !entry.nameUsedBefore && !rollback::NoteNewFile(entry.path)) {
        const DWORD noteError = GetLastError();
        rollback::DeleteAtPlace(entry.path, UniqueFileHandle(file));
        SetLastError(noteError);
        return INVALID_HANDLE_VALUE;
      }
      return file;
    }
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && entry.plannedNew &&
        !entry.nameUsedBefore && !rollback::NoteNotNew(entry.path))
      return INVALID_HANDLE_VALUE;
    SetLastError(error);
    return file;
  }

 private:
  // Whether the file that is there may be replaced: it is opened for writing and deletion, and
  // closed again, so that a file in use or refused goes to onError in entry order, as a creation
  // failure, rather than failing late when it is replaced. A read-only file refuses both: its
  // read-only bit is cleared (and put back if it is not replaced after all).
  static bool CanReplace(WriteJob& job) {
    if (Replaceable(job.path)) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      const DWORD attributes = AttributesOf(job.path);
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      // Through a handle on the file itself: never the read-only bit of a file that a link or a
      // second name at the entry's name leads to.
      if (!SetAttributesItself(job.path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        const DWORD error = GetLastError();
        KZLOG_INFO("Refusing to replace %s: its read-only bit cannot be cleared on the file itself "
                   "(error %lu); it stays as it is", WideToUtf8(job.path).c_str(),
                   static_cast<unsigned long>(error));
        SetLastError(error == kzbase::kNotTheFileItself ? error : ERROR_ACCESS_DENIED);
        return false;
      }
      job.restoreAttributes = attributes;
      if (Replaceable(job.path)) return true;
    }
    const DWORD error = GetLastError();
    job.DropReplacement();
    SetLastError(error);
    return false;
  }

  enum class Comparison {
    kSame,     // the file there holds the entry's bytes and attributes: it stays as it is
    kDiffers,  // it does not, and it may be replaced (see Replaceable)
    kRefused,  // it cannot be opened for replacing (last error set)
    kLink,     // a link to another file stands in its place: under Wine it can be neither moved
               // nor deleted as itself (what it leads to would go), so it is never replaced
  };

  // A file the run found there when it began is compared at once (creating it would only fail).
  // False when it was not there, or is gone since: it is then created as a new one.
  static bool FoundThere(const PlannedEntry& entry, Comparison* comparison, UniqueFileHandle* differing) {
    if (!entry.plannedReplaced) return false;
    *comparison = Compare(entry, differing);
    if (*comparison != Comparison::kRefused) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }

  // Compares the file that is there with the entry: its size, its time (as the extraction stamps
  // it), the attributes a person sees (read-only, hidden, system), and then the CRC of its bytes
  // against the archive's. A file of another time is taken for another file unread: an upgrade
  // then reads none of the files it replaces, and a file that lost its time still holds the
  // entry's bytes once it is written again. It is opened as
  // Replaceable opens it, so that a file in use or refused still goes to onError as before, and
  // an unchanged file is one the run could have replaced. Under Wine reading a file back costs far
  // less than writing it, renaming it aside and deleting the earlier one afterwards. A file that
  // differs stays open in `differing`, so that its rewrite moves it aside through this handle.
  static Comparison Compare(const PlannedEntry& entry, UniqueFileHandle* differing) {
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
    UniqueFileHandle file;
    // In an installation run, relative to the held handle of its folder, as itself; else by its
    // path, and then asked where it lies.
    if (rollback::OpenAtPlace(entry.path, kAccess, FILE_SHARE_READ, &file)) {
      if (!file && GetLastError() == kzbase::kNotTheFileItself) {
        KZLOG_INFO("Refusing to replace %s: it is not the file itself (%s); what it leads to stays "
                   "as it is", WideToUtf8(entry.path).c_str(),
                   kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
        return Comparison::kLink;
      }
      if (!file) return Comparison::kRefused;
    } else {
      file.reset(CreateFileW(entry.path.c_str(), kAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      if (!file) return Comparison::kRefused;
      // A link in the file's place opens what it leads to: that is never taken for the earlier
      // file, nor written, nor moved.
      if (!OpenedItself(file.get(), entry.path, entry.nameStart)) {
        KZLOG_INFO("Refusing to replace %s: it is a link to another file, which stays as it is",
                   WideToUtf8(entry.path).c_str());
        return Comparison::kLink;
      }
    }
    // The basic and standard information rather than GetFileInformationByHandle, which also asks
    // for the volume's serial number: under Wine a call to the mount manager, some 3 ms a file.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    constexpr DWORD kSeen = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!entry.hasCrc ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
        static_cast<UInt64>(standard.EndOfFile.QuadPart) != entry.size ||
        (basic.FileAttributes & kSeen) != (entry.attributes & kSeen) ||
        (entry.hasTime && static_cast<UInt64>(basic.LastWriteTime.QuadPart) !=
                              (static_cast<UInt64>(entry.modified.dwHighDateTime) << 32 |
                               entry.modified.dwLowDateTime))) {
      *differing = std::move(file);
      return Comparison::kDiffers;
    }
    constexpr DWORD kPiece = 256 * 1024;
    std::unique_ptr<Byte[]> buffer(new Byte[kPiece]);
    UInt32 crc = CRC_INIT_VAL;
    for (UInt64 left = entry.size; left > 0;) {
      DWORD read = 0;
      const DWORD want = left < kPiece ? static_cast<DWORD>(left) : kPiece;
      if (!ReadFile(file.get(), buffer.get(), want, &read, nullptr) || read == 0)
        return Comparison::kDiffers;
      crc = CrcUpdate(crc, buffer.get(), read);
      left -= read;
    }
    if (CRC_GET_DIGEST(crc) == entry.crc) return Comparison::kSame;
    *differing = std::move(file);
    return Comparison::kDiffers;
  }

  // The file that is there opens for writing and deletion (and is closed again).
  static bool Replaceable(const std::wstring& path) {
    return static_cast<bool>(OpenStanding(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ));
  }

  // In an installation run, a file that is there and noted as replaced (PlannedEntry::plannedReplaced)
  // moves to the kept name its journal notes and the entry's file is created anew in its place: one
  // rename per replaced file, which the run's rollback undoes whatever the new file holds by then.
  // INVALID_HANDLE_VALUE, with the last error, when the file cannot be made; the earlier file is
  // then back in place (or, should even that fail, left to the rollback, which moves it back).
  // `earlier`, when open, is the file that is there (see Compare): it moves through it.
  HANDLE Rewrite(const PlannedEntry& entry, DWORD earlierAttributes, std::wstring* kept,
                 UniqueFileHandle earlier) const {
    if (!work_.Open()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return INVALID_HANDLE_VALUE;
    }
    std::wstring aside = rollback::KeepForRewrite(entry.path, NameTakenBeside(entry),
                                                  earlierAttributes, &earlier);
    earlier.reset();
    if (aside.empty()) return INVALID_HANDLE_VALUE;
    const HANDLE file = CreateForWriting(entry.path);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A folder on its way not at its place stops the run: its rollback, not a move by the
      // entry's name (which may lead elsewhere too), puts the earlier file back.
      if (error != kzbase::kNotTheFileItself) rollback::MoveKeptBack(aside, entry.path);
      SetLastError(error);
      return file;
    }
    *kept = std::move(aside);
    return file;
  }

  // A new file "~vh<n>.tmp" in the entry's folder (short, so that a file whose path is near the
  // length limit can still be replaced), never the name of anything the archive makes, noted in the
  // run's journal. `path` is set only when one was created.
  HANDLE CreateTemporary(const PlannedEntry& entry, std::wstring* path) {
    return rollback::CreateTemporary(entry.path, NameTakenBeside(entry), path);
  }

  const std::unordered_set<std::wstring> entryNames_;
  const rollback::WorkInFlight& work_;  // not owned
};

// Creates the files of the entries the loop has released (see ReleaseUpTo) on helper threads, in
// entry order, ahead of the loop. Under Wine creating a file costs a directory scan that grows with
// the folder, and one thread creating a large folder's files is the extraction's slowest step; on
// Windows the same creations simply overlap. Only fresh files and the temporaries of files that are
// there are made (TargetFiles::OpenAhead) and only for `createAhead` entries, so the order of
// everything an entry can observe stays the loop's: an entry whose file could not be opened here is
// left to the loop, which tries it in its turn. Files created but never taken (the run ended before
// them) are deleted when the creator goes.
class FreshFileCreator {
 public:
  FreshFileCreator(const std::vector<PlannedEntry>& entries, TargetFiles& targets, size_t threads)
      : entries_(entries), targets_(targets), states_(entries.size(), State::Open),
        opened_(entries.size()) {
    try {
      for (size_t i = 0; i < threads; ++i) threads_.emplace_back(&FreshFileCreator::CreateAll, this);
    } catch (const std::system_error&) {
      // Fewer helpers or none: whatever they do not create, the loop creates itself.
    }
  }
  ~FreshFileCreator() { Stop(); }

  // Joins the helpers and deletes what they created that the loop has not taken. The loop then
  // creates whatever it still needs itself.
  void Stop() {
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (size_t i = 0; i < states_.size(); ++i) {
      if (states_[i] != State::Created) continue;
      states_[i] = State::Failed;
      if (opened_[i].unchanged) continue;  // nothing was made for it
      UniqueFileHandle made(opened_[i].file);
      opened_[i].file = INVALID_HANDLE_VALUE;
      if (!opened_[i].kept.empty()) {
        TakeBackRewrite(entries_[i].path, opened_[i].kept, std::move(made));
        continue;
      }
      const std::wstring& path = opened_[i].temporary.empty() ? entries_[i].path : opened_[i].temporary;
      rollback::DeleteAtPlace(path, std::move(made));
    }
  }
  FreshFileCreator(const FreshFileCreator&) = delete;
  FreshFileCreator& operator=(const FreshFileCreator&) = delete;

  // Entries before `end` may be created: the loop has made their parent folders.
  void ReleaseUpTo(size_t end) {
    if (threads_.empty()) return;
    {
      std::lock_guard<SlimMutex> lock(mutex_);
      if (end <= released_) return;
      released_ = end;
    }
    wake_.notify_all();
  }

  // The entry's file (or temporary), opened ahead, now the caller's; no file when none was (the
  // helpers had not come to it, or could not open it): the caller then opens it itself.
  TargetFiles::Opened Take(size_t index) {
    if (threads_.empty()) return {};
    std::unique_lock<SlimMutex> lock(mutex_);
    done_.wait(lock, [&] { return states_[index] != State::Creating; });
    const State state = states_[index];
    states_[index] = State::Taken;
    return state == State::Created ? std::move(opened_[index]) : TargetFiles::Opened();
  }

 private:
  enum class State : unsigned char { Open, Creating, Created, Failed, Taken };

  void CreateAll() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<SlimMutex> lock(mutex_);
        for (;;) {
          while (next_ < released_ &&
                 (!entries_[next_].createAhead || states_[next_] != State::Open))
            ++next_;
          if (stopping_) return;
          if (next_ < released_) break;
          wake_.wait(lock, [&] { return stopping_ || next_ < released_; });
        }
        index = next_++;
        states_[index] = State::Creating;
      }
      TargetFiles::Opened opened = targets_.OpenAhead(entries_[index]);
      {
        std::lock_guard<SlimMutex> lock(mutex_);
        states_[index] = opened.file != INVALID_HANDLE_VALUE || opened.unchanged ? State::Created
                                                                                  : State::Failed;
        opened_[index] = std::move(opened);
      }
      done_.notify_all();
    }
  }

  const std::vector<PlannedEntry>& entries_;
  TargetFiles& targets_;
  SlimMutex mutex_;
  SlimCondition wake_;  // entries released, or stopping
  SlimCondition done_;  // a creation finished
  std::vector<State> states_;    // by entry, guarded by mutex_
  std::vector<TargetFiles::Opened> opened_;  // by entry, valid while Created
  size_t released_ = 0;
  size_t next_ = 0;  // the next entry a helper looks at
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ExtractErrorAction AskOnError(const ExtractCallbacks& callbacks, const std::wstring& path,
                              DWORD error) {
  return callbacks.onError ? callbacks.onError(path, error) : ExtractErrorAction::Stop;
}

// The blocks in the order the loop below will ask for them: the folder of every file entry, once.
std::vector<UInt32> DecodePlan(const CSzArEx& db) {
  std::vector<UInt32> plan;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    const UInt32 folder = db.FileToFolder[i];
    if (SzArEx_IsDir(&db, i) || folder == static_cast<UInt32>(-1)) continue;
    if (plan.empty() || plan.back() != folder) plan.push_back(folder);
  }
  return plan;
}

constexpr UInt32 kNoFolder = static_cast<UInt32>(-1);

// Files created ahead of their block's decoding, in entry order. Whatever is still here when the
// run ends was never written: such files are taken back.
class CreatedAhead {
 public:
  CreatedAhead() = default;
  CreatedAhead(const CreatedAhead&) = delete;
  CreatedAhead& operator=(const CreatedAhead&) = delete;
  ~CreatedAhead() { DropAll(); }

  // Takes back every file here (they stay listed, without a file, and fail should they be written).
  void DropAll() {
    for (auto& job : jobs_) DropUnwritten(*job);
  }

  void Add(std::unique_ptr<WriteJob> job) { jobs_.push_back(std::move(job)); }

  // Gives the files their bytes in entry order and hands them to the writer, waiting for blocks
  // while more than `keep` files are here, and stopping at the first file whose block is still
  // being decoded after that. SZ_OK, the result of the first file whose bytes are bad (it and the
  // files after it stay here), or kExtractFileFailed when a write failed meanwhile.
  int Settle(ExtractionPipeline& pipeline, const CSzArEx& db, size_t keep) {
    while (!jobs_.empty()) {
      WriteJob& job = *jobs_.front();
      const bool wait = jobs_.size() > keep;
      if (job.folder != kNoFolder) {
        std::shared_ptr<Block> block =
            wait ? pipeline.BlockOf(job.folder) : pipeline.TryBlockOf(job.folder);
        if (!block) return wait ? kExtractFileFailed : SZ_OK;
        SRes res = block->result;
        if (res == SZ_OK) res = EntryBytes(db, *block, job.index, &job.data, &job.size);
        if (res != SZ_OK) return res;
        job.block = std::move(block);
      }
      pipeline.Submit(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    return SZ_OK;
  }

 private:
  std::deque<std::unique_ptr<WriteJob>> jobs_;
};

// How many files may be created ahead of their blocks: enough to cover the decoding of one block
// of small files, few enough to keep the open handles modest.
constexpr size_t kMaxCreatedAhead = 256;

// Two helpers from four cores on, like the writers; more only lengthen every creation under Wine,
// whose server handles them one at a time. None for a handful of files.
size_t FileCreatorsFor(const std::vector<PlannedEntry>& entries) {
  constexpr size_t kFewFiles = 16;
  const size_t ahead = static_cast<size_t>(std::count_if(
      entries.begin(), entries.end(), [](const PlannedEntry& e) { return e.createAhead; }));
  return std::thread::hardware_concurrency() >= 4 && ahead >= kFewFiles ? 2 : 0;
}

// How far ahead of the loop the helpers create files. The loop moves on only as files are written;
// creating runs ahead of it so that the creations (under Wine a folder scan each) go on while the
// writers write, instead of waiting for them: 512 against 64 takes a tenth off a payload of 1,600
// files. Each file created ahead holds a handle until it is written.
constexpr size_t kCreateAheadWindow = 512;

int RunExtraction(ISeekInStreamPtr input, const std::wstring& destination,
                  const ExtractCallbacks& callbacks) {
  auto reader = std::make_unique<ArchiveReader>(input);
  CrcGenerateTable();
  SRes res = reader->Open();
  if (res != SZ_OK) return res;

  const CSzArEx& db = reader->Db();
  std::unordered_set<std::wstring> entryNames;
  std::vector<PlannedEntry> entries = PlanEntries(*reader, destination, &entryNames);
  // Declared first, so it goes last: a rollback started elsewhere waits until every file below is
  // written or taken back.
  rollback::WorkInFlight work;
  // Refused before anything is noted or written: the run that asked changes nothing outside.
  const std::wstring link = LinkOnTheWay(entries);
  if (!link.empty()) {
    TraceW(L"Refusing to extract through the link or junction %ls\r\n", link.c_str());
    KZLOG_INFO("Refusing to extract: %s is a link or junction where the payload has a folder; "
               "nothing was written (remove the link, or put a folder in its place, and run again)",
               WideToUtf8(link).c_str());
    return kExtractFileFailed;
  }
  if (!work.Open() || !JoinRollback(destination, entryNames, &entries)) {
    KZLOG_INFO("Cannot note the extraction in the run's journal: %lu",
               static_cast<unsigned long>(GetLastError()));
    return kExtractFileFailed;
  }
  TargetFiles targets(std::move(entryNames), work);
  ExtractionPipeline pipeline(db, input, reader->Look(), DecodePlan(db), callbacks.onFile);
  // Declared after the pipeline, so it goes first: the blocks its files hold report to the pipeline.
  CreatedAhead ahead;
  FreshFileCreator creator(entries, targets, FileCreatorsFor(entries));
  // A rollback below a callback of this loop (a script error) stops the threads and takes back what
  // they hold before it undoes the run; the loop then ends at its next step.
  work.SetStop([&] {
    creator.Stop();
    ahead.DropAll();
    pipeline.Halt();
  });
  // Ends the run at a failure of decoding or of a write, after the script has heard of every file
  // written before it.
  auto fail = [&](int result) {
    return pipeline.ReportFinished(true) ? result : kExtractFileFailed;
  };
  ParentFolders parents;
  // Entries before `prepared` have their parent folders; the helpers may create their files. A
  // folder entry or a refused name stops the preparing until the loop has dealt with it in its turn.
  size_t prepared = 0;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    if (!work.Open()) return kExtractFileFailed;
    prepared = std::max<size_t>(prepared, i);
    while (prepared < entries.size() && prepared < i + kCreateAheadWindow &&
           entries[prepared].kind == PlannedEntry::Kind::File) {
      parents.Create(entries[prepared].path, entries[prepared].nameStart);
      ++prepared;
    }
    creator.ReleaseUpTo(prepared);
    const PlannedEntry& entry = entries[i];
    std::wstring path = entry.path;

    if (entry.kind == PlannedEntry::Kind::Refused) {
      TraceW(L"Refusing archive entry whose name leaves the destination: %ls\r\n",
             entry.name.c_str());
      KZLOG_INFO("Refusing archive entry whose name leaves the destination: %s",
                 WideToUtf8(entry.name).c_str());
      // The script hears of earlier files first.
      res = ahead.Settle(pipeline, db, 0);
      if (res != SZ_OK) return fail(res);
      if (!pipeline.ReportFinished(true)) return kExtractFileFailed;
      // Retrying cannot help an invalid name: only an explicit skip lets the run go on.
      if (AskOnError(callbacks, path, ERROR_INVALID_NAME) == ExtractErrorAction::Skip) continue;
      return kExtractFileFailed;
    }

    if (entry.kind == PlannedEntry::Kind::Folder) {
      parents.Create(path, entry.nameStart);
      rollback::MakeFolder(path);
      parents.Remember(path);
      continue;
    }

    auto job = std::make_unique<WriteJob>();
    job->index = i;
    job->folder = db.FileToFolder[i];
    if (SzBitWithVals_Check(&db.MTime, i)) {
      job->hasTime = true;
      job->modified.dwLowDateTime = db.MTime.Vals[i].Low;
      job->modified.dwHighDateTime = db.MTime.Vals[i].High;
    }
    DWORD attributes = 0;
    // A created file already has exactly FILE_ATTRIBUTE_ARCHIVE; skip the extra round trip then.
    if (ArchiveAttributes(db, i, &attributes)) {
      job->hasAttributes = attributes != FILE_ATTRIBUTE_ARCHIVE;
      job->attributes = attributes;
    }

    // A file that does not exist yet is created at once, while its block may still be decoding, and
    // so is the file that replaces one that is there (its temporary, or its rewrite): none of them
    // changes anything that cannot be taken back if the run ends before it.
    TargetFiles::Opened opened = entry.createAhead ? creator.Take(i) : TargetFiles::Opened();
    if (opened.file == INVALID_HANDLE_VALUE && !opened.unchanged)
      opened.file = targets.CreateFresh(entry);
    job->nameTaken = targets.NameTakenBeside(entry);
    if (opened.file != INVALID_HANDLE_VALUE || opened.unchanged) {
      job->unchanged = opened.unchanged;
      if (opened.file != INVALID_HANDLE_VALUE) job->file.reset(opened.file);
      job->createdNew = !opened.unchanged && opened.temporary.empty() && opened.kept.empty();
      job->temporary = std::move(opened.temporary);
      job->kept = std::move(opened.kept);
      job->path = std::move(path);
      ahead.Add(std::move(job));
      res = ahead.Settle(pipeline, db, kMaxCreatedAhead);
      if (res != SZ_OK) return fail(res);
      if (!pipeline.ReportFinished(false)) return kExtractFileFailed;
      continue;
    }

    // Anything else goes strictly in entry order: the files before get their bytes, this one its
    // block, and only then is the file opened (a read-only bit cleared), or the failure put to the
    // script. A file an earlier entry wrote is replaced only once the writer has closed it.
    res = ahead.Settle(pipeline, db, 0);
    if (res != SZ_OK) return fail(res);
    if (entry.nameUsedBefore && !pipeline.ReportFinished(true)) return kExtractFileFailed;
    if (job->folder != kNoFolder) {
      job->block = pipeline.BlockOf(job->folder);
      if (!job->block) return kExtractFileFailed;
      res = job->block->result;
      if (res == SZ_OK) res = EntryBytes(db, *job->block, i, &job->data, &job->size);
      if (res != SZ_OK) return fail(res);
    }
    job->path = path;
    job->nameTaken = targets.NameTakenBeside(entry);
    if (!targets.Open(entry, *job)) {
      const DWORD error = GetLastError();
      if (!pipeline.ReportFinished(true)) return kExtractFileFailed;
      const ExtractErrorAction action =
          AskOnError(callbacks, path, error ? error : ERROR_GEN_FAILURE);
      if (action == ExtractErrorAction::Skip) continue;
      // The answer 0 retries the creation once.
      if (action != ExtractErrorAction::Retry || !targets.Open(entry, *job))
        return kExtractFileFailed;
    }
    pipeline.Submit(std::move(job));
    if (!pipeline.ReportFinished(false)) return kExtractFileFailed;
  }
  res = ahead.Settle(pipeline, db, 0);
  if (res != SZ_OK) return fail(res);
  // The run may have been rolled back below the last report.
  return pipeline.ReportFinished(true) && work.Open() ? kExtractOk : kExtractFileFailed;
}
}  // namespace

int un7z_bench::DecodeAll(ISeekInStreamPtr input, unsigned threads) {
  try {
    auto reader = std::make_unique<ArchiveReader>(input);
    CrcGenerateTable();
    SRes res = reader->Open();
    if (res != SZ_OK) return res;
    const CSzArEx& db = reader->Db();
    std::vector<UInt32> plan = DecodePlan(db);
    const std::function<void(const std::wstring&)> noFile;
    if (threads <= 1) {
      // One block's memory, of the largest block's size, serves every block in turn, as the
      // threaded run's memory of the common size does: its pages are faulted in once.
      UInt64 largest = 0;
      for (UInt32 folder : plan) largest = std::max(largest, FolderUnpackSize(db, folder));
      if (largest > SIZE_MAX) return SZ_ERROR_MEM;
      Block block;
      ScratchMemory scratch;
      if (largest) {
        block.data = AllocateBlockMemory(static_cast<size_t>(largest));
        if (!block.data) return SZ_ERROR_MEM;
        block.capacity = static_cast<size_t>(largest);
      }
      for (UInt32 folder : plan) {
        const UInt64 size = FolderUnpackSize(db, folder);
        block.folder = folder;
        block.size = static_cast<size_t>(size);
        block.badEntries.clear();
        DecodeBlock(db, reader->Look(), &block, scratch.Get());
        if (block.result != SZ_OK) return block.result;
        if (!block.badEntries.empty()) return SZ_ERROR_CRC;
      }
      return SZ_OK;
    }
    ExtractionPipeline pipeline(db, input, reader->Look(), plan, noFile, threads);
    for (UInt32 folder : plan) {
      std::shared_ptr<Block> block = pipeline.BlockOf(folder);
      if (!block) return SZ_ERROR_FAIL;
      if (block->result != SZ_OK) return block->result;
      if (!block->badEntries.empty()) return SZ_ERROR_CRC;
    }
    return SZ_OK;
  } catch (const std::bad_alloc&) {
    return SZ_ERROR_MEM;
  }
}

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

long LongestEntryName(ISeekInStreamPtr input) {
  try {
    auto reader = std::make_unique<ArchiveReader>(input);  // its look-ahead buffer is large
    CrcGenerateTable();
    if (reader->Open() != SZ_OK) return -1;
    size_t longest = 0;
    for (UInt32 i = 0; i < reader->Db().NumFiles; ++i) {
      // The count includes the terminating zero.
      const size_t length = SzArEx_GetFileNameUtf16(&reader->Db(), i, nullptr);
      if (length > longest + 1) longest = length - 1;
    }
    return static_cast<long>(longest);
  } catch (const std::bad_alloc&) {
    return -1;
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

namespace {
// The payload is stored with its first two bytes exchanged so that it is not recognised as an
// archive inside the program file. The stream puts them back in every read that covers them.
SRes SwappedHeadRead(ISeekInStreamPtr p, void* buffer, size_t* size) {
  MemInStream* stream = StreamFromVtable(p);
  const UInt32 start = stream->pos;
  const SRes res = MemInStreamRead(p, buffer, size);
  if (stream->size >= 2) {
    Byte* out = static_cast<Byte*>(buffer);
    for (UInt32 at = 0; at < 2; ++at)
      if (at >= start && at - start < *size) out[at - start] = stream->data[1 - at];
  }
  return res;
}
}  // namespace

bool PayloadResource::Load(HMODULE module, const wchar_t* name) {
  MemInStreamInit(&stream_, nullptr, 0);
  HRSRC info = FindResourceW(module, name, kPayloadResourceType);
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  if (!loaded) return false;
  const void* bytes = LockResource(loaded);
  const DWORD size = SizeofResource(module, info);
  if (!bytes || size == 0) return true;
  MemInStreamInit(&stream_, bytes, size);
  stream_.vt.Read = &SwappedHeadRead;
  return true;
}
