#pragma once
// --shard K/N: share K of N independent runs over one folder or list. Each
// file belongs to one share by a stable hash of its name as the run sees it
// (relative to the folder, or as listed), so N jobs that never talk to each
// other border every file exactly once.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/FolderWalk.h"

struct TBatchShard {
    int k = 0;
    int n = 1;  // 1: the whole run
    bool Whole() const { return n == 1; }
};

// "K/N" with 1 <= N <= 1000000 and 0 <= K < N; false for anything else.
bool ParseBatchShard(const std::string& text, TBatchShard& shard);

// The name a file is shared by: path below root when it lies there (a
// folder's walk), else path as it stands (a list's entry).
std::string ShardKey(const std::string& path, const std::string& root);

// Whether the file of that key is share shard.k's. The hash is FNV-1a over
// the key's bytes: the same on every machine and every run.
bool InShard(const TBatchShard& shard, const std::string& key);

// Cuts the run's list to the share's entries, in their order: a file's
// second names (when mergeNames) go with its first name, which alone decides,
// so a file under two names is bordered once by one share. The folders the
// walk could not read are share 0's, their positions moved to the cut list.
void CutToShard(const TBatchShard& shard, const std::string& root, bool mergeNames, std::vector<std::string>& list,
                std::vector<TUnreadableFolder>& unreadable);
