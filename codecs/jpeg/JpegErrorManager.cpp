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

void EmitMessage(j_common_ptr cinfo, int level) {
    if (level == -1) ++JpegErrors(cinfo).warnings;
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr cinfo, char* buffer) {
    const std::string text = JpegMessageText(*cinfo->err, cinfo->err->msg_code);
    std::snprintf(buffer, JMSG_LENGTH_MAX, "%s", text.c_str());
}

void ResetErrorManager(j_common_ptr cinfo) {
    TJpegErrorManager& mgr = JpegErrors(cinfo);
    mgr.warnings = 0;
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
