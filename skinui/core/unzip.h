// Skin zip reader: opens a classic zip archive (no zip64) held in memory, in a file or behind an
// open file handle, finds items by name, describes them and extracts them into memory, into an
// open file handle or to a path below the base folder. Stored and deflated items are read, with
// or without traditional PKWARE encryption; zlib does the raw inflate and the CRC-32.
//
// Ownership: a HZIP owns its archive object (and the file handle when the reader opened the file
// by name); ZipClose frees all of it. A memory block given to ZipOpenMemory is borrowed and must
// outlive the handle; a handle given to ZipOpenHandle is borrowed too.
// Threads: a handle is used by one thread at a time (the UI thread). The last-result slot is
// process-wide and unsynchronised, as the framework has no second thread reading skins.
#pragma once

#include <windows.h>

namespace SkinUI {

typedef DWORD ZRESULT;

// Result codes of the zip API; every call also stores its code for ZipGetLastResult.
constexpr ZRESULT ZR_OK = 0x00000000;
constexpr ZRESULT ZR_NOFILE = 0x00000200;        // cannot open the archive or create the target
constexpr ZRESULT ZR_WRITE = 0x00000400;         // write to the target failed
constexpr ZRESULT ZR_NOTFOUND = 0x00000500;      // item not found
constexpr ZRESULT ZR_MORE = 0x00000600;          // memory target filled before the item's end
constexpr ZRESULT ZR_CORRUPT = 0x00000700;       // bad local entry header
constexpr ZRESULT ZR_READ = 0x00000800;          // read of the archive failed
constexpr ZRESULT ZR_PASSWORD = 0x00001000;      // wrong (or missing) password
constexpr ZRESULT ZR_ARGS = 0x00010000;          // bad argument
constexpr ZRESULT ZR_ZMODE = 0x00080000;         // not a zip handle
constexpr ZRESULT ZR_NOTINITED = 0x01000000;     // archive object already open
constexpr ZRESULT ZR_SEEK = 0x02000000;          // the given file handle cannot seek
constexpr ZRESULT ZR_FLATE = 0x05000000;         // decompression or data error (CRC included)

// What ZipGetItem and ZipFindItem describe.
struct ZIPENTRY {
  int index;               // for ZipGetItem(-1): the number of entries
  wchar_t name[MAX_PATH];  // UTF-16, zero-terminated, drive/leading separators/"/../" removed
  DWORD attr;              // FILE_ATTRIBUTE_* bits
  FILETIME atime, ctime, mtime;  // last access, creation, last write (UTC)
  long comp_size;
  long unc_size;
};

struct HZIP__;
typedef HZIP__* HZIP;

// `password` is a zero-terminated byte string in the ANSI code page, or null for none.
HZIP ZipOpenMemory(const void* data, unsigned int length, const char* password);
HZIP ZipOpenFile(const wchar_t* fileName, const char* password);
// The archive starts at the handle's current position; a handle that cannot seek gives ZR_SEEK.
HZIP ZipOpenHandle(HANDLE file, const char* password);

// Entry names are compared as stored (UTF-8); with ignoreCase, ASCII letters fold to upper case.
// Not found: ZR_NOTFOUND, *index = -1, *entry zeroed with index -1.
ZRESULT ZipFindItem(HZIP zip, const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry);
ZRESULT ZipGetItem(HZIP zip, int index, ZIPENTRY* entry);

// Memory target. ZR_OK only when the whole item was read and its CRC matched; ZR_MORE when the
// buffer filled first (call again with the same index for the rest); ZR_PASSWORD or ZR_FLATE when
// the item is bad, in which case the item is closed so the next call starts from its beginning.
ZRESULT ZipUnzipItem(HZIP zip, int index, void* buffer, unsigned int length);
// Writes the whole item to an open file handle (from its current position).
ZRESULT ZipUnzipItemToHandle(HZIP zip, int index, HANDLE file);
// Writes the item to `path` (null: the entry's own name). A relative path lands below the base
// folder (the current directory when the archive was opened); a relative path with a ".."
// component or a ":" is refused with ZR_NOFILE so archive names never escape that folder.
ZRESULT ZipUnzipItemToPath(HZIP zip, int index, const wchar_t* path);
// Drops a partly read item so the next read of any index starts from the item's beginning. Used
// by callers that give up after ZR_MORE on a shared handle.
ZRESULT ZipAbandonItem(HZIP zip);

ZRESULT ZipClose(HZIP zip);
ZRESULT ZipGetLastResult();

}  // namespace SkinUI
