#include "launcher/LauncherConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/DirectoryLock.h"
#include "core/FailureReport.h"
#include "core/FileError.h"
#include "core/FileFinder.h"
#include "core/FileOperations.h"
#include "core/KeyValueFile.h"
#include "core/TextConversion.h"
#include "launcher/UserDirectories.h"

namespace {

constexpr char16_t TemplateLocationKey[] = u"ConfigurationTemplatesLocation";

SaveHold g_saveHold = nullptr;

// True when something stands at `path` that cannot be read as a file: a
// regular file that does not open for reading (its records are unknown, so
// it must not be replaced), or a named pipe, a device or a directory, which
// is never written. It is looked at without opening anything that could
// block. What makes it so is noted as the reason.
bool ExistsButCannotBeRead(const WideString& path) {
    const NarrowString narrowPath = WideToNarrow(path);
    struct stat st;
    // Nothing there, or a dangling link (the save creates its target).
    if (narrowPath.IsEmpty() || stat(narrowPath.Data(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        NoteSystemFailure(EISDIR);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        NoteFailureReason("not a regular file");
        return true;
    }
    const int fd = open(narrowPath.Data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        NoteSystemFailure(errno);
        return true;
    }
    close(fd);
    return false;
}

// The directory part of a file path: everything before its last "/" or "\".
// Empty when the path has neither.
WideString DirectoryOf(const WideString& path) {
    for (uint64_t i = path.Length(); i > 0; --i) {
        if (path[i - 1] == u'/' || path[i - 1] == u'\\') return WideString::Substr(path, 0, i - 1);
    }
    return WideString();
}

// Makes the directory of the file at `path` when no directory stands there;
// true when one stands or was made. A failure's reason is noted (mkdir's, or
// that something else stands there).
bool MakeDirectoryOfFile(const WideString& path) {
    const WideString directory = DirectoryOf(path);
    if (directory.IsEmpty()) return false;
    struct stat st;
    if (stat(WideToNarrow(directory).Data(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return CreateDirectoryPath(directory) == FileErrorSuccess;
}

// One save's turn at the own file among the installer's processes, from its
// read to its rename, is the lock of the file's directory: a save that read
// the file while another one wrote it would write back the text without the
// other's entry. A save whose turn does not come, or where no such lock can
// be had, saves all the same, as it would without turns, and says so on
// standard error; where the directory itself is missing, the save fails on
// that and names it.
void SayWhenTheTurnDidNotCome(const std::string& directory, const DirectoryLock& turn) {
    const int error = turn.Error();
    if (turn.Held() || error == ENOENT || error == ENOTDIR) return;
    if (error == EWOULDBLOCK) {
        ReportFailure(directory, "lock held by another save for " +
                                     std::to_string(kDirectoryLockWaitMilliseconds / 1000) +
                                     " seconds; saving without it");
    } else {
        ReportFailure(directory, "cannot lock (" + SystemErrorText(error) + "); saving without the lock");
    }
}

}  // namespace

WideString LauncherConfig::OwnPath() const { return alternate_ ? GetAltLauncherConfigPath() : GetLauncherConfigPath(); }

WideString LauncherConfig::BasePath() const {
    return alternate_ ? GetLauncherConfigPath() : GetNestedLauncherConfigPath();
}

// A file that cannot be read, wholly or from some point on, contributes the
// records read before the failure and nothing more.
void LauncherConfig::Load() noexcept {
    try {
        LoadKeyValueFile(BasePath(), baseMap_);
    } catch (...) {
    }
    try {
        LoadKeyValueFile(OwnPath(), ownMap_);
    } catch (...) {
    }
}

void LauncherConfig::GetTemplateLocations(WideStringList& list, int32_t mode) {
    Load();
    CollectValues(mode, TemplateLocationKey, list, mode);
    NormalizeSeparators(list);
    RemoveDuplicateDirectories(list);
}

void LauncherConfig::CollectValues(int32_t orderFlag, const char16_t* key, WideStringList& list, int32_t mode) {
    const MultiValueMap* places[] = {
        orderFlag != 0 ? &ownMap_ : &thirdMap_,
        &baseMap_,
        orderFlag != 0 ? &thirdMap_ : &ownMap_,
    };
    const size_t placesRead = (mode % 2 != 0) ? 2 : 3;
    const WideString keyText = MakeWideString(key);
    WideStringSet taken;
    for (size_t place = 0; place < placesRead; ++place) {
        const WideStringList* values = places[place]->FindValues(keyText);
        if (values == nullptr) continue;
        for (const WideString& value : *values) {
            if (taken.Insert(value)) list.push_back(value);
        }
    }
}

void LauncherConfig::StoreTemplateLocations(const WideStringList& list) {
    // The directory is made before the turn is taken, as the turn is its
    // lock; the write then knows whether it stands.
    const WideString path = OwnPath();
    const bool directoryStands = MakeDirectoryOfFile(path);
    const std::string directory = WideToNarrow(DirectoryOf(path)).Data();
    const DirectoryLock turn(directory);
    SayWhenTheTurnDidNotCome(directory, turn);
    Load();
    // Replacing a file whose records could not be read would lose them all.
    if (ExistsButCannotBeRead(path)) throw KeyValueFileCannotCreate;
    // The own file may have gained locations since the list was read (the
    // launcher records them too): they follow the list, in the file's order
    // and in the form that a read gives them, so that none is lost and none
    // is written twice.
    WideStringList locations = list;
    const WideString key = MakeWideString(TemplateLocationKey);
    if (const WideStringList* held = ownMap_.FindValues(key)) {
        WideStringList current = *held;
        NormalizeSeparators(current);
        locations.insert(locations.end(), current.begin(), current.end());
    }
    RemoveDuplicateDirectories(locations);
    ownMap_.SetValues(key, locations);
    if (g_saveHold != nullptr) g_saveHold();
    Save(path, directoryStands);
}

void LauncherConfig::Save(const WideString& path, bool directoryStands) {
    // Without a usable home there is no file to write, and nothing may be
    // created in its place.
    if (path.IsEmpty()) {
        NoteFailureReason("no usable home directory");
        throw KeyValueFileCannotCreate;
    }
    if (!directoryStands) {
        // The directory could not be made: the write fails, and raises its
        // code with the reason of the directory's creation, noted first. A
        // second try would only fail again.
        SaveKeyValueFile(path, ownMap_);
        return;
    }
    bool firstWriteFailed = false;
    try {
        SaveKeyValueFile(path, ownMap_);
    } catch (...) {
        firstWriteFailed = true;
    }
    if (!firstWriteFailed) return;
    // The directory may have been removed since it was made or found: make
    // it again where it is missing and write once more, outside the first
    // handler, so that this attempt's failure reaches the caller, with this
    // attempt's reason.
    ClearFailureReason();
    (void)MakeDirectoryOfFile(path);
    SaveKeyValueFile(path, ownMap_);
}

void ReadTemplateLocations(WideStringList& list, int32_t mode, bool alternate) {
    LauncherConfig(alternate).GetTemplateLocations(list, mode);
}

void SaveTemplateLocations(const WideStringList& list, bool alternate) {
    LauncherConfig(alternate).StoreTemplateLocations(list);
}

bool IsDirectoryWritable(const WideString& directory) {
    WideString probe;
    if (CreateTempFile(directory, MakeWideString(u"Osmer"), probe) != FileErrorSuccess) return false;
    // The deletion reports nothing; the answer is known already.
    DeleteFilePath(probe);
    return true;
}

void SetSaveHold(SaveHold hold) { g_saveHold = hold; }

void NormalizeSeparators(WideStringList& list) {
    const WideString backslash = MakeWideString(u"\\");
    const WideString slash = MakeWideString(u"/");
    for (WideString& entry : list) entry.ReplaceAll(backslash, slash);
}

// One pass that moves each kept entry up to its place: erasing the
// duplicates one by one would move the rest of the list each time, and a save
// compares a list that holds every location of the file twice.
void RemoveDuplicateDirectories(WideStringList& list) {
    WideStringSet directories;
    auto kept = list.begin();
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        const WideString key = (entry->IsEmpty() || EndsWithSeparator(*entry)) ? *entry : ConcatWideChars(*entry, u"/");
        if (directories.Insert(key)) {
            if (kept != entry) *kept = std::move(*entry);
            ++kept;
        }
    }
    list.erase(kept, list.end());
}
