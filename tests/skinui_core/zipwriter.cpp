/*
 * Builds zip archive bytes in memory for test fixtures. BuildZip walks the entries once. For each
 * entry it appends the local header, name, local extra, payload and optional data descriptor to
 * the output, and writes the matching central header into a separate buffer. After the loop it
 * appends the central directory and end record, and shifts the central header positions from
 * buffer-relative to output-relative. Deflate and Crc32 wrap zlib and Cipher encrypts payloads,
 * while the positions kept in ZipLayout let tests patch single fields later with Put16 and Put32.
 */
#include "zipwriter.h"

#include <zlib.h>

#include <stdexcept>

namespace ziptest {
namespace {

// Appends little-endian, low byte first: 0x1234 adds 0x34 then 0x12.
void Append16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void Append32(std::string& s, uint32_t v) {
  Append16(s, static_cast<uint16_t>(v & 0xffff));
  Append16(s, static_cast<uint16_t>(v >> 16));
}

// The traditional cipher, encrypting side.
class Cipher {
 public:
  // The three keys start from fixed values and are stirred once per password byte; an empty
  // password leaves them at their start values.
  explicit Cipher(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  std::string Encrypt(const std::string& plain) {
    std::string out = plain;
    for (char& ch : out) {
      // Each keystream byte comes from keys_[2] as it stands before the current byte is mixed in,
      // so Update must follow the byte's use, and it is fed the plain byte, not the encrypted one.
      uint32_t temp = (keys_[2] & 0xffff) | 2;
      const uint8_t k = static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
      const uint8_t c = static_cast<uint8_t>(ch);
      Update(c);
      ch = static_cast<char>(c ^ k);
    }
    return out;
  }

 private:
  void Update(uint8_t c) {
    const z_crc_t* t = get_crc_table();
    keys_[0] = t[(keys_[0] ^ c) & 0xff] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
    keys_[2] = t[(keys_[2] ^ (keys_[1] >> 24)) & 0xff] ^ (keys_[2] >> 8);
  }
  uint32_t keys_[3] = {0x12345678, 0x23456789, 0x34567890};
};

}  // namespace

// Overwrites two bytes in place, little-endian, without growing the string; at + 1 must lie inside
// s, since operator[] does no bounds check.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, static_cast<uint16_t>(v & 0xffff));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

// zlib CRC-32 started from 0; an empty string gives 0.
uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Deflate(const std::string& data) {
  // Level 9 with negative window bits gives a raw deflate stream with no zlib header or trailer.
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The whole result must come out of one Z_FINISH call, so the buffer is sized from deflateBound
  // plus slack, and any result short of Z_STREAM_END is treated as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&zs, Z_FINISH);
  // The stream is ended before the result is checked, so it is released on both the success and
  // the throwing path.
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

// The block is the two-byte tag, a two-byte body length, then the body: the flag byte plus four
// bytes for each of bits 1, 2 and 4 that is set, in that order. Flags 1 give a 5-byte body and a
// 9-byte block; flags 7 give 13 and 17.
std::string UnixTimeExtra(uint8_t flags, uint32_t mtime, uint32_t atime, uint32_t ctime) {
  std::string body(1, static_cast<char>(flags));
  if (flags & 1) Append32(body, mtime);
  if (flags & 2) Append32(body, atime);
  if (flags & 4) Append32(body, ctime);
  std::string block;
  Append16(block, 0x5455);
  Append16(block, static_cast<uint16_t>(body.size()));
  return block + body;
}

std::string BuildZip(const std::vector<FixtureEntry>& entries, const std::string& comment,
                     const std::string& prefix, ZipLayout* layout) {
  // Positions stored in where count from the start of out, prefix included, while offsets written
  // into the archive itself count from the end of the prefix.
  std::string out = prefix;
  std::string central;
  ZipLayout where;
  for (size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    const uint32_t crc = Crc32(e.data);
    std::string payload = e.deflate ? Deflate(e.data) : e.data;
    uint16_t flags = 0;
    if (!e.password.empty()) {
      flags |= 1;
      Cipher cipher(e.password);
      // An encrypted payload starts with 12 extra bytes: 11 that vary with k and the entry index,
      // then a check byte. The check byte is the high byte of dosTime when a data descriptor is
      // used and the high byte of the CRC otherwise.
      std::string header(12, '\0');
      for (int k = 0; k < 11; ++k) header[k] = static_cast<char>(0x41 + 7 * k + i);
      header[11] = static_cast<char>(e.dataDescriptor ? (e.dosTime >> 8) : (crc >> 24));
      payload = cipher.Encrypt(header + payload);
    }
    if (e.dataDescriptor) flags |= 8;
    const uint16_t method = e.deflate ? 8 : 0;
    // compSize includes that 12-byte header, so 10 stored bytes with a password give 22.
    const uint32_t compSize = static_cast<uint32_t>(payload.size());
    const uint32_t uncSize = static_cast<uint32_t>(e.data.size());
    const size_t localOffset = out.size() - prefix.size();
    where.localHeaders.push_back(out.size());

    Append32(out, 0x04034b50);
    Append16(out, 20);
    Append16(out, flags);
    Append16(out, method);
    Append16(out, e.dosTime);
    Append16(out, e.dosDate);
    Append32(out, e.dataDescriptor ? 0 : crc);
    Append32(out, e.dataDescriptor ? 0 : compSize);
    Append32(out, e.dataDescriptor ? 0 : uncSize);
    Append16(out, static_cast<uint16_t>(e.name.size()));
    Append16(out, static_cast<uint16_t>(e.localExtra.size()));
    out += e.name;
    out += e.localExtra;
    out += payload;
    if (e.dataDescriptor) {
      Append32(out, 0x08074b50);
      Append32(out, crc);
      Append32(out, compSize);
      Append32(out, uncSize);
    }

    where.centralHeaders.push_back(central.size());  // relative for now
    Append32(central, 0x02014b50);
    Append16(central, e.versionMadeBy);
    Append16(central, 20);
    Append16(central, flags);
    Append16(central, method);
    Append16(central, e.dosTime);
    Append16(central, e.dosDate);
    Append32(central, crc);
    Append32(central, compSize);
    Append32(central, uncSize);
    Append16(central, static_cast<uint16_t>(e.name.size()));
    Append16(central, 0);  // extra
    Append16(central, 0);  // comment
    Append16(central, 0);  // disk
    Append16(central, 0);  // internal attributes
    Append32(central, e.externalAttr);
    Append32(central, static_cast<uint32_t>(localOffset));
    central += e.name;
  }
  const size_t centralOffset = out.size();
  // Central headers were recorded relative to the central buffer; adding where that buffer lands
  // turns them into output offsets like localHeaders.
  for (size_t& c : where.centralHeaders) c += centralOffset;
  out += central;
  where.eocd = out.size();
  Append32(out, 0x06054b50);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, static_cast<uint16_t>(entries.size()));
  Append16(out, static_cast<uint16_t>(entries.size()));
  Append32(out, static_cast<uint32_t>(central.size()));
  // The directory offset leaves out the prefix, matching the local offsets; entry counts are
  // truncated to 16 bits.
  Append32(out, static_cast<uint32_t>(centralOffset - prefix.size()));
  Append16(out, static_cast<uint16_t>(comment.size()));
  out += comment;
  if (layout) *layout = where;
  return out;
}

}  // namespace ziptest
