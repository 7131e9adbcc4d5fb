// Reading and writing key=value text files (the launcher's configuration
// files) to and from a MultiValueMap.
#pragma once

#include "core/StringCollections.h"
#include "core/WideString.h"

// The format: text in the locale's multibyte encoding, no byte-order mark.
// Every line ends at a line feed (the writer ends every line with exactly
// one; the reader also takes a last line without one) and is one record: the
// first "=" ends the key, later ones belong to the value, and a line without
// "=" is a key with the empty value. Nothing is trimmed, a carriage return is
// an ordinary character, and there are no comments, sections or escapes. A
// line whose key and value are both empty carries no record. A key may stand
// on several lines; keys and values compare with CompareNoCase. A key that
// holds "=", or a key or value that holds a line feed, does not survive a
// write and a read.

// Thrown (as a bare int) by SaveKeyValueFile.
constexpr int KeyValueFileCannotCreate = 1;
constexpr int KeyValueFileCannotWrite = 2;

// Adds the records of the file at `path` to `map` in file order with
// MultiValueMap::AddValueCopy (so a value equal to one already held under the
// same key is dropped); the map is not emptied first. A file that cannot be
// opened leaves the map as it was and is not reported; a read error ends the
// reading like the end of the file. A NUL byte ends the text of the 1024-byte
// read in which it stands, and one at the start of a read ends the reading.
// Bytes that the locale cannot decode are passed over one at a time; a
// character cut off by the end of the file is dropped. An allocation or
// string error passes on to the caller, and the records added before it stay.
void LoadKeyValueFile(const WideString& path, MultiValueMap& map);

// True when the file opens for reading and its first two bytes exist and are
// not FF FE; false otherwise.
[[nodiscard]] bool FileLacksUtf16Bom(const WideString& path);

// Writes, for each entry in map order and each of its values in order, the
// line key "=" value and a line feed; an entry without values writes nothing.
// The file is replaced as a whole: the text goes into a new file in the same
// directory, is flushed to disk and renamed over the path (over the file that
// a symbolic link points to), with the permission bits of the file it
// replaces. Throws KeyValueFileCannotCreate (1) when the new file cannot be
// created or the existing file is not writable, nothing having changed, and
// KeyValueFileCannotWrite (2) when the text cannot be written, flushed or put
// in place, in which case the new file is removed and the existing file stays
// exactly as it was.
void SaveKeyValueFile(const WideString& path, const MultiValueMap& map);
