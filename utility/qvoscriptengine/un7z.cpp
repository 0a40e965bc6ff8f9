#include "un7z.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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
#include "un7z_internal.h"

un7z_seams::WriteFileFn un7z_seams::writeFile = &::WriteFile;

namespace {
const ISzAlloc kSzAlloc = {SzAlloc, SzFree};
constexpr size_t kWritePiece = 4 * 1024 * 1024;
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

// The decoder thread reads the archive through this wrapper so that a cancelled run ends the decoding
// of a block within one look-ahead read instead of after the whole block.
struct CancellableInStream {
  ISeekInStream vt;
  ISeekInStreamPtr inner;           // not owned
  const std::atomic<bool>* cancel;  // not owned
};

SRes CancellableRead(ISeekInStreamPtr p, void* buffer, size_t* size) {
  const auto* stream = reinterpret_cast<const CancellableInStream*>(p);
  if (stream->cancel->load(std::memory_order_relaxed)) {
    *size = 0;
    return SZ_ERROR_PROGRESS;
  }
  return ISeekInStream_Read(stream->inner, buffer, size);
}

SRes CancellableSeek(ISeekInStreamPtr p, Int64* offset, ESzSeek origin) {
  const auto* stream = reinterpret_cast<const CancellableInStream*>(p);
  return ISeekInStream_Seek(stream->inner, offset, origin);
}

// Owns the archive database and the look-ahead reader of one run.
class ArchiveReader {
 public:
  ArchiveReader(ISeekInStreamPtr input, const std::atomic<bool>* cancel) {
    input_.vt.Read = &CancellableRead;
    input_.vt.Seek = &CancellableSeek;
    input_.inner = input;
    input_.cancel = cancel;
    LookToRead2_CreateVTable(&look_, True);
    look_.buf = lookBuffer_;
    look_.bufSize = kLookAheadSize;
    look_.realStream = &input_.vt;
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
  CancellableInStream input_;
  CLookToRead2 look_;
  Byte lookBuffer_[kLookAheadSize];
  CSzArEx db_;
};

// One decoded solid block (a 7z folder). Shared by the files written from it; freed when the last
// of them is written and the extraction loop has moved past it.
struct Block {
  UInt32 folder = 0;
  Byte* data = nullptr;  // owned (kSzAlloc)
  size_t size = 0;
  SRes result = SZ_OK;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { ISzAlloc_Free(&kSzAlloc, data); }
};

void DecodeBlock(const CSzArEx& db, ILookInStreamPtr input, Block* block) {
  const UInt64 unpackSize = SzAr_GetFolderUnpackSize(&db.db, block->folder);
  block->size = static_cast<size_t>(unpackSize);
  if (block->size != unpackSize) {
    block->result = SZ_ERROR_MEM;
    return;
  }
  if (block->size) {
    block->data = static_cast<Byte*>(ISzAlloc_Alloc(&kSzAlloc, block->size));
    if (!block->data) {
      block->result = SZ_ERROR_MEM;
      return;
    }
  }
  block->result = SzAr_DecodeFolder(&db.db, block->folder, input, db.dataPos, block->data,
                                    block->size, &kSzAlloc);
}

// The entry's bytes inside its decoded block, checked as the SDK's own extraction checks them.
SRes EntryBytes(const CSzArEx& db, const Block& block, UInt32 index, const Byte** data,
                size_t* size) {
  const UInt64 folderStart = db.UnpackPositions[db.FolderToFile[block.folder]];
  const UInt64 offset = db.UnpackPositions[index] - folderStart;
  const UInt64 length = db.UnpackPositions[index + 1] - db.UnpackPositions[index];
  if (offset > block.size || length > block.size - offset) return SZ_ERROR_FAIL;
  *data = block.data + offset;
  *size = static_cast<size_t>(length);
  if (SzBitWithVals_Check(&db.CRCs, index) && CrcCalc(*data, *size) != db.CRCs.Vals[index])
    return SZ_ERROR_CRC;
  return SZ_OK;
}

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

HANDLE OpenForWriting(const std::wstring& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A fresh file is created with CREATE_NEW: replacing an existing one makes Wine truncate it and the
// file system flush it at close, which costs as much as writing it. Only an existing target takes
// the CREATE_ALWAYS path. An existing read-only target is overwritten: its read-only bit is cleared
// first, checked only when the open is refused, which is the rare case.
HANDLE CreateTargetFile(const std::wstring& path, bool* createdNew) {
  *createdNew = false;
  HANDLE file = OpenForWriting(path, CREATE_NEW);
  if (file != INVALID_HANDLE_VALUE) {
    *createdNew = true;
    return file;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
  file = OpenForWriting(path, CREATE_ALWAYS);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return file;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return OpenForWriting(path, CREATE_ALWAYS);
}

// One created file waiting for its bytes. Filled by the extraction loop, written by a writer.
struct WriteJob {
  enum class State { Pending, Written, Failed, Dropped };

  std::wstring path;
  UniqueFileHandle file;
  bool createdNew = false;
  const Byte* data = nullptr;    // inside `block`
  size_t size = 0;
  std::shared_ptr<Block> block;  // keeps `data` alive until the job is done
  bool hasTime = false;
  FILETIME modified = {};
  bool hasAttributes = false;
  DWORD attributes = 0;
  State state = State::Pending;  // guarded by the pipeline's mutex while writers run
};

// Writes, stamps, closes and sets the attributes of one file. Returns the job's new state.
WriteJob::State WriteToDisk(WriteJob& job) {
  const Byte* data = job.data;
  for (size_t left = job.size; left > 0;) {
    const DWORD piece = static_cast<DWORD>(left < kWritePiece ? left : kWritePiece);
    DWORD written = 0;
    if (!un7z_seams::writeFile(job.file.get(), data, piece, &written, nullptr) || written == 0)
      return WriteJob::State::Failed;
    data += written;
    left -= written;
  }
  if (job.hasTime) SetFileTime(job.file.get(), nullptr, nullptr, &job.modified);
  if (!CloseHandle(job.file.release())) return WriteJob::State::Failed;
  if (job.hasAttributes) SetFileAttributesW(job.path.c_str(), job.attributes);
  return WriteJob::State::Written;
}

// A file created for a run that ends before its bytes were written is taken back, so that nothing
// after the entry that ended the run appears; a file that existed before is left as it is.
void DropUnwritten(WriteJob& job) {
  job.file.reset();
  if (job.createdNew) DeleteFileW(job.path.c_str());
}

// Decoding and writing of one run, overlapped: a decoder thread decodes the next blocks while
// writer threads write the files of the blocks before. The extraction loop stays on the caller's
// thread (the script's): it creates every file in entry order, hands it to the writers, and reports
// finished files back in entry order. At most two blocks are alive at a time, so memory stays
// bounded by the block size however large the archive is. Without threads (one block: nothing to
// overlap) the same steps run inline on the caller's thread.
//
// The destructor cancels whatever is still queued and joins every thread, so a run that ends early
// (a stop answer, a failure, a script error thrown by a callback) leaves no thread behind.
class ExtractionPipeline {
 public:
  ExtractionPipeline(const CSzArEx& db, ILookInStreamPtr input, std::atomic<bool>* cancel,
                     std::vector<UInt32> plan, const std::function<void(const std::wstring&)>& onFile)
      : db_(db), input_(input), cancel_(cancel), plan_(std::move(plan)), onFile_(onFile) {
    if (plan_.size() < 2) return;
    // Decoding is the larger share of the work; one writer keeps up with it, and a second one
    // helps only where there are cores to spare.
    const unsigned cores = std::thread::hardware_concurrency();
    const int writers = cores >= 4 ? 2 : 1;
    try {
      decoder_ = std::thread(&ExtractionPipeline::DecodeAll, this);
      for (int i = 0; i < writers; ++i) writers_.emplace_back(&ExtractionPipeline::WriteAll, this);
    } catch (const std::system_error&) {
      // No threads to be had: the run goes on inline, from a clean state.
      Shutdown();
      stopping_ = false;
      decoderDone_ = false;
      lastPassedResult_ = SZ_OK;
      cancel_->store(false);
    }
    threaded_ = decoder_.joinable() && !writers_.empty();
  }
  ~ExtractionPipeline() { Shutdown(); }
  ExtractionPipeline(const ExtractionPipeline&) = delete;
  ExtractionPipeline& operator=(const ExtractionPipeline&) = delete;

  // The decoded block of `folder`, waiting for the decoder and reporting finished files meanwhile.
  // Null when a file write failed first (see WriteFailed) or the decoder never produced it.
  std::shared_ptr<Block> BlockOf(UInt32 folder) {
    if (current_ && current_->folder == folder) return current_;
    current_.reset();
    if (!threaded_) {
      current_ = std::make_shared<Block>();
      current_->folder = folder;
      DecodeBlock(db_, input_, current_.get());
      return current_;
    }
    for (;;) {
      std::shared_ptr<Block> passed;  // released outside the lock: its deleter takes the lock
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !ready_.empty() || decoderDone_ || FrontFinishedLocked(); });
        if (!ready_.empty()) {
          passed = std::move(ready_.front());
          ready_.pop_front();
          if (passed->folder == folder) {
            current_ = std::move(passed);
            return current_;
          }
          // A block of entries that were refused before they needed it. Its failure, if any,
          // is the run's when nothing follows it.
          if (passed->result != SZ_OK) lastPassedResult_ = passed->result;
          continue;
        }
        if (!FrontFinishedLocked() && decoderDone_) {
          auto missing = std::make_shared<Block>();
          missing->folder = folder;
          missing->result = lastPassedResult_ != SZ_OK ? lastPassedResult_ : SZ_ERROR_FAIL;
          return missing;
        }
      }
      if (!ReportFinished(false)) return nullptr;
    }
  }

  // Hands a created file to the writers (or writes it here when running inline).
  void Submit(std::unique_ptr<WriteJob> job) {
    WriteJob* raw = job.get();
    inFlight_.push_back(std::move(job));
    if (!threaded_) {
      raw->state = WriteToDisk(*raw);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(raw);
    }
    cv_.notify_all();
  }

  // Reports written files to onFile in entry order. With `waitForAll`, waits until every submitted
  // file is done; otherwise reports the ones finished so far and keeps the number of created but
  // unwritten files bounded. False once a file could not be written: the run ends there, and no
  // later file is reported.
  bool ReportFinished(bool waitForAll) {
    while (!inFlight_.empty()) {
      WriteJob* front = inFlight_.front().get();
      if (threaded_) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool mustWait = waitForAll || inFlight_.size() > kMaxFilesAhead;
        if (mustWait)
          cv_.wait(lock, [&] { return front->state != WriteJob::State::Pending; });
        else if (front->state == WriteJob::State::Pending)
          return true;
      }
      std::unique_ptr<WriteJob> job = std::move(inFlight_.front());
      inFlight_.pop_front();
      if (job->state != WriteJob::State::Written) {
        writeFailed_ = true;
        return false;
      }
      const std::wstring path = std::move(job->path);
      job.reset();
      if (onFile_) onFile_(path);
    }
    return true;
  }

  bool WriteFailed() const { return writeFailed_; }

 private:
  static constexpr size_t kMaxBlocksAlive = 2;
  static constexpr size_t kMaxFilesAhead = 32;

  bool FrontFinishedLocked() const {
    return !inFlight_.empty() && inFlight_.front()->state != WriteJob::State::Pending;
  }

  void BlockFreed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --blocksAlive_;
    }
    cv_.notify_all();
  }

  // Thread entry: nothing may escape it. A block that cannot even be set up (memory) ends the
  // decoding; the loop then sees the failure when it asks for that block.
  void DecodeAll() {
    try {
      DecodePlanned();
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(mutex_);
      lastPassedResult_ = SZ_ERROR_MEM;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      decoderDone_ = true;
    }
    cv_.notify_all();
  }

  void DecodePlanned() {
    for (UInt32 folder : plan_) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || blocksAlive_ < kMaxBlocksAlive; });
        if (stopping_) break;
        ++blocksAlive_;
      }
      std::shared_ptr<Block> block(new Block, [this](Block* b) {
        delete b;
        BlockFreed();
      });
      block->folder = folder;
      DecodeBlock(db_, input_, block.get());
      const bool failed = block->result != SZ_OK;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(block));
      }
      cv_.notify_all();
      if (failed) break;
    }
  }

  void WriteAll() {
    for (;;) {
      WriteJob* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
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
      const WriteJob::State state = WriteToDisk(*job);
      std::shared_ptr<Block> block = std::move(job->block);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->state = state;
      }
      cv_.notify_all();
      block.reset();
    }
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cancel_->store(true);
    cv_.notify_all();
    if (decoder_.joinable()) decoder_.join();
    for (std::thread& writer : writers_) writer.join();
    writers_.clear();
    // Jobs the writers never reached when running inline cannot exist; queued ones were dropped
    // above. What is left here is finished or dropped.
    for (auto& job : inFlight_)
      if (job->state == WriteJob::State::Pending) DropUnwritten(*job);
    inFlight_.clear();
    current_.reset();
    ready_.clear();
  }

  const CSzArEx& db_;
  ILookInStreamPtr input_;     // used by the decoder only once threads run
  std::atomic<bool>* cancel_;  // not owned: read by the input stream
  const std::vector<UInt32> plan_;
  const std::function<void(const std::wstring&)>& onFile_;
  bool threaded_ = false;
  bool writeFailed_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;  // any change of the state below
  bool stopping_ = false;
  bool decoderDone_ = false;
  size_t blocksAlive_ = 0;
  std::deque<std::shared_ptr<Block>> ready_;  // decoded, in plan order
  std::deque<WriteJob*> queue_;               // created files waiting for a writer
  SRes lastPassedResult_ = SZ_OK;  // a failure the loop did not ask for, or the decoder's own

  // The caller's thread only.
  std::deque<std::unique_ptr<WriteJob>> inFlight_;  // submitted, in entry order
  std::shared_ptr<Block> current_;

  std::thread decoder_;
  std::vector<std::thread> writers_;
};

enum class EntryOutcome { Created, Skipped, Failed };

EntryOutcome AskAfterFailure(const ExtractCallbacks& callbacks, const std::wstring& path,
                             DWORD error, WriteJob* retried) {
  ExtractErrorAction action =
      callbacks.onError ? callbacks.onError(path, error) : ExtractErrorAction::Stop;
  if (action == ExtractErrorAction::Skip) return EntryOutcome::Skipped;
  if (action == ExtractErrorAction::Retry && retried) {
    HANDLE file = CreateTargetFile(path, &retried->createdNew);
    if (file != INVALID_HANDLE_VALUE) {
      retried->file.reset(file);
      return EntryOutcome::Created;
    }
  }
  return EntryOutcome::Failed;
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

int RunExtraction(ISeekInStreamPtr input, const std::wstring& destination,
                  const ExtractCallbacks& callbacks) {
  std::atomic<bool> cancel(false);
  auto reader = std::make_unique<ArchiveReader>(input, &cancel);
  CrcGenerateTable();
  SRes res = reader->Open();
  if (res != SZ_OK) return res;

  const CSzArEx& db = reader->Db();
  ExtractionPipeline pipeline(db, reader->Look(), &cancel, DecodePlan(db), callbacks.onFile);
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
      // The script hears of earlier files first.
      if (!pipeline.ReportFinished(true)) return kExtractFileFailed;
      // Retrying cannot help an invalid name: only an explicit skip lets the run go on.
      if (AskAfterFailure(callbacks, path, ERROR_INVALID_NAME, nullptr) == EntryOutcome::Skipped)
        continue;
      return kExtractFileFailed;
    }

    const bool isDir = SzArEx_IsDir(&db, i);
    auto job = std::make_unique<WriteJob>();
    if (!isDir && db.FileToFolder[i] != static_cast<UInt32>(-1)) {
      job->block = pipeline.BlockOf(db.FileToFolder[i]);
      if (!job->block) return kExtractFileFailed;
      res = job->block->result;
      if (res == SZ_OK) res = EntryBytes(db, *job->block, i, &job->data, &job->size);
      if (res != SZ_OK) return pipeline.ReportFinished(true) ? res : kExtractFileFailed;
    }
    parents.Create(path, nameStart);
    if (isDir) {
      CreateDirectoryW(path.c_str(), nullptr);
      parents.Remember(path);
      continue;
    }

    HANDLE created = CreateTargetFile(path, &job->createdNew);
    if (created != INVALID_HANDLE_VALUE) {
      job->file.reset(created);
    } else {
      DWORD error = GetLastError();
      if (!pipeline.ReportFinished(true)) return kExtractFileFailed;
      EntryOutcome outcome =
          AskAfterFailure(callbacks, path, error ? error : ERROR_GEN_FAILURE, job.get());
      if (outcome == EntryOutcome::Skipped) continue;
      if (outcome == EntryOutcome::Failed) return kExtractFileFailed;
    }

    job->path = std::move(path);
    if (SzBitWithVals_Check(&db.MTime, i)) {
      job->hasTime = true;
      job->modified.dwLowDateTime = db.MTime.Vals[i].Low;
      job->modified.dwHighDateTime = db.MTime.Vals[i].High;
    }
    if (SzBitWithVals_Check(&db.Attribs, i)) {
      UInt32 attributes = db.Attribs.Vals[i];
      // Archives written on Unix keep the POSIX mode in the high half (with 0x8000 as marker).
      if (attributes & 0xF0000000) attributes &= 0x7FFF;
      // A created file already has exactly FILE_ATTRIBUTE_ARCHIVE; skip the extra round trip then.
      job->hasAttributes = attributes != FILE_ATTRIBUTE_ARCHIVE;
      job->attributes = attributes;
    }
    pipeline.Submit(std::move(job));
    if (!pipeline.ReportFinished(false)) return kExtractFileFailed;
  }
  return pipeline.ReportFinished(true) ? kExtractOk : kExtractFileFailed;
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
