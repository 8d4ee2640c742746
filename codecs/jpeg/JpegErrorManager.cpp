#include "codecs/jpeg/JpegErrorManager.h"

#include <cstring>

#include <jerror.h>

namespace quillet::detail {
namespace {

void ErrorExit(j_common_ptr cinfo) {
    TJpegErrorManager& mgr = JpegErrors(cinfo);
    if (mgr.abortFlag) *mgr.abortFlag = true;
    const int code = mgr.pub.msg_code;
    // Finishing with rows still owed is how partial decodes end; the
    // library can carry on.
    if (code == JERR_TOO_LITTLE_DATA) return;
    {
        // Gone before the jump: a longjmp must not skip a destructor.
        const std::string text = JpegMessageText(mgr.pub, code);
        std::snprintf(mgr.message, sizeof mgr.message, "%s", text.c_str());
    }
    std::longjmp(mgr.jump, 1);
}

// What a library warning says about the decoded image.
enum class TWarningMeaning { damage, harmless, strayBytes };

constexpr struct {
    int code;
    TWarningMeaning meaning;
} kWarningMeanings[] = {
    {JWRN_HIT_MARKER, TWarningMeaning::damage},  // a scan's data stops short
    {JWRN_JPEG_EOF, TWarningMeaning::damage},    // our source made up the end marker
    {JWRN_HUFF_BAD_CODE, TWarningMeaning::damage},
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    {JWRN_ARITH_BAD_CODE, TWarningMeaning::damage},
#endif
    {JWRN_MUST_RESYNC, TWarningMeaning::damage},  // a restart marker is lost: rows shift
    {JWRN_BOGUS_PROGRESSION, TWarningMeaning::damage},
    {JWRN_EXTRANEOUS_DATA, TWarningMeaning::strayBytes},
    {JWRN_NOT_SEQUENTIAL, TWarningMeaning::harmless},  // decoded correctly all the same
    {JWRN_ADOBE_XFORM, TWarningMeaning::harmless},
    {JWRN_JFIF_MAJOR, TWarningMeaning::harmless},
    {JWRN_BOGUS_ICC, TWarningMeaning::harmless},
    {JWRN_TOO_MUCH_DATA, TWarningMeaning::harmless},
};

bool WarningMeansDamage(j_common_ptr cinfo) {
    const jpeg_error_mgr& err = *cinfo->err;
    for (const auto& w : kWarningMeanings) {
        if (w.code != err.msg_code) continue;
        if (w.meaning != TWarningMeaning::strayBytes) return w.meaning == TWarningMeaning::damage;
        // Junk between header segments is common and harmless. Bytes the
        // entropy decoder left over, before a restart marker or once a scan
        // has begun, mean it lost step with the data.
        const int marker = err.msg_parm.i[1];
        if (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7) return true;
        return cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0;
    }
    return true;  // a warning we do not know: keep the file rather than risk it
}

void EmitMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    TJpegErrorManager& mgr = JpegErrors(cinfo);
    ++mgr.warnings;
    if (!WarningMeansDamage(cinfo)) return;
    mgr.damaged = true;
    if (!mgr.stopOnDamage) return;
    // Every library call runs under JpegGuarded, so the jump has a frame to
    // land in; the rest of the data would only be decoded to be thrown away.
    mgr.stopped = true;
    if (mgr.abortFlag) *mgr.abortFlag = true;
    {
        const std::string text = JpegMessageText(mgr.pub, mgr.pub.msg_code);
        std::snprintf(mgr.message, sizeof mgr.message, "%s", text.c_str());
    }
    std::longjmp(mgr.jump, 1);
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr cinfo, char* buffer) {
    const std::string text = JpegMessageText(*cinfo->err, cinfo->err->msg_code);
    std::snprintf(buffer, JMSG_LENGTH_MAX, "%s", text.c_str());
}

void ResetErrorManager(j_common_ptr cinfo) {
    TJpegErrorManager& mgr = JpegErrors(cinfo);
    mgr.warnings = 0;
    mgr.damaged = false;
    mgr.pub.num_warnings = 0;
    mgr.pub.msg_code = 0;
}

}  // namespace

jpeg_error_mgr* JpegInitErrorManager(TJpegErrorManager& mgr, bool* abortFlag) {
    jpeg_std_error(&mgr.pub);  // the message table and trace level
    mgr.pub.error_exit = ErrorExit;
    mgr.pub.emit_message = EmitMessage;
    mgr.pub.output_message = OutputMessage;
    mgr.pub.format_message = FormatMessage;
    mgr.pub.reset_error_mgr = ResetErrorManager;
    mgr.abortFlag = abortFlag;
    mgr.warnings = 0;
    mgr.damaged = false;
    mgr.stopOnDamage = false;
    mgr.stopped = false;
    mgr.message[0] = '\0';
    return &mgr.pub;
}

std::string JpegMessageText(const jpeg_error_mgr& err, int code) {
    if (!err.jpeg_message_table || code < 0 || code > err.last_jpeg_message) return "Corrupted";
    const char* fmt = err.jpeg_message_table[code];
    if (!fmt) return "Corrupted";
    std::string out;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Skip flags, width, precision and length, then the conversion.
        ++p;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        out += '?';
        if (!*p) break;
    }
    return out;
}

}  // namespace quillet::detail
