#pragma once
// A GeoTIFF as GIS software writes one (pixel scale, one tiepoint, GeoKeys),
// made by Pillow: `python3 script MODE WIDTH HEIGHT COMPRESSION OUT` (raw: none).
namespace quillet::test {

inline constexpr const char* kGeoTiffScript = R"(
import sys
from PIL import Image, TiffImagePlugin
d = TiffImagePlugin.ImageFileDirectory_v2()
for tag, kind, value in ((33550, 12, (10.0, 10.0, 0.0)), (33922, 12, (0.0, 0.0, 0.0, 500000.0, 4000000.0, 0.0)),
                         (34735, 3, (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633)),
                         (34737, 2, 'WGS 84 / UTM zone 33N|')):
    d[tag] = value
    d.tagtype[tag] = kind
Image.new(sys.argv[1], (int(sys.argv[2]), int(sys.argv[3])), 128).save(sys.argv[5], tiffinfo=d, compression=sys.argv[4])
)";

}  // namespace quillet::test
