// The compressed score (.mxl): a zip archive whose members are stored as they are, which every
// reader of the format takes. The mimetype comes first, then the container file that names the
// score, then the score.
#include <new>

#include "score/score.h"

namespace tovra {
namespace {

constexpr char kMimeType[] = "application/vnd.recordare.musicxml";

void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A file name inside an attribute of the container file.
std::string attributeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Member {
  std::string name;
  const std::string* data;
  uint32_t crc = 0;
  uint32_t offset = 0;
};

// The fields a local header and a central directory entry share, from the version needed on.
void putCommon(std::string& out, const Member& member) {
  put16(out, 20);  // version needed: 2.0
  put16(out, 0);   // flags
  put16(out, 0);   // stored
  put16(out, 0);   // time: 00:00:00
  put16(out, 0x21);  // date: 1980-01-01, the earliest a zip can say: the same bytes on every run
  put32(out, member.crc);
  put32(out, static_cast<uint32_t>(member.data->size()));
  put32(out, static_cast<uint32_t>(member.data->size()));
  put16(out, static_cast<uint32_t>(member.name.size()));
  put16(out, 0);  // extra field
}

}  // namespace

uint32_t scoreCrc32(const void* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

ScoreResult packScoreArchive(const std::string& document, const std::string& innerName, std::string& archive) {
  archive.clear();
  // Plain zip counts sizes and offsets in 32 bits.
  if (document.size() > 0xF0000000u) return ScoreResult::kTooLong;
  try {
    const std::string mimetype = kMimeType;
    const std::string container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container>\n"
        "  <rootfiles>\n"
        "    <rootfile full-path=\"" + attributeText(innerName) + "\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n"
        "  </rootfiles>\n"
        "</container>\n";
    Member members[3] = {{"mimetype", &mimetype}, {"META-INF/container.xml", &container}, {innerName, &document}};
    archive.reserve(document.size() + container.size() + 512);
    for (Member& member : members) {
      member.crc = scoreCrc32(member.data->data(), member.data->size());
      member.offset = static_cast<uint32_t>(archive.size());
      put32(archive, 0x04034B50);
      putCommon(archive, member);
      archive += member.name;
      archive += *member.data;
    }
    const uint32_t directory = static_cast<uint32_t>(archive.size());
    for (const Member& member : members) {
      put32(archive, 0x02014B50);
      put16(archive, 20);  // made by: 2.0
      putCommon(archive, member);
      put16(archive, 0);  // comment
      put16(archive, 0);  // disk
      put16(archive, 0);  // internal attributes
      put32(archive, 0);  // external attributes
      put32(archive, member.offset);
      archive += member.name;
    }
    const uint32_t directorySize = static_cast<uint32_t>(archive.size()) - directory;
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 3);
    put16(archive, 3);
    put32(archive, directorySize);
    put32(archive, directory);
    put16(archive, 0);
  } catch (const std::bad_alloc&) {
    archive.clear();
    archive.shrink_to_fit();
    return ScoreResult::kNoMemory;
  }
  return ScoreResult::kDone;
}

}  // namespace tovra
