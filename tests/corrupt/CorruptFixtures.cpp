/*
 * Builds test TIFFs whose image data sits at the very end of the file, and watches which bytes a
 * reader takes from a stream. MakeDataLastTiff runs a shell command that must leave t.tif in a
 * temporary folder. An embedded Python script then rewrites its first page with the directory at
 * offset 8, the out-of-line values after it, and then each strip or tile in order, printing each
 * block's new offset and length. TWatchedStream keeps the range of every successful read for
 * ReadWithin and FurthestRead to query.
 */
#include "tests/corrupt/CorruptFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace quillet::test {
namespace {

// Classic TIFF, first page only; directories hung off it (EXIF, GPS,
// SubIFDs) are dropped. Prints each block's new offset and length.
constexpr const char* kDataLast = R"PY(
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
b = open(src, 'rb').read()
e = '<' if b[:2] == b'II' else '>'
at = struct.unpack(e + 'I', b[4:8])[0]
n = struct.unpack(e + 'H', b[at:at + 2])[0]
size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}
entries = {}
for i in range(n):
    p = at + 2 + 12 * i
    tag, typ, cnt = struct.unpack(e + 'HHI', b[p:p + 8])
    if tag in (330, 34665, 34853, 40965):
        continue
    length = size[typ] * cnt
    if length > 4:
        o = struct.unpack(e + 'I', b[p + 8:p + 12])[0]
        entries[tag] = [typ, cnt, b[o:o + length]]
    else:
        entries[tag] = [typ, cnt, b[p + 8:p + 8 + length]]
def ints(tag):
    typ, cnt, value = entries[tag]
    f = 'H' if typ == 3 else 'I'
    return list(struct.unpack(e + f * cnt, value))
offTag, cntTag = (324, 325) if 324 in entries else (273, 279)
offsets, counts = ints(offTag), ints(cntTag)
entries[offTag] = [4, len(offsets), b'\0' * 4 * len(offsets)]
entries[cntTag] = [4, len(counts), struct.pack(e + 'I' * len(counts), *counts)]
tags = sorted(entries)
pos = 8 + 2 + 12 * len(tags) + 4
place = {}
for t in tags:
    v = entries[t][2]
    if len(v) > 4:
        place[t] = pos
        pos += len(v) + (len(v) & 1)
data = pos
moved = []
for c in counts:
    moved.append(pos)
    pos += c
entries[offTag][2] = struct.pack(e + 'I' * len(moved), *moved)
out = bytearray(b[:4] + struct.pack(e + 'I', 8) + struct.pack(e + 'H', len(tags)))
for t in tags:
    typ, cnt, v = entries[t]
    out += struct.pack(e + 'HHI', t, typ, cnt)
    out += struct.pack(e + 'I', place[t]) if t in place else v.ljust(4, b'\0')
out += b'\0' * 4
for t in tags:
    if t in place:
        v = entries[t][2]
        out += v + b'\0' * (len(v) & 1)
assert len(out) == data
for o, c in zip(offsets, counts):
    out += b[o:o + c]
open(dst, 'wb').write(bytes(out))
for o, c in zip(moved, counts):
    print(o, c)
)PY";

}  // namespace

TDataLastTiff MakeDataLastTiff(const std::string& make) {
    TempDir dir;
    WriteFileBytes(dir / "data_last.py", kDataLast);
    int status = 0;
    // The command's own output is silenced, so the captured text is only the script's offset and
    // length pairs; status covers both the command and the script.
    const std::string listing = RunCommand("cd " + Quote(dir.path()) + " && (" + make +
                                               ") >/dev/null 2>&1 && /usr/bin/python3 data_last.py t.tif d.tif",
                                           &status);
    EXPECT_EQ(status, 0) << make;
    TDataLastTiff out;
    out.bytes = ReadFileBytes(dir / "d.tif");
    std::istringstream in(listing);
    // Each listing line fills b, which is then copied into blocks; reading stops at the first pair
    // that does not parse.
    TBlock b;
    while (in >> b.offset >> b.length) out.blocks.push_back(b);
    EXPECT_FALSE(out.blocks.empty()) << make;
    if (!out.blocks.empty()) {
        // The data is written last, so the final block must end exactly where the file ends.
        EXPECT_EQ(out.blocks.back().End(), out.bytes.size()) << make;
    }
    return out;
}

int64_t TWatchedStream::Read(void* buffer, int64_t count) {
    // The position is taken before the read moves it; a read of nothing, or a failed one, adds no
    // range.
    const int64_t at = Position();
    const int64_t got = TIEMemoryStream::Read(buffer, count);
    if (got > 0) reads_.emplace_back(at, at + got);
    return got;
}

bool TWatchedStream::ReadWithin(size_t from, size_t to) const {
    // Ranges are half-open: a read of [10, 20) meets [19, 30) but not [20, 30). With no reads the
    // answer is false.
    return std::any_of(reads_.begin(), reads_.end(), [&](const auto& r) {
        return r.first < static_cast<int64_t>(to) && r.second > static_cast<int64_t>(from);
    });
}

int64_t TWatchedStream::FurthestRead() const {
    // Gives 0 when nothing was read; otherwise it is the offset just past the furthest byte taken.
    int64_t most = 0;
    for (const auto& r : reads_) most = std::max(most, r.second);
    return most;
}

}  // namespace quillet::test
