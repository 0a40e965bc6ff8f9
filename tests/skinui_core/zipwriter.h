// A small zip writer for test fixtures: stored and deflated entries, traditional PKWARE
// encryption, data descriptors, extra fields, a comment and bytes in front of the archive. It
// records where each structure landed so tests can corrupt exactly one field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

struct FixtureEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  std::string password;         // empty: not encrypted
  bool dataDescriptor = false;  // sizes and CRC after the data (flag bit 3)
  uint16_t versionMadeBy = 0;   // high byte: host system (0 DOS, 3 Unix)
  uint32_t externalAttr = 0x20;
  uint16_t dosTime = 0x6000;    // 12:00:00
  uint16_t dosDate = 0x5821;    // 2024-01-01
  std::string localExtra;
};

struct ZipLayout {
  std::vector<size_t> localHeaders;  // offsets of each local header in the output
  std::vector<size_t> centralHeaders;
  size_t eocd = 0;
};

// Builds the archive bytes; `prefix` is written before the archive (as a stub would be).
std::string BuildZip(const std::vector<FixtureEntry>& entries, const std::string& comment = {},
                     const std::string& prefix = {}, ZipLayout* layout = nullptr);

// Raw deflate (no zlib header) of `data`.
std::string Deflate(const std::string& data);
uint32_t Crc32(const std::string& data);
// An extended-timestamp ("UT") extra block with the given Unix times (flag bits 0, 1, 2).
std::string UnixTimeExtra(uint8_t flags, uint32_t mtime, uint32_t atime, uint32_t ctime);

void Put16(std::string& s, size_t at, uint16_t v);
void Put32(std::string& s, size_t at, uint32_t v);

}  // namespace ziptest
