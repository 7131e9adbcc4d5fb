// The installer's decisions that need no display: reading the command line,
// finding the kit, cleaning and checking the target text, the free-space
// test, the entry recorded after a success and where it is saved, the
// buttons of each page state, the welcome text and the description
// document's path.
#pragma once

#include <cstdint>

#include "core/WideString.h"

// None of these functions fails or touches a file; the texts they look up
// are empty when the current language lacks the key.

// --- Start-up -------------------------------------------------------------

struct StartupChoice {
    bool useCwd = false;  // look for the kit in the current directory
    bool silent = false;
    int32_t languageId = 0;
    WideString languageCode;  // two lower-case letters, "en" by default
    bool languageFromOption = false;  // the `L` option chose it
};

// The command line and the language. "usecwd" counts only as the whole
// first argument. Options begin with "-" or "/" and only their second
// character is read: `L`/`l` takes the rest as a language code and ends the
// scan, known code or not; `S`/`s` turns on silent mode; everything else is
// ignored. Without a registered option code, the first two bytes of
// `localeName` (the whole name when shorter; null means none) are looked up;
// failing both, English (id 5, "en").
StartupChoice ReadStartupChoice(int argc, char** argv, const char* localeName);

// The value for LANGUAGE that makes the toolkit's own texts (its stock
// buttons, the folder chooser) speak the language of the table of
// `languageId`, where the system has the toolkit's translation: "en" for a
// table that holds the English texts (as "ar" does) and for an id without a
// table, else the table's code, or the region that the table is written for.
NarrowString ToolkitLanguageFor(int32_t languageId);

// The kit's path for the directory that holds it: directory + "/osmerv8.oxd",
// decoded under the locale.
WideString KitPathInDirectory(const NarrowString& directory);
// The directory part of the executable's link text: everything before its
// last "/", or the whole text when it holds none.
NarrowString DirectoryOfLink(const NarrowString& link);

// The target text as the installer may use it: empty when it holds
// "http://", "https://" or "ftp://" anywhere; otherwise the first "file://"
// removed, every "\" turned into "/" and every line feed and carriage return
// removed.
WideString CleanTargetText(WideString target);

// A kit needs this many times its size free in the temporary directory: for
// its decompressed copy and the backups.
constexpr uint64_t kKitRoomFactor = 3;

// Whether a kit of `kitSize` bytes fits: kKitRoomFactor times its size,
// formed so that it cannot wrap, must not exceed `freeSpace`. Both are whole
// 64-bit counts: a 32-bit free space saturates at 4 GiB and would refuse any
// kit above 1.43 GB, however much room there is.
bool HasRoomForKit(uint64_t kitSize, uint64_t freeSpace);

// The room that a kit of `kitSize` bytes needs, for a message:
// kKitRoomFactor times its size, or the largest 64-bit count where that
// does not fit in one.
uint64_t RoomNeededForKit(uint64_t kitSize);

// --- The wizard -----------------------------------------------------------

enum class PageState : int32_t {
    None = 0,  // before the first page
    Welcome = 1,
    DirSelect = 2,
    Copying = 3,
    Success = 4,
    Error = 5,
};

struct ButtonLook {
    bool visible;
    bool sensitive;
};

struct ButtonSet {
    ButtonLook back;
    ButtonLook next;
    ButtonLook cancel;
    const char* nextLabelKey;  // text key of the Next button's label
};

// The three buttons in `state`; silent mode never shows Back and Next before
// the final pages. For PageState::None: the buttons as the window is built.
ButtonSet ButtonsForState(PageState state, bool silent);

// The welcome page's text; an empty product or vendor is replaced by the
// text of "IDS_DEFPRODUCT" or "IDS_DEFPROVIDER".
WideString MakeWelcomeText(WideString product, WideString vendor);

// The directory entry as a target: every "\" turned into "/", nothing else.
WideString TargetFromEntry(WideString entry);

// Whether `target` can be recorded: not empty, and without a line feed or
// carriage return, which would split its record in the launcher's
// configuration file.
bool IsUsableTarget(const WideString& target);

// Whether `target` is an absolute path: whether it begins with "/". Nothing
// is expanded first: "~/x", a "file://" address, "./x" and a path after
// blanks are not absolute.
bool IsAbsoluteTarget(const WideString& target);

// The text key of the notice with which the directory page refuses
// `target`, or null when the page may take it: "IDS_SETUP_EMPTYTARGET" for a
// target that is not usable (empty, or holding a line break),
// "IDS_ERROR_NOTARGET" for one that is not absolute, which would be used
// relative to the installer's current directory.
const char* TargetRefusalKey(const WideString& target);

// The template location recorded after a success: the target without one
// trailing "/" (or else one trailing "\").
WideString EntryToRecord(const WideString& targetDir);

// Which launcher configuration files receive the list after a success: the
// main file unless the list came from the alternate one, and the alternate
// file whenever it existed at start-up (after the main one).
struct SaveTargets {
    bool mainFile;
    bool altFile;
};
SaveTargets SaveTargetsFor(bool locationsFromAltConfig, bool altConfigExists);

// The description document in the target directory: target, one "/" unless
// it ends with one, the kit's description file name, with every "\" turned
// into "/".
WideString DescriptionDocumentPath(const WideString& targetDir, const WideString& descriptionFile);
