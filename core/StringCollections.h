// The string collections: WideStringList, the case-insensitive WideStringSet,
// and MultiValueMap (keys with ordered value lists, a key=value file's text).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/WideString.h"

// Equality and order of every collection here is CompareNoCase: two strings
// are equal when it returns 0, and a orders before b when it is negative.
// Allocation failures raise std::bad_alloc; nothing else is reported (a
// missing key or value is a false or null result). The collections have no
// lock: one instance belongs to one thread at a time, while strings copied
// out of them share heap blocks safely across threads.

// Elements in insertion order, contiguous. Appending to a full list grows its
// storage to size + max(size, 1) elements (1, 2, 4, 8, ...); inserting and
// erasing keep the order of the other elements.
using WideStringList = std::vector<WideString>;

// An ordered set without two members that compare equal. Each member is kept
// under its NoCaseKey, whose byte order is the CompareNoCase order, so a
// value is converted once per call rather than at every comparison. It is
// emptied one member at a time, so clearing or destroying a large set needs
// no recursion.
class WideStringSet {
    using Members = std::map<std::string, WideString>;

public:
    // Walks the members in CompareNoCase order.
    class const_iterator {
    public:
        explicit const_iterator(Members::const_iterator at) : at_(at) {}
        const WideString& operator*() const { return at_->second; }
        const WideString* operator->() const { return &at_->second; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        Members::const_iterator at_;
    };

    WideStringSet() = default;
    WideStringSet(const WideStringSet&) = default;
    WideStringSet& operator=(const WideStringSet&) = default;
    ~WideStringSet() { Clear(); }

    // Adds a copy of `value`; false, and nothing changes, when an equal member
    // is already there (the member keeps its own letter case).
    bool Insert(const WideString& value);
    bool Contains(const WideString& value) const;
    void Clear() noexcept;

    size_t Count() const noexcept { return members_.size(); }
    bool IsEmpty() const noexcept { return members_.empty(); }
    // Members in CompareNoCase order.
    const_iterator begin() const noexcept { return const_iterator(members_.begin()); }
    const_iterator end() const noexcept { return const_iterator(members_.end()); }

private:
    Members members_;
};

// One key of a MultiValueMap with its values in insertion order. The key keeps
// the letter case of its first insertion.
struct MultiValueEntry {
    WideString key;
    WideStringList values;
};

// Entries in the order in which their keys first appeared; no two keys
// compare equal. AddValue and SetValue never store a value equal to one that
// the same entry holds (the same value may stand under several keys). An entry
// may hold no values only after SetValues with an empty list. The empty key
// and the empty value are ordinary ones. Keys and each entry's values are
// indexed by their NoCaseKey, so that finding a key or a value takes about
// constant time and a file of n records loads in time linear in n.
class MultiValueMap {
public:
    using const_iterator = std::vector<MultiValueEntry>::const_iterator;

    // Appends `value` to the key's values (a new key's entry goes last) and
    // returns true; false, and nothing changes, when the entry already holds
    // an equal value.
    bool AddValue(const WideString& key, const WideString& value);
    // AddValue on copies of both, its result dropped: the key=value reader's
    // entry point.
    void AddValueCopy(const WideString& key, const WideString& value);
    // Makes `value` the key's only value and returns true; false, and the
    // stored value stays as it is, when the entry holds exactly one value and
    // it equals `value`.
    bool SetValue(const WideString& key, const WideString& value);
    // Gives the key's entry, in its place, a copy of `values`, stored without
    // looking for duplicates. An empty list removes an existing entry and
    // appends one with no values at the end; a new key's entry goes last,
    // also with an empty list. A new entry takes the letter case of `key`.
    void SetValues(const WideString& key, const WideStringList& values);
    // Removes the key's value equal to `value` and returns true; an entry left
    // without values is removed. False, and nothing changes, otherwise.
    bool RemoveValue(const WideString& key, const WideString& value);
    // The key's values, or null when the key has no entry. Valid until the map
    // next changes.
    const WideStringList* FindValues(const WideString& key) const;

    size_t Count() const noexcept { return entries_.size(); }
    bool IsEmpty() const noexcept { return entries_.empty(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

private:
    // The position of the key's entry, or Count() when it has none.
    size_t FindEntry(const WideString& key) const;
    void AppendEntry(const WideString& key, WideStringList values);
    void EraseEntry(size_t position);
    // The NoCaseKeys of one entry's values, built again from its values.
    void IndexValues(size_t position);

    std::vector<MultiValueEntry> entries_;
    // NoCaseKey of each entry's key -> its position in entries_.
    std::unordered_map<std::string, size_t> keyIndex_;
    // For each entry, in the same order, the NoCaseKeys of its values.
    std::vector<std::unordered_set<std::string>> valueIndex_;
};
