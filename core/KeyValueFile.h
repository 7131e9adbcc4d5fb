// Reading and writing key=value text files (the launcher's configuration
// files) to and from a MultiValueMap.
#pragma once

#include "core/StringCollections.h"
#include "core/WideString.h"

// The format: text in the locale's multibyte encoding, no byte-order mark.
// Every byte is kept: bytes that the locale cannot decode and characters
// above U+FFFF pass through the lossless conversions of TextConversion.h, and
// a NUL byte is an ordinary character (a zero unit), so a record that is read
// is written back byte for byte.
// Every line ends at a line feed (the writer ends every line with exactly
// one; the reader also takes a last line without one) and is one record: the
// first "=" ends the key, later ones belong to the value, and a line without
// "=" is a key with the empty value. Nothing is trimmed, a carriage return is
// an ordinary character, and there are no comments, sections or escapes. A
// line whose key and value are both empty carries no record. A key may stand
// on several lines; keys and values compare with CompareNoCase. A key that
// holds "=", or a key or value that holds a line feed, does not survive a
// write and a read.

// Errors. LoadKeyValueFile and FileLacksUtf16Bom report no failure of the
// file itself. SaveKeyValueFile throws one of these codes as a bare int:
//   KeyValueFileCannotCreate  nothing was changed: the path is empty or has
//                             no encoding, or the file can be neither
//                             replaced nor written (see FileReplacement.h).
//   KeyValueFileCannotWrite   a key or value has no encoding in the locale
//                             (found before anything is written), or the
//                             text could not be written or flushed; the
//                             existing file holds its old text.
// Each of the two notes its reason for this thread (core/FailureReport.h).
// An allocation or string error passes on to the caller of any of them.
constexpr int KeyValueFileCannotCreate = 1;
constexpr int KeyValueFileCannotWrite = 2;

// Adds the records of the file at `path` to `map` in file order with
// MultiValueMap::AddValueCopy (so a value equal to one already held under the
// same key is dropped); the map is not emptied first. A file that cannot be
// opened leaves the map as it was and is not reported; a read error ends the
// reading like the end of the file. Only a regular file is read: a named
// pipe, a device or a directory at the path is looked at without being opened
// in a way that could block, and contributes nothing. A file that begins with
// the mark FF FE is read as UTF-16LE text. After an allocation or string
// error the records added before it stay.
void LoadKeyValueFile(const WideString& path, MultiValueMap& map);

// True when the regular file at `path` opens for reading and its first two
// bytes exist and are not FF FE; false otherwise.
[[nodiscard]] bool FileLacksUtf16Bom(const WideString& path);

// Writes, for each entry in map order and each of its values in order, the
// line key "=" value and a line feed; an entry without values writes nothing.
// The text is always in the locale's encoding, also over a UTF-16LE file.
// The file gets the text as a whole through ReplaceFileContents: a new file
// renamed over it, or the file rewritten in place where a new file would
// change it (another name, another owner, a directory that refuses a new
// file); a failed write leaves the old text.
void SaveKeyValueFile(const WideString& path, const MultiValueMap& map);
