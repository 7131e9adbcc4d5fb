/*
 * Lists the entries of one directory whose names match a starred pattern, or stats one path when
 * the name part holds no star. FindFirst splits the pattern and either opens the stream and hands
 * off to FindNext, or stats the whole path. FindNext filters entries with fnmatch and lstats each
 * match into the shared status field that GetAttributes reads.
 */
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

// The text before the pattern's last "/", or the whole pattern when it has
// none.
WideString DirectoryPart(const WideString& pattern) {
    const uint64_t slash = pattern.FindLast(u'/');
    return slash == WideString::npos ? pattern : WideString::Substr(pattern, 0, slash);
}

}  // namespace

FileFinder::FileFinder() : dir(nullptr), status{} {}

FileFinder::~FileFinder() { Close(); }

bool FileFinder::FindFirst(const WideString& newPattern) {
    Close();
    pattern = newPattern;
    const uint64_t slash = pattern.FindLast(u'/');
    namePattern = slash == WideString::npos ? pattern : WideString::Substr(pattern, slash + 1, WideString::npos);
    // Cleared so that GetAttributes gives 0, not an earlier entry's directory bit, when the
    // directory cannot be opened.
    status = {};

    if (HoldsStar(namePattern)) {
        foundName = WideString();
        dir = opendir(WideToNarrow(DirectoryPart(pattern)).Data());
        if (dir == nullptr) {
            return false;
        }
        return FindNext();
    }

    foundName = namePattern;
    return stat(WideToNarrow(pattern).Data(), &status) == 0;
}

bool FileFinder::FindNext() {
    if (dir == nullptr) {
        return false;
    }
    const NarrowString narrowPattern = WideToNarrow(namePattern);
    for (;;) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            // With the stream closed, a further FindNext returns false at once through the null
            // check above.
            Close();
            return false;
        }
        const int match = fnmatch(narrowPattern.Data(), entry->d_name, FNM_PATHNAME);
        if (match == FNM_NOMATCH) {
            continue;
        }
        // Any fnmatch result other than 0 or FNM_NOMATCH is an error; the stream stays open, so a
        // later call reads on.
        if (match != 0) {
            return false;
        }
        foundName = NarrowToWide(MakeNarrowString(entry->d_name));
        NarrowString entryPath = WideToNarrow(DirectoryPart(pattern));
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
