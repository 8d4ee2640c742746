/*
 * Builds and parses temporary-file names that carry host, boot id and pid, and decides from a
 * parsed name whether its maker is gone. The machine identity is read once into a static. New
 * names append a random part to TempFilePrefix, and CreateTempFile retries with O_EXCL when a name
 * is already taken. ParseTempFileName reads names from the right, so a host containing dashes
 * still splits correctly.
 */
#include "platform/fs/TempFileNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kStem = ".quillet-";

// Host name with the characters a file name cannot hold replaced.
std::string HostName() {
    char buf[256] = {};
    // sizeof buf - 1 leaves a NUL even when gethostname truncates without terminating.
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    std::string host = buf;
    for (char& c : host)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return host;
}

std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line, id;
    std::getline(in, line);
    // Only lowercase hex digits are kept, which drops the dashes; an unreadable file gives "0".
    for (char c : line)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) id.push_back(c);
    return id.empty() ? "0" : id;
}

// Both are fixed for the life of the process; read once.
const TTempFileOwner& ThisMachine() {
    static const TTempFileOwner machine{HostName(), BootId(), 0};
    return machine;
}

std::string RandomPart() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Time, pid and a per-process counter scaled by an odd constant are mixed, so two calls within
    // the same clock tick still differ.
    x ^= (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    // Ten base-36 digits are taken from the low end of x; higher bits are dropped.
    for (int i = 0; i < 10; ++i) {
        s.push_back(digits[x % 36]);
        x /= 36;
    }
    return s;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
    // An empty part never matches, so a missing field fails the parse.
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string TempFilePrefix() {
    const TTempFileOwner& m = ThisMachine();
    return std::string(kStem) + m.host + "-" + m.boot + "-" + std::to_string(::getpid()) + "-";
}

bool IsTempFileName(std::string_view name) { return name.substr(0, kStem.size()) == kStem; }

bool ParseTempFileName(std::string_view name, TTempFileOwner& owner, std::string& suffix) {
    if (!IsTempFileName(name)) return false;
    // From the right: the host may hold "-" and ".", the other parts not.
    std::string_view rest = name.substr(kStem.size());
    // For ".quillet-my-host-ab12-345-x7k.copy", the last dash gives tail "x7k.copy": random part
    // "x7k" and suffix ".copy". The next dashes give pid "345" and boot "ab12", leaving host
    // "my-host".
    size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return false;
    std::string_view tail = rest.substr(dash + 1);
    const size_t dot = tail.find('.');
    const std::string_view random = tail.substr(0, dot);
    rest = rest.substr(0, dash);
    if (!AllOf(random, IsAlnum)) return false;
    dash = rest.rfind('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view pid = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    dash = rest.rfind('-');
    // A dash at position 0 would leave an empty host.
    if (dash == std::string_view::npos || dash == 0) return false;
    const std::string_view boot = rest.substr(dash + 1);
    // The pid is capped at nine digits so stol cannot overflow a long.
    if (!AllOf(pid, IsDigit) || pid.size() > 9 || !AllOf(boot, IsHex)) return false;
    owner.host = std::string(rest.substr(0, dash));
    owner.boot = std::string(boot);
    owner.pid = std::stol(std::string(pid));
    suffix = dot == std::string_view::npos ? std::string() : std::string(tail.substr(dot));
    return true;
}

bool IsLeftoverOfGoneProcess(std::string_view name) {
    TTempFileOwner owner;
    std::string suffix;
    if (!ParseTempFileName(name, owner, suffix)) return false;
    const TTempFileOwner& m = ThisMachine();
    // Another machine's processes cannot be seen from here.
    if (owner.host != m.host) return false;
    // A different boot id means the maker ran before the machine last started, so it is gone
    // whatever its pid.
    if (owner.boot != m.boot) return true;
    // The caller's own temporaries are never leftovers.
    if (owner.pid == static_cast<long>(::getpid())) return false;
    // EPERM: the process is there, only another user's.
    return ::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH;
}

std::string SystemTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored.
    std::string folder = dir && dir[0] == '/' ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

int CreateTempFile(const std::string& folder, std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = NewTempFilePath(folder);
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        // Only a name clash is retried, at most 16 times; any other failure returns at once with
        // open's errno.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::string NewTempFilePath(const std::string& folder) {
    return (folder == "/" ? std::string() : folder) + "/" + TempFilePrefix() + RandomPart();
}
