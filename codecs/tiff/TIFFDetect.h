#pragma once
// Content tests for TIFF-structured files. Each restores the stream position.
class TStream;

// A TIFF image: header accepted, IFD 0 readable, with ImageWidth and ImageLength.
bool IsTIFFStream(TStream& stream);
// A camera-raw file in TIFF clothing (DNG, CFA or linear raw, TIFF/EP thumbnail IFD).
bool IsTIFFRawStream(TStream& stream);
// An HD Photo (JPEG XR in a TIFF-like container).
bool IsHDPhotoStream(TStream& stream);
