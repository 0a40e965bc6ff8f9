#include "filedigest.h"

#include <bcrypt.h>

#include <vector>

#include "safeload.h"

namespace kzbase {
namespace {

struct AlgorithmCloser {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~AlgorithmCloser() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};
struct HashCloser {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~HashCloser() {
    if (handle) BCryptDestroyHash(handle);
  }
};

// BCrypt answers NTSTATUS codes; callers of this module read Win32 errors.
bool Failed(NTSTATUS status) {
  if (status >= 0) return false;
  SetLastError(status == static_cast<NTSTATUS>(0xC0000017) ? ERROR_NOT_ENOUGH_MEMORY
                                                            : ERROR_INVALID_FUNCTION);
  return true;
}

}  // namespace

UniqueFileHandle OpenFileDenyingChange(const std::wstring& path) {
  // FILE_SHARE_READ only: a later open for writing, or for DELETE (which deleting and renaming
  // need), fails while this handle lives. The loader's own open asks read and execute access with
  // read and delete sharing, which this handle (read access only) grants.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return UniqueFileHandle();
  return UniqueFileHandle(file);
}

std::string Sha256OfFile(HANDLE file) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  BindImportsOnNeed();
  AlgorithmCloser algorithm;
  HashCloser hash;
  if (Failed(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      Failed(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0)))
    return {};
  std::vector<UCHAR> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return {};
    if (read == 0) break;
    if (Failed(BCryptHashData(hash.handle, buffer.data(), read, 0))) return {};
  }
  UCHAR digest[32];
  if (Failed(BCryptFinishHash(hash.handle, digest, sizeof digest, 0))) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (UCHAR byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace kzbase
