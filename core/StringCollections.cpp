#include "core/StringCollections.h"

#include <algorithm>

#include "core/TextConversion.h"

namespace {

bool EqualNoCase(const WideString& a, const WideString& b) { return CompareNoCase(a, b) == 0; }

// Equal under CompareNoCase exactly when the index keys are equal.
std::string IndexKey(const WideString& text) {
    const NarrowString key = NoCaseKey(text);
    return std::string(key.Data(), static_cast<size_t>(key.Length()));
}

WideStringList::const_iterator FindValue(const WideStringList& values, const WideString& value) {
    return std::find_if(values.begin(), values.end(),
                        [&value](const WideString& held) { return EqualNoCase(held, value); });
}

}  // namespace

bool WideStringSet::Insert(const WideString& value) { return members_.emplace(IndexKey(value), value).second; }

bool WideStringSet::Contains(const WideString& value) const { return members_.count(IndexKey(value)) != 0; }

void WideStringSet::Clear() noexcept {
    // The tree's own teardown recurses into subtrees; removing the first
    // member again and again rebalances in a loop instead.
    while (!members_.empty()) {
        members_.erase(members_.begin());
    }
}

size_t MultiValueMap::FindEntry(const WideString& key) const {
    const auto found = keyIndex_.find(IndexKey(key));
    return found == keyIndex_.end() ? entries_.size() : found->second;
}

void MultiValueMap::IndexValues(size_t position) {
    std::unordered_set<std::string> keys;
    for (const WideString& value : entries_[position].values) keys.insert(IndexKey(value));
    valueIndex_[position].swap(keys);
}

void MultiValueMap::AppendEntry(const WideString& key, WideStringList values) {
    // The entry is complete before the array may move, so the arguments may
    // even refer to strings inside this map.
    std::string indexKey = IndexKey(key);
    entries_.push_back(MultiValueEntry{key, std::move(values)});
    try {
        valueIndex_.emplace_back();
        IndexValues(entries_.size() - 1);
        keyIndex_.emplace(std::move(indexKey), entries_.size() - 1);
    } catch (...) {
        entries_.pop_back();
        if (valueIndex_.size() > entries_.size()) valueIndex_.pop_back();
        throw;
    }
}

void MultiValueMap::EraseEntry(size_t position) {
    // Rare (an entry emptied or removed): the positions after it move, so the
    // key index is built again.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    valueIndex_.erase(valueIndex_.begin() + static_cast<std::ptrdiff_t>(position));
    keyIndex_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) keyIndex_.emplace(IndexKey(entries_[i].key), i);
}

bool MultiValueMap::AddValue(const WideString& key, const WideString& value) {
    const size_t found = FindEntry(key);
    if (found == entries_.size()) {
        AppendEntry(key, WideStringList{value});
        return true;
    }
    std::string valueKey = IndexKey(value);
    if (valueIndex_[found].count(valueKey) != 0) {
        return false;
    }
    entries_[found].values.push_back(value);
    try {
        valueIndex_[found].insert(std::move(valueKey));
    } catch (...) {
        entries_[found].values.pop_back();
        throw;
    }
    return true;
}

void MultiValueMap::AddValueCopy(const WideString& key, const WideString& value) {
    const WideString keyCopy = key;
    const WideString valueCopy = value;
    (void)AddValue(keyCopy, valueCopy);  // a duplicate value is simply dropped
}

bool MultiValueMap::SetValue(const WideString& key, const WideString& value) {
    const size_t found = FindEntry(key);
    if (found == entries_.size()) {
        AppendEntry(key, WideStringList{value});
        return true;
    }
    MultiValueEntry& entry = entries_[found];
    if (entry.values.size() == 1 && EqualNoCase(entry.values.front(), value)) {
        return false;
    }
    WideStringList single{value};  // copied before the old values go
    entry.values.swap(single);
    IndexValues(found);
    return true;
}

void MultiValueMap::SetValues(const WideString& key, const WideStringList& values) {
    const size_t found = FindEntry(key);
    if (found == entries_.size()) {
        AppendEntry(key, values);
    } else if (values.empty()) {
        // An emptied entry moves to the end, as a new entry would stand.
        const WideString keyCopy = key;
        EraseEntry(found);
        AppendEntry(keyCopy, {});
    } else {
        WideStringList copy = values;  // copied before the old values go
        entries_[found].values.swap(copy);
        IndexValues(found);
    }
}

bool MultiValueMap::RemoveValue(const WideString& key, const WideString& value) {
    const size_t found = FindEntry(key);
    if (found == entries_.size()) {
        return false;
    }
    WideStringList& values = entries_[found].values;
    const auto held = FindValue(values, value);
    if (held == values.end()) {
        return false;
    }
    values.erase(held);
    if (values.empty()) {
        EraseEntry(found);
    } else {
        IndexValues(found);  // an equal value that SetValues stored may remain
    }
    return true;
}

const WideStringList* MultiValueMap::FindValues(const WideString& key) const {
    const size_t found = FindEntry(key);
    return found == entries_.size() ? nullptr : &entries_[found].values;
}
