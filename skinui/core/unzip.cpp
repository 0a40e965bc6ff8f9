/*
 * Reads zip archives held in memory, in a file named by path, or in an open handle from its
 * current position, and extracts items to a buffer, a handle or a path. Each open function wraps a
 * Source in a ZipArchive, which finds the end-of-central-directory record, loads the whole central
 * directory and walks it lazily to reach entries by index. Extraction opens one item at a time as
 * an ItemStream. The stream reads compressed bytes through a shared input buffer, decrypts them
 * when the entry is encrypted, inflates or copies them, and checks length and CRC at the end.
 * Handle functions check the HZIP tag, turn out-of-memory into an error code, and record their
 * results in one global that ZipGetLastResult returns.
 */
#include "unzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "strconv.h"

namespace SkinUI {
namespace {

// Codes of the low-level reader, as classic unzip libraries number them.
constexpr int UNZ_OK = 0;
constexpr int UNZ_ERRNO = -1;
constexpr int UNZ_END_OF_LIST = -100;
constexpr int UNZ_PARAMERROR = -102;
constexpr int UNZ_BADZIPFILE = -103;
constexpr int UNZ_INTERNALERROR = -104;
constexpr int UNZ_CRCERROR = -105;
constexpr int UNZ_PASSWORD = -106;

// Marks a live HZIP__. ZipClose clears it to 0, and handle functions answer ZR_ZMODE for a handle
// whose tag does not match.
constexpr DWORD kHandleTag = 1;
// Size of both the shared compressed-input buffer and the transfer buffer used when copying an
// item to a file.
constexpr size_t kBufferSize = 16 * 1024;
constexpr uint32_t kEndOfCentralSig = 0x06054b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
// Fixed parts of the three records; the variable name, extra and comment fields follow each of
// them.
constexpr size_t kEndOfCentralSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// General-purpose flag bits: bit 0 marks an encrypted item and bit 3 a data descriptor after the
// data. When bit 3 is set, the local header's CRC and sizes are not checked.
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagDataDescriptor = 8;

// One result shared by all handles and threads. Each public call overwrites it, so
// ZipGetLastResult reports only the most recent call.
ZRESULT g_lastResult = ZR_OK;

// Records `result` as the last result and passes it through, so callers can store and return in
// one expression.
ZRESULT Store(ZRESULT result) {
  g_lastResult = result;
  return result;
}

// Little-endian decoders for zip fields; callers must make sure 2 or 4 bytes are readable at p.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// Sources: positional reads relative to the start of the archive.

class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to `length` bytes at `offset`; fewer at the end of the source or on a read failure.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t length) = 0;
  // True only when the full `length` arrived; a short read at the end of the source counts as
  // failure.
  bool ReadExact(uint64_t offset, void* buffer, size_t length) {
    return ReadAt(offset, buffer, length) == length;
  }
};

// Serves reads from the caller's memory block in place, so the block must outlive the archive.
class MemorySource final : public Source {
 public:
  MemorySource(const void* data, uint64_t length)
      : data_(static_cast<const uint8_t*>(data)), length_(length) {}
  uint64_t Size() const override { return length_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t length) override {
    if (offset >= length_) return 0;
    // Clamps the copy to what remains: a length of 100 at offset 90 of a 120-byte block copies 30.
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, length_ - offset));
    memcpy(buffer, data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;  // not owned
  uint64_t length_;
};

// Reads a window of a file handle: offset 0 maps to `start` in the file, and reads stop at `size`.
// Each read moves the handle's file pointer.
class FileSource final : public Source {
 public:
  FileSource(HANDLE file, bool owned, uint64_t start, uint64_t size)
      : file_(file), owned_(owned), start_(start), size_(size) {}
  ~FileSource() override {
    if (owned_) ::CloseHandle(file_);
  }
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t length) override {
    if (offset >= size_) return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(start_ + offset);
    // Seeks before every read because the pointer may have been moved in between; a failed seek
    // reads nothing.
    if (!::SetFilePointerEx(file_, pos, nullptr, FILE_BEGIN)) return 0;
    size_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (total < length) {
      // Asks for at most 1 MiB per ReadFile call so the request fits a DWORD. A failed or empty
      // read ends the loop with a short total.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - total, 1u << 20));
      DWORD got = 0;
      if (!::ReadFile(file_, out + total, chunk, &got, nullptr) || got == 0) break;
      total += got;
    }
    return total;
  }

 private:
  HANDLE file_;  // owned when owned_
  bool owned_;
  uint64_t start_;
  uint64_t size_;
};

// ---------------------------------------------------------------------------------------------
// Traditional PKWARE encryption (the zip application note's "traditional" scheme).

class ZipCrypto {
 public:
  // Seeds the three keys with fixed starting values and mixes in each password byte. It must run
  // before Decrypt, and the same instance then carries its state from one byte to the next.
  void Init(const std::string& password) {
    keys_[0] = 0x12345678;
    keys_[1] = 0x23456789;
    keys_[2] = 0x34567890;
    for (unsigned char c : password) Update(c);
  }
  void Decrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      // The keystream byte depends only on the low 16 bits of keys_[2]. The plaintext byte is then
      // fed to Update, so decryption must run in order over the whole stream without gaps.
      uint32_t temp = (keys_[2] & 0xffff) | 2;
      data[i] ^= static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
      Update(data[i]);
    }
  }

 private:
  // Advances the keys with zlib's CRC-32 table and a linear step. Password setup and decryption
  // both use it.
  void Update(uint8_t c) {
    const z_crc_t* table = get_crc_table();
    keys_[0] = table[(keys_[0] ^ c) & 0xff] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = table[(keys_[2] ^ (keys_[1] >> 24)) & 0xff] ^ (keys_[2] >> 8);
  }
  uint32_t keys_[3] = {};
};

// ---------------------------------------------------------------------------------------------

struct CentralEntry {
  uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0, compSize = 0, uncSize = 0;
  uint16_t diskStart = 0, internalAttr = 0;
  uint32_t externalAttr = 0, localOffset = 0;
  std::string name;  // raw bytes as stored (UTF-8 by convention)
};

// State of the item currently open for reading.
struct ItemStream {
  // deflated selects inflate over a plain copy. ended is set once the item has been read to its
  // end and verified, and callers test it to stop reading.
  bool deflated = false;
  bool ended = false;
  uint64_t dataPos = 0;        // next compressed byte, archive-relative
  uint32_t compRemaining = 0;  // compressed bytes not yet read from the source
  uint32_t produced = 0;       // bytes handed out so far
  // Declared uncompressed size and CRC from the central directory. ReadItem never hands out more
  // than expectedSize bytes and compares crc with expectedCrc at the end.
  uint32_t expectedSize = 0;
  uint32_t expectedCrc = 0;
  uint32_t crc = 0;
  // The key state continues across buffer refills, so it lives with the item rather than with the
  // buffer.
  ZipCrypto crypto;
  bool encrypted = false;
  z_stream zs{};
  bool zsInit = false;
  // Window into ZipArchive::inBuffer_: inAvail bytes starting at inPos are decrypted but not yet
  // consumed.
  size_t inPos = 0, inAvail = 0;

  // Calls inflateEnd only when inflateInit2 succeeded, so an item that failed before
  // initialisation is destroyed without it.
  ~ItemStream() {
    if (zsInit) inflateEnd(&zs);
  }
};

// Holds one archive's source and central directory and at most one open item. Entry lookups go
// through EntryAt. Extraction runs OpenItem, then ReadItem repeatedly, with RefillInput feeding it
// and FinishItem running at the declared size, then CloseItem.
class ZipArchive {
 public:
  explicit ZipArchive(const char* password) {
    if (password) {
      hasPassword_ = true;
      password_ = password;
    }
    // The current directory is read once here. UnzipToPath joins relative targets to it, so later
    // directory changes do not move them.
    wchar_t dir[MAX_PATH + 1];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, dir);
    if (n > 0 && n < MAX_PATH) baseDir_.assign(dir, n);
    if (baseDir_.empty() || (baseDir_.back() != L'\\' && baseDir_.back() != L'/'))
      baseDir_ += L'\\';
  }

  ZRESULT Open(std::unique_ptr<Source> source);
  ZRESULT GetItem(int index, ZIPENTRY* entry);
  ZRESULT FindItem(const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry);
  ZRESULT UnzipToMemory(int index, void* buffer, unsigned int length);
  ZRESULT UnzipToHandle(int index, HANDLE file);
  ZRESULT UnzipToPath(int index, const wchar_t* path);
  // Drops the open item and its inflate state. The next UnzipToMemory call, for any index, starts
  // that item from its first byte.
  void CloseItem() {
    item_.reset();
    openIndex_ = -1;
  }

 private:
  int EntryAt(int index, CentralEntry* entry);
  int ParseEntry(size_t offset, CentralEntry* entry, size_t* next) const;
  int ReadLocalHeader(const CentralEntry& ce, uint64_t* dataPos, std::vector<uint8_t>* extra);
  int OpenItem(int index);
  int ReadItem(uint8_t* out, size_t length, size_t* got);
  int FinishItem();
  int RefillInput();
  ZRESULT CopyItemToHandle(int index, HANDLE file);
  bool FillEntry(int index, const CentralEntry& ce, const std::vector<uint8_t>& extra,
                 ZIPENTRY* entry) const;

  std::unique_ptr<Source> source_;
  // Bytes found in front of the archive by Open; they are added to every stored offset before
  // reading.
  uint64_t bytesBefore_ = 0;
  std::vector<uint8_t> central_;     // the whole central directory
  int entryCount_ = 0;
  std::vector<size_t> entryOffsets_;  // offsets in central_ of the entries parsed so far
  // Index of the item held in item_, or -1. UnzipToMemory continues reading when it is called
  // again with this index.
  int openIndex_ = -1;
  std::unique_ptr<ItemStream> item_;
  // Shared by every item; OpenItem allocates it once and reuses it, since only one item is open at
  // a time.
  std::vector<uint8_t> inBuffer_;
  // Last result of GetItem for cachedIndex_, returned again without rereading the local header.
  ZIPENTRY cached_{};
  int cachedIndex_ = -1;
  bool hasPassword_ = false;
  std::string password_;
  std::vector<uint8_t> transfer_;  // 16 KB, allocated on the first extraction to a file
  std::wstring baseDir_;           // always ends in a backslash
};

// Fails with ZR_NOTINITED if a source is already attached. On any failure the passed source is
// destroyed when this returns, which closes a handle the source owns.
ZRESULT ZipArchive::Open(std::unique_ptr<Source> source) {
  if (source_) return ZR_NOTINITED;
  const uint64_t size = source->Size();
  if (size < kEndOfCentralSize) return ZR_NOFILE;

  // Search backwards for the end-of-central-directory signature: the last 1028 bytes first, then
  // 1024 more per step (chunks overlap by 4 bytes so a signature on a boundary is seen), over at
  // most 65535 bytes from the end (the longest archive comment).
  const uint64_t maxBack = std::min<uint64_t>(0xffff, size);
  // The window holds 1024 new bytes plus the 4 that overlap the previous window.
  uint8_t chunk[1024 + 4];
  uint64_t backRead = 4;
  uint64_t found = UINT64_MAX;
  // For a 30-byte source, maxBack is 30, so a single read of all 30 bytes from offset 0 scans
  // start positions 26 down to 0. For a large source the first read covers the last 1028 bytes.
  while (backRead < maxBack && found == UINT64_MAX) {
    backRead = std::min<uint64_t>(backRead + 1024, maxBack);
    const uint64_t readPos = size - backRead;
    const size_t readSize = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), size - readPos));
    if (!source->ReadExact(readPos, chunk, readSize)) return ZR_NOFILE;
    // Scans from the highest start that leaves 4 bytes down to 0, so the signature nearest the end
    // of each window wins. `i-- > 0` tests before decrementing, which lets i reach 0 without
    // wrapping.
    for (size_t i = readSize - 3; i-- > 0;) {
      if (chunk[i] == 'P' && chunk[i + 1] == 'K' && chunk[i + 2] == 5 && chunk[i + 3] == 6) {
        found = readPos + i;
        break;
      }
    }
  }
  // A signature closer than 22 bytes to the end cannot hold a whole record.
  if (found == UINT64_MAX || found + kEndOfCentralSize > size) return ZR_NOFILE;

  uint8_t eocd[kEndOfCentralSize];
  if (!source->ReadExact(found, eocd, sizeof(eocd))) return ZR_NOFILE;
  const uint16_t disk = Le16(eocd + 4), cdDisk = Le16(eocd + 6);
  const uint16_t entriesHere = Le16(eocd + 8), entriesTotal = Le16(eocd + 10);
  const uint64_t cdSize = Le32(eocd + 12), cdOffset = Le32(eocd + 16);
  // Only single-disk archives whose two entry counts agree are accepted.
  if (disk != 0 || cdDisk != 0 || entriesHere != entriesTotal) return ZR_NOFILE;
  // The record follows the central directory; any gap is data in front of the archive (a zip
  // appended to a stub), and every stored offset is shifted by it.
  if (cdOffset + cdSize > found) return ZR_NOFILE;
  // Example: a record at 5000 with a directory stored at offset 3000 and 1000 bytes long gives
  // 1000 bytes in front, so the directory is read from 4000.
  bytesBefore_ = found - (cdOffset + cdSize);

  central_.resize(static_cast<size_t>(cdSize));
  if (cdSize && !source->ReadExact(cdOffset + bytesBefore_, central_.data(), central_.size()))
    return ZR_NOFILE;
  // The count comes from the record. Entries are parsed only as they are reached, so a directory
  // shorter than claimed shows up later as a lookup failure.
  entryCount_ = entriesTotal;
  entryOffsets_.clear();
  // Entry 0 starts at the directory's first byte; EntryAt extends this list.
  if (entryCount_ > 0) entryOffsets_.push_back(0);
  // The source is attached only after every check has passed; a later Open on this archive then
  // fails.
  source_ = std::move(source);
  return ZR_OK;
}

// Decodes the record at `offset` of central_ and sets *next to the start of the following record.
// The fixed 46 bytes are bounds-checked before any field is read, and the variable fields before
// the name is copied.
int ZipArchive::ParseEntry(size_t offset, CentralEntry* e, size_t* next) const {
  if (offset > central_.size() || central_.size() - offset < kCentralHeaderSize)
    return UNZ_BADZIPFILE;
  const uint8_t* p = central_.data() + offset;
  if (Le32(p) != kCentralSig) return UNZ_BADZIPFILE;
  e->versionMadeBy = Le16(p + 4);
  e->versionNeeded = Le16(p + 6);
  e->flags = Le16(p + 8);
  e->method = Le16(p + 10);
  e->dosTime = Le16(p + 12);
  e->dosDate = Le16(p + 14);
  e->crc = Le32(p + 16);
  e->compSize = Le32(p + 20);
  e->uncSize = Le32(p + 24);
  const size_t nameLen = Le16(p + 28), extraLen = Le16(p + 30), commentLen = Le16(p + 32);
  e->diskStart = Le16(p + 34);
  e->internalAttr = Le16(p + 36);
  e->externalAttr = Le32(p + 38);
  e->localOffset = Le32(p + 42);
  // Example: a name of 10 bytes, an extra field of 24 and a comment of 0 give a total of 80, so
  // the next record starts 80 bytes on.
  const size_t total = kCentralHeaderSize + nameLen + extraLen + commentLen;
  if (central_.size() - offset < total) return UNZ_BADZIPFILE;
  e->name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameLen);
  *next = offset + total;
  return UNZ_OK;
}

// Entries are reached by walking the central directory; the offsets seen are remembered so a
// later lookup of an earlier index costs nothing.
int ZipArchive::EntryAt(int index, CentralEntry* entry) {
  if (index < 0 || index >= entryCount_) return UNZ_END_OF_LIST;
  // Walks forward from the last known offset, each parse giving the next start. Example: with the
  // starts of entries 0 to 2 known, asking for 5 parses records 2, 3 and 4 to learn the starts of
  // 3, 4 and 5, then parses 5 itself.
  while (static_cast<int>(entryOffsets_.size()) <= index) {
    CentralEntry skipped;
    size_t next = 0;
    int r = ParseEntry(entryOffsets_.back(), &skipped, &next);
    if (r != UNZ_OK) return r;
    entryOffsets_.push_back(next);
  }
  size_t next = 0;
  return ParseEntry(entryOffsets_[index], entry, &next);
}

// Checks the local header against the central record and returns where the item's data begins.
// When asked, it also copies the local extra field, which FillEntry scans for timestamps.
int ZipArchive::ReadLocalHeader(const CentralEntry& ce, uint64_t* dataPos,
                                std::vector<uint8_t>* extra) {
  const uint64_t headerPos = static_cast<uint64_t>(ce.localOffset) + bytesBefore_;
  uint8_t h[kLocalHeaderSize];
  if (!source_->ReadExact(headerPos, h, sizeof(h))) return UNZ_BADZIPFILE;
  if (Le32(h) != kLocalSig) return UNZ_BADZIPFILE;
  const uint16_t flags = Le16(h + 6), method = Le16(h + 8);
  // Only stored (0) and deflate items are read, and both headers must name the same method.
  if (method != ce.method || (method != 0 && method != Z_DEFLATED)) return UNZ_BADZIPFILE;
  // With a data descriptor the local CRC and sizes may be zero, so they are compared only when the
  // flag is clear.
  if (!(flags & kFlagDataDescriptor)) {
    if (Le32(h + 14) != ce.crc || Le32(h + 18) != ce.compSize || Le32(h + 22) != ce.uncSize)
      return UNZ_BADZIPFILE;
  }
  const uint16_t nameLen = Le16(h + 26), extraLen = Le16(h + 28);
  // Only the name lengths are compared; the local name bytes themselves are never read.
  if (nameLen != ce.name.size()) return UNZ_BADZIPFILE;
  const uint64_t extraPos = headerPos + kLocalHeaderSize + nameLen;
  if (extra) {
    extra->resize(extraLen);
    if (extraLen && !source_->ReadExact(extraPos, extra->data(), extraLen)) return UNZ_ERRNO;
  }
  *dataPos = extraPos + extraLen;
  return UNZ_OK;
}

// Removes what would make an archive name absolute or climb out of its folder when the name is
// shown: drive prefixes, leading separators, and everything up to a "/../" style step.
std::wstring CleanEntryName(std::wstring name) {
  // Each pattern is four characters long, which is why the cut point is pos + 4.
  static const wchar_t* const kClimbs[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
  // Repeats until a pass changes nothing, since removing one prefix can expose another. Example:
  // "C:/a/../b" loses "C:", then "/", then everything through "/../", leaving "b".
  for (bool changed = true; changed;) {
    changed = false;
    if (name.size() >= 2 && name[1] == L':') {
      name.erase(0, 2);
      changed = true;
    }
    if (!name.empty() && (name[0] == L'\\' || name[0] == L'/')) {
      name.erase(0, 1);
      changed = true;
    }
    size_t cut = std::wstring::npos;
    for (const wchar_t* climb : kClimbs) {
      size_t pos = name.rfind(climb);
      // Keeps the cut furthest to the right among the four patterns, so every climb before it is
      // removed as well.
      if (pos != std::wstring::npos && (cut == std::wstring::npos || pos + 4 > cut)) cut = pos + 4;
    }
    if (cut != std::wstring::npos) {
      name.erase(0, cut);
      changed = true;
    }
  }
  return name;
}

FILETIME UnixToFileTime(int32_t seconds) {
  // Seconds become 100-ns ticks plus the distance between the Unix epoch and the FILETIME epoch.
  // The input is signed, so times before the Unix epoch convert too.
  const int64_t ticks = static_cast<int64_t>(seconds) * 10000000 + 116444736000000000LL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Builds the entry returned to callers: the name converted from UTF-8, shortened and stripped by
// CleanEntryName, attributes mapped to Windows flags, and times taken from the DOS fields or a UT
// extra block. It always returns true.
bool ZipArchive::FillEntry(int index, const CentralEntry& ce, const std::vector<uint8_t>& extra,
                           ZIPENTRY* entry) const {
  memset(entry, 0, sizeof(*entry));
  entry->index = index;

  std::wstring name;
  // Converts in two calls, the first to measure and the second to fill; a measure of 0 leaves the
  // name empty.
  if (!ce.name.empty()) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, ce.name.data(), static_cast<int>(ce.name.size()),
                                        nullptr, 0);
    if (n > 0) {
      name.resize(n);
      ::MultiByteToWideChar(CP_UTF8, 0, ce.name.data(), static_cast<int>(ce.name.size()), &name[0],
                            n);
    }
    // Keeps the name plus its terminator within MAX_PATH characters and ends it at any embedded
    // NUL.
    if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
    const size_t nul = name.find(L'\0');
    if (nul != std::wstring::npos) name.resize(nul);
  }
  name = CleanEntryName(std::move(name));
  memcpy(entry->name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));

  // The high byte of versionMadeBy names the host. For hosts 0, 7, 11 and 14 the low byte of the
  // external attributes holds DOS-style flags; for any other host the upper bits are read instead.
  const unsigned host = ce.versionMadeBy >> 8;
  bool dir, readOnly, hidden = false, system = false, archive;
  if (host == 0 || host == 7 || host == 11 || host == 14) {
    const DWORD a = ce.externalAttr & 0xff;
    readOnly = (a & 0x01) != 0;
    hidden = (a & 0x02) != 0;
    system = (a & 0x04) != 0;
    dir = (a & 0x10) != 0;
    archive = (a & 0x20) != 0;
  } else {
    // Directory when bit 0x40000000 is set and read-only when bit 0x00800000 is clear. Archive is
    // always set, while hidden and system stay clear.
    dir = (ce.externalAttr & 0x40000000) != 0;
    readOnly = (ce.externalAttr & 0x00800000) == 0;
    archive = true;
  }
  entry->attr = (dir ? FILE_ATTRIBUTE_DIRECTORY : 0) | (archive ? FILE_ATTRIBUTE_ARCHIVE : 0) |
                (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (readOnly ? FILE_ATTRIBUTE_READONLY : 0) |
                (system ? FILE_ATTRIBUTE_SYSTEM : 0);

  FILETIME local{}, utc{};
  // DOS time is local and is converted to UTC. If the DOS fields fail to convert, all three times
  // stay zero.
  if (::DosDateTimeToFileTime(ce.dosDate, ce.dosTime, &local)) ::LocalFileTimeToFileTime(&local, &utc);
  entry->atime = entry->ctime = entry->mtime = utc;
  // An extended-timestamp block ("UT") carries exact Unix times.
  for (size_t p = 0; p + 4 <= extra.size();) {
    // Walks the tag-length blocks of the local extra field. A block whose length runs past the end
    // stops the walk.
    const uint16_t tag = Le16(&extra[p]), len = Le16(&extra[p + 2]);
    const size_t body = p + 4;
    if (body + len > extra.size()) break;
    if (tag == 0x5455 && len >= 1) {
      const uint8_t flags = extra[body];
      size_t q = body + 1;
      FILETIME* const targets[] = {&entry->mtime, &entry->atime, &entry->ctime};
      // Flag bits 0, 1 and 2 select mtime, atime and ctime. Each set bit takes the next 4 bytes; a
      // block too short for one ends the loop, and the remaining times keep their DOS-derived
      // value.
      for (int bit = 0; bit < 3; ++bit) {
        if (!(flags & (1 << bit))) continue;
        if (q + 4 > body + len) break;
        *targets[bit] = UnixToFileTime(static_cast<int32_t>(Le32(&extra[q])));
        q += 4;
      }
    }
    p = body + len;
  }
  entry->comp_size = static_cast<long>(ce.compSize);
  entry->unc_size = static_cast<long>(ce.uncSize);
  return true;
}

// Index -1 returns only the entry count, in entry->index. For a real index that is not cached,
// this reads the central and local headers and first closes any item being extracted, which a
// later UnzipToMemory then restarts.
ZRESULT ZipArchive::GetItem(int index, ZIPENTRY* entry) {
  if (!entry || index < -1 || index >= entryCount_) return ZR_ARGS;
  if (index == -1) {
    memset(entry, 0, sizeof(*entry));
    entry->index = entryCount_;
    return ZR_OK;
  }
  if (index == cachedIndex_) {
    *entry = cached_;
    return ZR_OK;
  }
  CloseItem();
  CentralEntry ce;
  if (EntryAt(index, &ce) != UNZ_OK) return ZR_CORRUPT;
  uint64_t dataPos = 0;
  std::vector<uint8_t> extra;
  const int r = ReadLocalHeader(ce, &dataPos, &extra);
  if (r == UNZ_ERRNO) return ZR_READ;
  if (r != UNZ_OK) return ZR_CORRUPT;
  FillEntry(index, ce, extra, entry);
  cached_ = *entry;
  cachedIndex_ = index;
  return ZR_OK;
}

// Compares the UTF-8 form of `name` byte for byte with the stored names. With ignoreCase only
// ASCII a-z are folded, so other letters must match exactly. Names of 256 bytes or more are never
// found.
ZRESULT ZipArchive::FindItem(const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry) {
  auto notFound = [&] {
    if (index) *index = -1;
    if (entry) {
      memset(entry, 0, sizeof(*entry));
      entry->index = -1;
    }
    return ZR_NOTFOUND;
  };
  if (!name) return notFound();
  const std::string wanted = WideToUtf8(name);
  if (wanted.size() >= 256 || entryCount_ == 0) return notFound();
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  for (int i = 0; i < entryCount_; ++i) {
    CentralEntry ce;
    // A corrupt record ends the search as not found, even if the name appears later in the
    // directory.
    if (EntryAt(i, &ce) != UNZ_OK) break;
    if (ce.name.size() != wanted.size()) continue;
    bool same = true;
    for (size_t k = 0; k < wanted.size() && same; ++k)
      same = ignoreCase ? fold(ce.name[k]) == fold(wanted[k]) : ce.name[k] == wanted[k];
    if (!same) continue;
    if (index) *index = i;
    ZIPENTRY scratch;
    // The match goes through GetItem, so a failed local-header read returns its error while *index
    // already holds i.
    return GetItem(i, entry ? entry : &scratch);
  }
  return notFound();
}

// Starts item `index` from its first byte. It checks the headers, checks that the data lies within
// the source, and sets up decryption and inflate before installing the stream. On failure nothing
// is installed and openIndex_ stays -1.
int ZipArchive::OpenItem(int index) {
  CloseItem();
  CentralEntry ce;
  if (EntryAt(index, &ce) != UNZ_OK) return UNZ_BADZIPFILE;
  uint64_t dataPos = 0;
  int r = ReadLocalHeader(ce, &dataPos, nullptr);
  if (r != UNZ_OK) return r;
  // Sizes that run past the end of the source are refused before any buffer is sized by them.
  if (dataPos > source_->Size() || source_->Size() - dataPos < ce.compSize) return UNZ_BADZIPFILE;

  auto item = std::make_unique<ItemStream>();
  item->deflated = ce.method == Z_DEFLATED;
  item->dataPos = dataPos;
  item->compRemaining = ce.compSize;
  item->expectedSize = ce.uncSize;
  item->expectedCrc = ce.crc;
  // The CRC starts from zlib's initial value and is updated over every byte handed out.
  item->crc = crc32(0, Z_NULL, 0);

  // Encrypted data begins with a 12-byte header, and decrypting it primes the keys. Its last byte
  // must equal the high byte of the CRC, or of the DOS time when a data descriptor is used;
  // otherwise the password is rejected.
  if (ce.flags & kFlagEncrypted) {
    if (!hasPassword_) return UNZ_PASSWORD;
    if (ce.compSize < 12) return UNZ_BADZIPFILE;
    uint8_t header[12];
    if (!source_->ReadExact(dataPos, header, sizeof(header))) return UNZ_ERRNO;
    item->crypto.Init(password_);
    item->crypto.Decrypt(header, sizeof(header));
    const uint8_t check = (ce.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(ce.dosTime >> 8)
                                                           : static_cast<uint8_t>(ce.crc >> 24);
    if (header[11] != check) return UNZ_PASSWORD;
    item->encrypted = true;
    item->dataPos += 12;
    item->compRemaining -= 12;
  }
  // A stored item's remaining compressed size, after any encryption header, must equal its
  // declared size.
  if (!item->deflated && item->compRemaining != item->expectedSize) return UNZ_BADZIPFILE;
  if (item->deflated) {
    // Negative window bits select raw deflate without a zlib header, which is how zip stores the
    // data.
    if (inflateInit2(&item->zs, -MAX_WBITS) != Z_OK) return UNZ_INTERNALERROR;
    item->zsInit = true;
  }
  if (inBuffer_.empty()) inBuffer_.resize(kBufferSize);
  item_ = std::move(item);
  openIndex_ = index;
  return UNZ_OK;
}

int ZipArchive::RefillInput() {
  ItemStream& s = *item_;
  // Reads only when the buffer is drained and compressed bytes remain. Otherwise it succeeds with
  // nothing new, which callers treat as the end of input.
  if (s.inAvail > 0 || s.compRemaining == 0) return UNZ_OK;
  // Example: 40000 bytes left are read as 16384, 16384 and then 7232.
  const size_t want = std::min<size_t>(kBufferSize, s.compRemaining);
  if (!source_->ReadExact(s.dataPos, inBuffer_.data(), want)) return UNZ_ERRNO;
  // Decrypts exactly the bytes read, in order, keeping the key stream in step with the data.
  if (s.encrypted) s.crypto.Decrypt(inBuffer_.data(), want);
  s.dataPos += want;
  s.compRemaining -= static_cast<uint32_t>(want);
  s.inPos = 0;
  s.inAvail = want;
  return UNZ_OK;
}

// Called when the declared size has been produced: the item must end exactly here.
int ZipArchive::FinishItem() {
  // For a stored item, any leftover input means the data is longer than declared. For deflate it
  // keeps inflating with room for one byte: any output means more data than declared, and the
  // stream must reach its end marker before the CRC is compared.
  ItemStream& s = *item_;
  if (!s.deflated) {
    if (s.inAvail || s.compRemaining) return UNZ_CRCERROR;
    s.ended = true;
  }
  while (!s.ended) {
    int r = RefillInput();
    if (r != UNZ_OK) return r;
    uint8_t extra;
    s.zs.next_in = inBuffer_.data() + s.inPos;
    s.zs.avail_in = static_cast<uInt>(s.inAvail);
    s.zs.next_out = &extra;
    s.zs.avail_out = 1;
    const int z = inflate(&s.zs, Z_NO_FLUSH);
    // inPos advances by what inflate consumed; the rest stays in the buffer for the next call.
    s.inPos += s.inAvail - s.zs.avail_in;
    s.inAvail = s.zs.avail_in;
    if (s.zs.avail_out == 0) return UNZ_CRCERROR;  // longer than declared
    if (z == Z_STREAM_END) s.ended = true;
    else if (z != Z_OK) return UNZ_CRCERROR;
  }
  return s.crc == s.expectedCrc ? UNZ_OK : UNZ_CRCERROR;
}

// Fills `out` with up to `length` bytes of the open item. At the item's end `s.ended` is set and
// the CRC has been checked; an error code means the item is unusable.
int ZipArchive::ReadItem(uint8_t* out, size_t length, size_t* got) {
  // Each pass fills up to `room` bytes. room is zero either because the caller's buffer is full or
  // because the declared size is reached, which triggers FinishItem. Example: for 50000 declared
  // bytes and a 16384-byte buffer, three calls return 16384 each and the fourth returns 848 and
  // sets ended.
  ItemStream& s = *item_;
  *got = 0;
  while (!s.ended) {
    const size_t room = std::min<size_t>(length - *got, s.expectedSize - s.produced);
    if (room == 0) {
      if (s.produced == s.expectedSize) {
        const int r = FinishItem();
        if (r != UNZ_OK) return r;
        continue;
      }
      break;  // the caller's buffer is full
    }
    int r = RefillInput();
    if (r != UNZ_OK) return r;
    size_t n = 0;
    if (!s.deflated) {
      // RefillInput left nothing while output is still owed, so the stored data ended early.
      if (s.inAvail == 0) return UNZ_CRCERROR;  // shorter than declared
      n = std::min(room, s.inAvail);
      memcpy(out + *got, inBuffer_.data() + s.inPos, n);
      s.inPos += n;
      s.inAvail -= n;
    } else {
      s.zs.next_in = inBuffer_.data() + s.inPos;
      s.zs.avail_in = static_cast<uInt>(s.inAvail);
      s.zs.next_out = out + *got;
      // avail_out is a uInt, so one call is capped at 1 GiB and the loop carries on for the rest.
      s.zs.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
      const uInt before = s.zs.avail_out;
      const int z = inflate(&s.zs, Z_NO_FLUSH);
      s.inPos += s.inAvail - s.zs.avail_in;
      s.inAvail = s.zs.avail_in;
      n = before - s.zs.avail_out;
      if (z == Z_STREAM_END) {
        s.ended = true;
      } else if (z != Z_OK) {
        return UNZ_CRCERROR;  // corrupt or truncated stream
      }
    }
    // The CRC and the counts cover only the n bytes just written, never the unused part of the
    // buffer.
    s.crc = crc32(s.crc, out + *got, static_cast<uInt>(n));
    s.produced += static_cast<uint32_t>(n);
    *got += n;
  }
  // Catches a deflate stream that reached Z_STREAM_END before the declared size, or any CRC
  // mismatch at that end.
  if (s.ended && (s.produced != s.expectedSize || s.crc != s.expectedCrc)) return UNZ_CRCERROR;
  return UNZ_OK;
}

// Streams item `index` into `buffer`. ZR_MORE means the buffer filled before the end, and the next
// call with the same index continues where this one stopped. ZR_OK means the item was fully read
// and verified and is now closed. Any error closes the item.
ZRESULT ZipArchive::UnzipToMemory(int index, void* buffer, unsigned int length) {
  if (index < 0 || index >= entryCount_ || (!buffer && length)) return ZR_ARGS;
  if (index != openIndex_) {
    const int r = OpenItem(index);
    if (r != UNZ_OK) {
      CloseItem();
      // Every failure other than a wrong or missing password is reported as ZR_FLATE.
      return r == UNZ_PASSWORD ? ZR_PASSWORD : ZR_FLATE;
    }
  }
  size_t got = 0;
  const int r = ReadItem(static_cast<uint8_t*>(buffer), length, &got);
  if (r != UNZ_OK) {
    CloseItem();
    return r == UNZ_PASSWORD ? ZR_PASSWORD : ZR_FLATE;
  }
  if (item_->ended) {
    CloseItem();
    return ZR_OK;
  }
  return ZR_MORE;
}

// Always starts the item over, then writes each chunk as soon as it is read. A short or failed
// write stops with ZR_WRITE, and data already written stays in the file on any error.
ZRESULT ZipArchive::CopyItemToHandle(int index, HANDLE file) {
  if (transfer_.empty()) transfer_.resize(kBufferSize);
  int r = OpenItem(index);
  if (r != UNZ_OK) {
    CloseItem();
    return r == UNZ_PASSWORD ? ZR_PASSWORD : ZR_FLATE;
  }
  for (;;) {
    size_t got = 0;
    r = ReadItem(transfer_.data(), transfer_.size(), &got);
    if (r != UNZ_OK) {
      CloseItem();
      return r == UNZ_PASSWORD ? ZR_PASSWORD : ZR_FLATE;
    }
    DWORD written = 0;
    if (got && (!::WriteFile(file, transfer_.data(), static_cast<DWORD>(got), &written, nullptr) ||
                written != got)) {
      CloseItem();
      return ZR_WRITE;
    }
    // ended is tested after the write, so the last partial chunk is written too.
    if (item_->ended) break;
  }
  CloseItem();
  return ZR_OK;
}

// Directory entries succeed without writing anything. The handle's times are set only after a
// full, verified copy.
ZRESULT ZipArchive::UnzipToHandle(int index, HANDLE file) {
  if (index < 0 || index >= entryCount_ || file == nullptr || file == INVALID_HANDLE_VALUE)
    return ZR_ARGS;
  ZIPENTRY entry;
  ZRESULT zr = GetItem(index, &entry);
  if (zr != ZR_OK) return zr;
  if (entry.attr & FILE_ATTRIBUTE_DIRECTORY) return ZR_OK;
  zr = CopyItemToHandle(index, file);
  if (zr == ZR_OK) ::SetFileTime(file, &entry.ctime, &entry.atime, &entry.mtime);
  return zr;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A relative target may not climb out of the base folder or name a drive or stream.
bool IsContainedRelativePath(const std::wstring& path) {
  // Any colon is refused, which covers drive letters and stream names alike.
  if (path.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  // Splits on either separator and rejects any component that is exactly "..": "a/../b" fails at
  // its second component, while "a/..b" passes. The <= bound also visits the empty part after a
  // trailing separator.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Writes item `index` to `path`, or to its stored entry name when path is null. Relative targets
// go under the directory read at construction, and every missing parent folder is created before
// the file.
ZRESULT ZipArchive::UnzipToPath(int index, const wchar_t* path) {
  if (index < 0 || index >= entryCount_) return ZR_ARGS;
  ZIPENTRY entry;
  ZRESULT zr = GetItem(index, &entry);
  if (zr != ZR_OK) return zr;

  std::wstring target = path ? path : entry.name;
  // Absolute means a leading separator or a drive colon at index 1.
  const bool absolute = (!target.empty() && IsSeparator(target[0])) ||
                        (target.size() >= 2 && target[1] == L':');
  size_t rootEnd = 0;  // directories are created from here on
  if (!absolute) {
    if (target.empty() || !IsContainedRelativePath(target)) return ZR_NOFILE;
    target = baseDir_ + target;
    rootEnd = baseDir_.size();
  } else {
    // Folder creation skips the root: it starts after "C:\" for a drive path and after the first
    // separator otherwise.
    rootEnd = (target.size() >= 2 && target[1] == L':') ? 3 : 1;
  }
  // Separators are unified before splitting, so both '/' and '\' start new folders.
  std::replace(target.begin(), target.end(), L'/', L'\\');
  if (target.size() >= MAX_PATH) return ZR_NOFILE;

  const bool isDir = (entry.attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Creates each prefix ending just before a backslash, from the root outward, without checking
  // results, so folders that already exist are passed over. Example: base "D:\w\" and name
  // "a/b/c.txt" create "D:\w\a" and then "D:\w\a\b".
  for (size_t i = rootEnd; i < target.size(); ++i) {
    if (target[i] == L'\\') ::CreateDirectoryW(target.substr(0, i).c_str(), nullptr);
  }
  if (isDir) {
    while (!target.empty() && target.back() == L'\\') target.pop_back();
    ::CreateDirectoryW(target.c_str(), nullptr);
    return ZR_OK;
  }
  // Only the four file flags carry over. FILE_ATTRIBUTE_NORMAL is used when none is set, since it
  // is valid only on its own.
  DWORD attributes = entry.attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
  // CREATE_ALWAYS replaces an existing file, and no sharing is allowed while it is written.
  HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return ZR_NOFILE;
  zr = CopyItemToHandle(index, file);
  if (zr == ZR_OK) ::SetFileTime(file, &entry.ctime, &entry.atime, &entry.mtime);
  ::CloseHandle(file);
  return zr;
}

}  // namespace

// Sits behind every HZIP. tag tells live handles from closed or foreign ones, and ZipClose frees
// archive.
struct HZIP__ {
  DWORD tag;
  ZipArchive* archive;  // owned
};

namespace {

// Builds the archive and, on success, the handle that owns it; on failure the source goes away
// with the archive. Running out of memory is reported as ZR_NOFILE.
HZIP OpenWith(std::unique_ptr<Source> source, const char* password) {
  try {
    auto archive = std::make_unique<ZipArchive>(password);
    const ZRESULT r = archive->Open(std::move(source));
    if (r != ZR_OK) {
      Store(r);
      return nullptr;
    }
    HZIP handle = new HZIP__{kHandleTag, archive.release()};
    Store(ZR_OK);
    return handle;
  } catch (const std::bad_alloc&) {
    Store(ZR_NOFILE);
    return nullptr;
  }
}

// Validates the handle, runs `op` on its archive and records the result.
template <typename Op>
ZRESULT WithArchive(HZIP zip, ZRESULT onOutOfMemory, Op op) {
  // A null handle gives ZR_ARGS and a wrong tag ZR_ZMODE, without touching the archive.
  if (!zip) return Store(ZR_ARGS);
  if (zip->tag != kHandleTag) return Store(ZR_ZMODE);
  try {
    return Store(op(*zip->archive));
  } catch (const std::bad_alloc&) {
    // An allocation failure mid-read can leave the item partly advanced, so it is closed and the
    // caller's chosen code is stored.
    zip->archive->CloseItem();
    return Store(onOutOfMemory);
  }
}

}  // namespace

// A null or empty block is refused before any allocation. The bytes are read in place for the
// archive's lifetime.
HZIP ZipOpenMemory(const void* data, unsigned int length, const char* password) {
  if (!data || length == 0) {
    Store(ZR_ARGS);
    return nullptr;
  }
  return OpenWith(std::make_unique<MemorySource>(data, length), password);
}

HZIP ZipOpenFile(const wchar_t* fileName, const char* password) {
  if (!fileName) {
    Store(ZR_ARGS);
    return nullptr;
  }
  // Others may read the file while it is open, but not write it.
  HANDLE file = ::CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Store(ZR_NOFILE);
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    Store(ZR_NOFILE);
    return nullptr;
  }
  std::unique_ptr<Source> source;
  try {
    // The source takes ownership of the handle; if the source cannot be allocated, the handle is
    // closed here instead.
    source = std::make_unique<FileSource>(file, true, 0, static_cast<uint64_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    ::CloseHandle(file);
    Store(ZR_NOFILE);
    return nullptr;
  }
  return OpenWith(std::move(source), password);
}

// The archive starts at the handle's current position and runs to the end of the file. The source
// does not own the handle, so ZipClose leaves it open.
HZIP ZipOpenHandle(HANDLE file, const char* password) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    Store(ZR_ARGS);
    return nullptr;
  }
  // A current position past the end of the file gives ZR_SEEK.
  LARGE_INTEGER zero{}, pos{}, size{};
  if (!::SetFilePointerEx(file, zero, &pos, FILE_CURRENT) || !::GetFileSizeEx(file, &size) ||
      size.QuadPart < pos.QuadPart) {
    Store(ZR_SEEK);
    return nullptr;
  }
  return OpenWith(std::make_unique<FileSource>(file, false, static_cast<uint64_t>(pos.QuadPart),
                                               static_cast<uint64_t>(size.QuadPart - pos.QuadPart)),
                  password);
}

// Each wrapper picks the code stored when memory runs out: ZR_NOTFOUND for name lookups, ZR_READ
// for item info and ZR_FLATE for extraction.
ZRESULT ZipFindItem(HZIP zip, const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry) {
  return WithArchive(zip, ZR_NOTFOUND,
                     [&](ZipArchive& a) { return a.FindItem(name, ignoreCase, index, entry); });
}

ZRESULT ZipGetItem(HZIP zip, int index, ZIPENTRY* entry) {
  return WithArchive(zip, ZR_READ, [&](ZipArchive& a) { return a.GetItem(index, entry); });
}

ZRESULT ZipUnzipItem(HZIP zip, int index, void* buffer, unsigned int length) {
  return WithArchive(zip, ZR_FLATE,
                     [&](ZipArchive& a) { return a.UnzipToMemory(index, buffer, length); });
}

ZRESULT ZipUnzipItemToHandle(HZIP zip, int index, HANDLE file) {
  return WithArchive(zip, ZR_FLATE, [&](ZipArchive& a) { return a.UnzipToHandle(index, file); });
}

ZRESULT ZipUnzipItemToPath(HZIP zip, int index, const wchar_t* path) {
  return WithArchive(zip, ZR_FLATE, [&](ZipArchive& a) { return a.UnzipToPath(index, path); });
}

// Closes any partly read item, so the next unzip call for it starts over.
ZRESULT ZipAbandonItem(HZIP zip) {
  return WithArchive(zip, ZR_OK, [](ZipArchive& a) {
    a.CloseItem();
    return ZR_OK;
  });
}

ZRESULT ZipClose(HZIP zip) {
  if (!zip) return Store(ZR_ARGS);
  if (zip->tag != kHandleTag) return Store(ZR_ZMODE);
  // The tag is cleared before the archive and the handle are freed.
  zip->tag = 0;
  delete zip->archive;
  delete zip;
  return Store(ZR_OK);
}

// Returns the result of the most recent call on any handle.
ZRESULT ZipGetLastResult() { return g_lastResult; }

}  // namespace SkinUI
