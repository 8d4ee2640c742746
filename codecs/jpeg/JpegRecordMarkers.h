#pragma once
// The record's markers as every JPEG save writes them, whether the picture
// is encoded from pixels or copied as coefficients.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

class TIOParamsVals;

namespace quillet::detail {

// Between jpeg_start_compress (or jpeg_write_coefficients) and the first
// scan: rebuilds the ICC chunks from the record's unapplied profile, drops a
// multi-picture index, sorts the list and writes every marker but APP14.
// False when the library raised an error (its text is in the error manager).
bool JpegWriteRecordMarkers(jpeg_compress_struct* c, TIOParamsVals& params);

}  // namespace quillet::detail
