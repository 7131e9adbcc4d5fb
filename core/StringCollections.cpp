#include "core/StringCollections.h"

#include <algorithm>

#include "core/TextConversion.h"

namespace {

bool EqualNoCase(const WideString& a, const WideString& b) { return CompareNoCase(a, b) == 0; }

WideStringList::const_iterator FindValue(const WideStringList& values, const WideString& value) {
    return std::find_if(values.begin(), values.end(),
                        [&value](const WideString& held) { return EqualNoCase(held, value); });
}

}  // namespace

bool NoCaseLess::operator()(const WideString& a, const WideString& b) const { return CompareNoCase(a, b) < 0; }

bool WideStringSet::Insert(const WideString& value) { return members_.insert(value).second; }

bool WideStringSet::Contains(const WideString& value) const { return members_.find(value) != members_.end(); }

void WideStringSet::Clear() noexcept {
    // The tree's own teardown recurses into subtrees; removing the first
    // member again and again rebalances in a loop instead.
    while (!members_.empty()) {
        members_.erase(members_.begin());
    }
}

std::vector<MultiValueEntry>::iterator MultiValueMap::FindEntry(const WideString& key) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&key](const MultiValueEntry& entry) { return EqualNoCase(entry.key, key); });
}

std::vector<MultiValueEntry>::const_iterator MultiValueMap::FindEntry(const WideString& key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&key](const MultiValueEntry& entry) { return EqualNoCase(entry.key, key); });
}

void MultiValueMap::AppendEntry(const WideString& key, WideStringList values) {
    // The entry is complete before the array may move, so the arguments may
    // even refer to strings inside this map.
    entries_.push_back(MultiValueEntry{key, std::move(values)});
}

bool MultiValueMap::AddValue(const WideString& key, const WideString& value) {
    const auto found = FindEntry(key);
    if (found == entries_.end()) {
        AppendEntry(key, WideStringList{value});
        return true;
    }
    if (FindValue(found->values, value) != found->values.end()) {
        return false;
    }
    found->values.push_back(value);
    return true;
}

void MultiValueMap::AddValueCopy(const WideString& key, const WideString& value) {
    const WideString keyCopy = key;
    const WideString valueCopy = value;
    (void)AddValue(keyCopy, valueCopy);  // a duplicate value is simply dropped
}

bool MultiValueMap::SetValue(const WideString& key, const WideString& value) {
    const auto found = FindEntry(key);
    if (found == entries_.end()) {
        AppendEntry(key, WideStringList{value});
        return true;
    }
    if (found->values.size() == 1 && EqualNoCase(found->values.front(), value)) {
        return false;
    }
    WideStringList single{value};  // copied before the old values go
    found->values.swap(single);
    return true;
}

void MultiValueMap::SetValues(const WideString& key, const WideStringList& values) {
    const auto found = FindEntry(key);
    if (found == entries_.end()) {
        AppendEntry(key, values);
    } else if (values.empty()) {
        // An emptied entry moves to the end, as a new entry would stand.
        const WideString keyCopy = key;
        entries_.erase(found);
        AppendEntry(keyCopy, {});
    } else {
        found->values = values;
    }
}

bool MultiValueMap::RemoveValue(const WideString& key, const WideString& value) {
    const auto found = FindEntry(key);
    if (found == entries_.end()) {
        return false;
    }
    const auto held = FindValue(found->values, value);
    if (held == found->values.end()) {
        return false;
    }
    found->values.erase(held);
    if (found->values.empty()) {
        entries_.erase(found);
    }
    return true;
}

const WideStringList* MultiValueMap::FindValues(const WideString& key) const {
    const auto found = FindEntry(key);
    return found == entries_.end() ? nullptr : &found->values;
}
