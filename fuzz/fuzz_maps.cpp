// Fuzz target: the map file reader, then every record made current and its pitch function asked
// for a spread of offsets (the extremes included), as the note routines would.
#include <cstdint>
#include <limits>

#include "fuzz/fuzz_support.h"
#include "mapping/maps.h"
#include "mapping/scales.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  static tovra_fuzz::MemoryFile mapFile;
  Maps maps;
  initMapRecords(maps);
  const std::string& path = mapFile.write(std::string_view(reinterpret_cast<const char*>(data), size));
  if (readMapFile(maps, path) != 0) tovra_fuzz::fail("an existing map file was not read");

  static const int32_t offsets[] = {std::numeric_limits<int32_t>::min(), -2147483647, -1000000, -128, -127, -60,
                                    -13, -12, -1, 0, 1, 11, 12, 13, 67, 127, 128, 1000000, 2147483647};
  for (int k = 0; k < kMapCount; ++k) {
    const MapRecord& record = maps.records[k];
    if (!(record.pspread >= -4.0f && record.pspread <= 4.0f)) tovra_fuzz::fail("pspread outside -4 to 4");
    if (!(record.dspread >= -8.0f && record.dspread <= 8.0f)) tovra_fuzz::fail("dspread outside -8 to 8");
    if (!(record.vspread >= -8.0f && record.vspread <= 8.0f)) tovra_fuzz::fail("vspread outside -8 to 8");
    if (!(record.dmultiplier >= 0.0f && record.dmultiplier <= 16.0f)) tovra_fuzz::fail("dmultiplier outside 0 to 16");
    if (record.scale == nullptr || record.scalefn == nullptr) tovra_fuzz::fail("record without scale");
    if (record.scale->degrees.empty()) tovra_fuzz::fail("scale without octave element");
    makeMapCurrent(maps, k, true);
    for (int32_t offset : offsets) {
      const int note = maps.current.scalefn(offset, *maps.current.scale);
      if (note < 0 || note > 127) tovra_fuzz::fail("pitch function result outside 0 to 127");
    }
  }
  return 0;
}
