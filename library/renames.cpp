/*
 * Matches missing entries to unlisted files, first by size and then by content hash, and keeps
 * only the matches that are one to one.
 */
#include "library/renames.h"

#include <map>

std::vector<RenameMatch> FindRenames(const std::vector<MissingEntry>& missing,
                                     const std::vector<UnlistedFile>& unlisted, HashCache& cache)
{
    // Candidates of each missing entry, and entries of each file.
    std::vector<std::vector<std::size_t>> candidates(missing.size());
    // Counts how many missing entries each unlisted file is a candidate for.
    std::map<std::size_t, int> claims;
    std::map<std::size_t, std::string> hashes;   // unlisted file -> hash, read once
    for (std::size_t m = 0; m < missing.size(); ++m) {
        const HashCache::Record* recorded = cache.Recorded(missing[m].hostPath);
        if (recorded == nullptr) continue;
        for (std::size_t u = 0; u < unlisted.size(); ++u) {
            if (unlisted[u].stamp.size != recorded->stamp.size) continue;
            auto hash = hashes.find(u);
            if (hash == hashes.end()) {
                const auto read = cache.HashOf(unlisted[u].hostPath, unlisted[u].stamp);
                // A file that cannot be hashed is stored as an empty hash, so it is read once and
                // never matches.
                hash = hashes.emplace(u, read.value_or(std::string())).first;
            }
            if (hash->second.empty() || hash->second != recorded->hash) continue;
            candidates[m].push_back(u);
            ++claims[u];
        }
    }
    std::vector<RenameMatch> matches;
    for (std::size_t m = 0; m < missing.size(); ++m) {
        // Entry A with candidates {f1} and entry B with {f1, f2} give no match at all, because f1
        // has two claims and B has two candidates.
        if (candidates[m].size() != 1 || claims[candidates[m].front()] != 1) continue;
        const UnlistedFile& file = unlisted[candidates[m].front()];
        matches.push_back({missing[m].record, missing[m].name, file.name, file.hostPath});
    }
    return matches;
}
