#include "core/FileFinder.h"

#include <cstring>
#include <fnmatch.h>

#include "core/TextConversion.h"

namespace {

bool HoldsStar(const WideString& text) {
    for (uint64_t i = 0; i < text.Length(); ++i) {
        if (text[i] == u'*') {
            return true;
        }
    }
    return false;
}

}  // namespace

FileFinder::FileFinder() : dir(nullptr), status{} {}

FileFinder::~FileFinder() { Close(); }

bool FileFinder::FindFirst(const WideString& newSpec) {
    Close();
    spec = newSpec;
    const uint64_t slash = spec.FindLast(u'/');
    pattern = slash == WideString::npos ? spec : WideString::Substr(spec, slash + 1, WideString::npos);
    status = {};

    if (HoldsStar(pattern)) {
        foundName = WideString();
        const WideString directory = slash == WideString::npos ? spec : WideString::Substr(spec, 0, slash);
        dir = opendir(WideToNarrow(directory).Data());
        if (dir == nullptr) {
            return false;
        }
        return FindNext();
    }

    foundName = pattern;
    return stat(WideToNarrow(spec).Data(), &status) == 0;
}

bool FileFinder::FindNext() {
    if (dir == nullptr) {
        return false;
    }
    const NarrowString narrowPattern = WideToNarrow(pattern);
    for (;;) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            Close();
            return false;
        }
        const int match = fnmatch(narrowPattern.Data(), entry->d_name, FNM_PATHNAME);
        if (match == FNM_NOMATCH) {
            continue;
        }
        if (match != 0) {
            return false;
        }
        foundName = NarrowToWide(MakeNarrowString(entry->d_name));
        // The search text holds a "/" here unless the directory was all of it.
        const uint64_t slash = spec.FindLast(u'/');
        const WideString directory = slash == WideString::npos ? spec : WideString::Substr(spec, 0, slash);
        NarrowString entryPath = WideToNarrow(directory);
        entryPath.Append("/", 1);
        entryPath.Append(entry->d_name, std::strlen(entry->d_name));
        return lstat(entryPath.Data(), &status) == 0;
    }
}

WideString FileFinder::GetFileName() const { return foundName; }

uint32_t FileFinder::GetAttributes() const { return S_ISDIR(status.st_mode) ? FileAttributeDirectory : 0; }

void FileFinder::Close() {
    if (dir != nullptr) {
        closedir(dir);
        dir = nullptr;
    }
}
