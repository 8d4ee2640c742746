#pragma once
// The libjpeg error manager. The library is C and must never be unwound by a
// C++ exception: its error exit jumps back (longjmp) into JpegGuarded below,
// which reports failure; the C++ callers then raise EIEJpegException with the
// recorded text.
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace quillet::detail {

struct TJpegErrorManager {
    jpeg_error_mgr pub{};  // must stay first: libjpeg sees only this part
    std::jmp_buf jump{};
    bool* abortFlag = nullptr;  // the caller's abort flag while attached
    int warnings = 0;
    bool damaged = false;  // a warning said the decoded pixels are not the file's
    // Leave the library at the first such warning, as at an error: the
    // object is then fit only to be destroyed.
    bool stopOnDamage = false;
    bool stopped = false;  // it did
    char message[JMSG_LENGTH_MAX + 64] = {};  // text of the last error exit
};

// Fills pub with our handlers; the returned pointer goes into cinfo.err.
jpeg_error_mgr* JpegInitErrorManager(TJpegErrorManager& mgr, bool* abortFlag);

// The message text for a library message code: the library's table entry
// with every printf placeholder shown as "?"; "Corrupted" outside the table.
std::string JpegMessageText(const jpeg_error_mgr& err, int code);

// The manager of a libjpeg object (its err points at our pub).
inline TJpegErrorManager& JpegErrors(j_common_ptr cinfo) {
    return *reinterpret_cast<TJpegErrorManager*>(cinfo->err);
}

// Runs library calls under the error manager's jump: false when the library
// raised an error instead of returning. The jump lands in this frame, so the
// calls must leave nothing with a destructor behind them.
template <class Info, class Calls>
bool JpegGuarded(Info* cinfo, Calls calls) {
    if (setjmp(JpegErrors(reinterpret_cast<j_common_ptr>(cinfo)).jump)) return false;
    calls();
    return true;
}

}  // namespace quillet::detail
