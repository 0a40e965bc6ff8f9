// 7z payload extraction on the LZMA SDK's C decoder: a seekable memory stream, the loop that writes
// every entry of an archive under a destination folder, and the loader of the program's payload
// resource (type "_7Z", stored with its first two bytes exchanged).
//
// The script host owns the callers' side: it turns script functions into ExtractCallbacks. The
// extraction is driven from the caller's thread and calls the callbacks on it, in entry order; an
// archive of several solid blocks is decoded and written by helper threads of the run meanwhile
// (one decoder per spare core, as many blocks at once as 48 MB of block memory holds), which never
// call back and are all joined before the call returns. Callbacks may throw (a script error), and
// every resource of a run, threads included, is released by destructors on the way out. Only the
// SDK's stream and allocator callbacks are called from C code, and they never throw.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <7zTypes.h>
}

// A seekable input stream over a memory block, laid out as the SDK's ISeekInStream expects.
struct MemInStream {
  ISeekInStream vt;
  const Byte* data;  // not owned
  UInt32 size;
  UInt32 pos;
  UInt32 savedPos;  // position before the last absolute seek
};

// Points the stream at `data` (not copied; must outlive the stream), position 0.
void MemInStreamInit(MemInStream* stream, const void* data, UInt32 size);

// What to do with an entry whose file cannot be created.
enum class ExtractErrorAction { Retry, Skip, Stop };

// Script answers: 0 retry once, 1 skip, anything else stop.
ExtractErrorAction ErrorActionFromAnswer(long long answer);

struct ExtractCallbacks {
  // Called once per written file with its full path. May be empty.
  std::function<void(const std::wstring& path)> onFile;
  // Called when a file cannot be created (or its name is unsafe: ERROR_INVALID_NAME). Empty means
  // stop the extraction.
  std::function<ExtractErrorAction(const std::wstring& path, DWORD error)> onError;
};

// Results of an extraction run besides the SDK's own SRes codes.
constexpr int kExtractOk = 0;            // SZ_OK
constexpr int kExtractOutOfMemory = 2;   // SZ_ERROR_MEM: the path buffer could not grow
constexpr int kExtractFileFailed = 11;   // SZ_ERROR_FAIL: a file could not be created or written
constexpr int kExtractSourceFailed = 1;  // the archive file could not be opened

// Writes every entry of the archive read from `input` under `destination` (which must exist).
// `input` is read from one thread at a time, not necessarily the caller's.
// Returns kExtractOk, an SDK result of opening or decoding, or one of the codes above. Files
// written before a failure stay. A file that is there already is replaced only once its new bytes
// are complete (they are written to a temporary beside it, which then takes its place), and a file
// whose bytes could not all be written is taken back: after any failure every file under the
// destination holds its earlier content or its complete new content, and no temporary is left.
// A file that is there with the entry's size, time, visible attributes and CRC already is not
// written again: it is reported as written once its entry's block has decoded whole.
// A file skipped through onError does not fail the run. Entries
// whose names would leave the destination (absolute, drive letter, a ".." component, a colon) are
// never written: they go to onError as ERROR_INVALID_NAME, where only a skip lets the run go on.
int Extract7zToDirectory(ISeekInStreamPtr input, const std::wstring& destination,
                         const ExtractCallbacks& callbacks);

// Same, reading the archive from a file.
int Extract7zFileToDirectory(const std::wstring& archivePath, const std::wstring& destination,
                             const ExtractCallbacks& callbacks);

// Same, reading the archive from memory.
int Extract7zMemoryToDirectory(const void* data, size_t size, const std::wstring& destination,
                               const ExtractCallbacks& callbacks);

// The length, in UTF-16 units, of the longest entry name of the archive read from `input` ("a/b.txt"
// counts 7), or -1 when the archive cannot be opened. Reads the archive's index only.
long LongestEntryName(ISeekInStreamPtr input);

// The product payload as the program carries it.
constexpr wchar_t kPayloadResourceName[] = L"APP.7Z";
constexpr wchar_t kPayloadResourceType[] = L"_7Z";

// A payload resource read in place: a stream over the resource memory that presents its first two
// bytes exchanged back, so the decoder sees the archive as written. Nothing is copied (the image
// maps the resource, and only the pages the decoder reaches are read in) and the program's own
// resource memory is never written, so the same resource can be read again in the same process.
class PayloadResource {
 public:
  PayloadResource() { MemInStreamInit(&stream_, nullptr, 0); }
  PayloadResource(const PayloadResource&) = delete;
  PayloadResource& operator=(const PayloadResource&) = delete;

  // Finds resource `name` (a string or MAKEINTRESOURCEW id) of type "_7Z" in `module`. False, with
  // the Win32 error as last error, when it cannot be found or loaded. An empty resource gives an
  // empty stream, which the decoder rejects.
  bool Load(HMODULE module, const wchar_t* name);
  size_t Size() const { return stream_.size; }
  // The stream, at position 0 after Load; it lives as long as this object.
  ISeekInStreamPtr Stream() { return &stream_.vt; }

 private:
  MemInStream stream_;  // over the resource memory, which lives as long as the module
};
