/*
 * Parses K/N and keeps an entry when the 64-bit FNV-1a hash of its key, modulo N, equals K;
 * CutToShard applies this to a whole list, letting a file's first name decide for its other names,
 * and moves the unreadable folders' positions onto the cut list.
 */
#include "cli/BatchShard.h"

#include <algorithm>

#include "app/TBatchRun.h"

namespace {

constexpr int kMostShards = 1000000;

bool ParseCount(const std::string& text, int& value) {
    // At most seven digits, so stoi cannot overflow (9999999 at most); signs and spaces are
    // refused, leading zeros are not: "007" gives 7.
    if (text.empty() || text.size() > 7) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    value = std::stoi(text);
    return true;
}

uint64_t Fnv1a(const std::string& bytes) {
    // The standard 64-bit FNV-1a offset basis and prime, with unsigned wraparound, so the result
    // does not depend on machine or run.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

bool ParseBatchShard(const std::string& text, TBatchShard& shard) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    int k = 0, n = 0;
    if (!ParseCount(text.substr(0, slash), k) || !ParseCount(text.substr(slash + 1), n)) return false;
    // k cannot be negative after the digit check; "3/3" is refused, "0/1" is the whole run.
    if (n < 1 || n > kMostShards || k >= n) return false;
    shard = {k, n};
    return true;
}

// With root "/data/in", "/data/in/a/b.tif" gives "a/b.tif", while "/data/input/x.tif" and
// "/data/in" itself stay whole.
std::string ShardKey(const std::string& path, const std::string& root) {
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return path;
    if (root.back() == '/') return path.substr(root.size());
    return path[root.size()] == '/' ? path.substr(root.size() + 1) : path;
}

bool InShard(const TBatchShard& shard, const std::string& key) {
    return shard.Whole() || Fnv1a(key) % static_cast<uint64_t>(shard.n) == static_cast<uint64_t>(shard.k);
}

void CutToShard(const TBatchShard& shard, const std::string& root, bool mergeNames, std::vector<std::string>& list,
                std::vector<TUnreadableFolder>& unreadable) {
    if (shard.Whole()) return;
    const std::vector<std::ptrdiff_t> first =
        mergeNames ? TBatchRun::SecondImageNames(list) : std::vector<std::ptrdiff_t>(list.size(), kFirstName);
    std::vector<std::string> kept;
    std::vector<size_t> keptBefore(list.size() + 1, 0);  // per old position: entries kept before it
    for (size_t i = 0; i < list.size(); ++i) {
        keptBefore[i] = kept.size();
        const size_t decides = first[i] == kFirstName ? i : static_cast<size_t>(first[i]);
        if (InShard(shard, ShardKey(list[decides], root))) kept.push_back(list[i]);
    }
    keptBefore[list.size()] = kept.size();
    list = std::move(kept);
    // Only share 0 keeps the folder reports, so N shares report each unreadable folder once.
    if (shard.k != 0) {
        unreadable.clear();
        return;
    }
    // A folder goes before the first kept entry at or after its old position: keeping entries 0
    // and 3 of four gives keptBefore [0,1,1,1,2], so a folder at 2 moves to 1; min keeps positions
    // past the list at the end.
    for (TUnreadableFolder& f : unreadable) f.position = keptBefore[std::min(f.position, keptBefore.size() - 1)];
}
