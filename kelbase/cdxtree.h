// Changing a tag's B-tree in place: keys inserted and removed, nodes split
// when full, emptied nodes unlinked and put on the free list, a node merged
// with its right neighbour when both fit in one, and every parent key
// kept equal to its child's last key. The pages of one update are changed in
// memory and written together, so a damaged node found on the way stops
// the update before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "kelbase/cdx.h"

class CdxPageSet {
public:
    explicit CdxPageSet(const CdxFile& file);

    const CdxFile& File() const { return file_; }
    CdxNode Read(std::uint32_t offset, int keyLength, unsigned char pad);
    // Stores the node; false (and nothing stored) when it does not fit.
    bool Store(const CdxNode& node, int keyLength, unsigned char pad);
    // A page for a new node: the head of the free list, else the end of the file.
    std::uint32_t Allocate();
    // Puts a page no node uses any more on the free list.
    void Release(std::uint32_t offset);
    // The tag whose header is at `headerOffset` gets a new root.
    void SetRoot(std::uint32_t headerOffset, std::uint32_t root);

    bool Changed() const { return !dirty_.empty() || !roots_.empty() || freeChanged_; }
    // Writes the changed pages, roots and free list; then the bag's change
    // counter, so that programs caching pages read them again.
    void Flush();

private:
    std::vector<unsigned char>& Page(std::uint32_t offset);
    void CheckFreeOffset(std::uint32_t offset) const;

    const CdxFile& file_;
    std::map<std::uint32_t, std::vector<unsigned char>> pages_;
    std::set<std::uint32_t> dirty_;
    std::set<std::uint32_t> allocated_;   // taken by this update
    std::map<std::uint32_t, std::uint32_t> roots_;
    std::uint32_t freeHead_ = 0;
    bool freeChanged_ = false;
    std::uint64_t end_ = 0;
};

class CdxTree {
public:
    CdxTree(CdxPageSet& pages, const CdxTagHeader& tag, unsigned char pad);

    // Adds the key; a key already present is left as it is.
    void Insert(const CdxEntry& entry);
    // Removes the key; one that is not there throws TableError (the index
    // does not describe the table).
    void Remove(const CdxEntry& entry);

private:
    struct Step {
        CdxNode node;
        std::size_t index;   // the child taken
    };
    // The path from the root to the leaf where `entry` belongs.
    std::vector<Step> Descend(const CdxEntry& entry, CdxNode& leaf);
    // Writes the node and everything its change brings about above it.
    void Settle(std::vector<Step>& path, CdxNode node, bool removing);
    void Link(std::uint32_t offset, bool leftSide, std::uint32_t to);

    CdxPageSet& pages_;
    CdxTagHeader tag_;
    unsigned char pad_;
};
