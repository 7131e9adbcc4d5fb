// The template-location list kept in the launcher configuration files under
// the key "ConfigurationTemplatesLocation": reading, saving, duplicate and
// separator clean-up, and the directory writability probe.
#pragma once

#include "core/StringCollections.h"
#include "core/WideString.h"

#include <cstdint>

// Error contract. Reading never reports a failure: a missing, unreadable or
// empty file simply contributes no values, and LauncherConfig::Load drops
// every exception, allocation failures included, keeping the records read
// before it. Saving raises one of the integer codes of SaveKeyValueFile (see
// KeyValueFile.h):
//   KeyValueFileCannotCreate  there is no usable home, or the own file
//                             exists but cannot be read (its records would
//                             be lost), or its directory cannot be made, or
//                             neither attempt could create or write the
//                             file; nothing was changed.
//   KeyValueFileCannotWrite   the second attempt could not write the text;
//                             the own file holds its old text.
// A raised code comes with its reason noted for this thread
// (core/FailureReport.h). Outside Load, allocation failures and string errors
// pass to the caller.

// The launcher configuration of one read or one save. The "own" file is read
// and written back; the "base" file is only read:
//   alternate false: own = GetLauncherConfigPath,
//                    base = GetNestedLauncherConfigPath
//   alternate true:  own = GetAltLauncherConfigPath,
//                    base = GetLauncherConfigPath
// The third map is never loaded and stays empty; only even modes read it.
class LauncherConfig {
public:
    explicit LauncherConfig(bool alternate) : alternate_(alternate) {}

    // Reads the base file, then the own file. Every failure is dropped, an
    // allocation failure too; a file that fails part-way keeps the records
    // read before the failure.
    void Load() noexcept;

    // Load, then collect the template locations into `list` (appended), with
    // "\" turned into "/" and later duplicate directories removed. Mode 1
    // gives the own file's values first, then the base file's.
    void GetTemplateLocations(WideStringList& list, int32_t mode);

    // Appends to `list` the values of `key` from the maps in this order:
    //   order flag != 0: own, base, then third;
    //   order flag == 0: third, base, own.
    // An odd mode reads only the first two maps, an even mode all three. A
    // value equal (ignoring case) to one taken earlier in this call is skipped;
    // entries that stood in `list` before the call are not compared.
    void CollectValues(int32_t orderFlag, const char16_t* key, WideStringList& list, int32_t mode);

    // Load, then replace the own file's template locations with `list`
    // followed by the locations that the own file holds now (with "\" turned
    // into "/"), without their later duplicate directories, and Save. So a
    // location recorded in the file since `list` was read is kept. The own
    // file keeps its other records; the base file's records never reach it.
    // An own file that exists but cannot be read is left alone:
    // KeyValueFileCannotCreate is raised instead, as its records would
    // otherwise be lost.
    // The installer's saves of one file take turns from the read to the
    // write, so that none writes over what another saved meanwhile: each
    // holds the lock of the file's directory (core/DirectoryLock.h), which
    // is made first when it is missing. A save that cannot have the lock
    // within the lock's wait, or at all, saves as it would alone and says so
    // in one line on standard error.
    void StoreTemplateLocations(const WideStringList& list);

private:
    // Writes the own map to the own file at `path`, whose directory
    // StoreTemplateLocations has made where it was missing:
    // `directoryStands` says whether it stands. Where it could not be made,
    // the write's code is raised. Otherwise a failed write is retried once,
    // after making the directory again where it has gone; the code of that
    // second attempt is raised.
    void Save(const WideString& path, bool directoryStands);

    WideString OwnPath() const;
    WideString BasePath() const;

    MultiValueMap ownMap_;
    MultiValueMap baseMap_;
    MultiValueMap thirdMap_;
    bool alternate_ = false;
};

// Appends the template locations to `list` (see GetTemplateLocations); the
// start-up checks pass mode 1. Never raises for an unreadable file.
void ReadTemplateLocations(WideStringList& list, int32_t mode, bool alternate);

// Saves `list`, followed by the locations that the file holds at this moment
// (see StoreTemplateLocations), as the template locations of the main
// (alternate false) or the alternate (alternate true) configuration file.
// Raises what StoreTemplateLocations raises.
void SaveTemplateLocations(const WideStringList& list, bool alternate);

// True exactly when an empty probe file (name prefix "Osmer") can be created
// in `directory` itself; the probe is deleted again at once. False for a
// missing directory, one without write permission, a full device, ...
bool IsDirectoryWritable(const WideString& directory);

// A call that every save makes between its read of the own file and the
// writing of the new text, while it holds its turn: for a test that stops a
// save there. Null, the default, makes none. Set it before a save runs.
using SaveHold = void (*)();
void SetSaveHold(SaveHold hold);

// Turns every "\" into "/" in every entry.
void NormalizeSeparators(WideStringList& list);

// Removes every entry whose directory (the entry with a "/" appended unless
// it is empty or already ends in "/" or "\") equals, ignoring case, that of
// an earlier entry. The remaining entries keep their text and their order.
void RemoveDuplicateDirectories(WideStringList& list);
