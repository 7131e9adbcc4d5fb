// The language of the toolkit's own texts (stock buttons, the folder
// chooser), and the environment of the programs that the installer starts,
// which that language must not reach.
#pragma once

#include <glib.h>

#include "core/WideString.h"

// Gives the toolkit `language` (a value for LANGUAGE) for its own texts,
// after remembering what LANGUAGE was when the installer was started. The
// toolkit translates each of its texts when it first needs it (a message
// box's buttons, the folder chooser's texts), and LANGUAGE decides that
// translation, so the setting stays for the whole run.
// The first call remembers the start's LANGUAGE; later calls only set the
// toolkit's. Call it before the toolkit starts and before any other thread
// exists.
void SetToolkitLanguage(const NarrowString& language);

// The toolkit's translations ignore LANGUAGE while the messages category is
// the C or POSIX locale: then this switches that one category to a UTF-8
// locale that the system has (C.UTF-8 where there is one). Text conversions
// follow the character category, which stays. Call it before the toolkit
// starts; nothing happens when the system has no such locale.
void LetToolkitTranslationsFollowLanguage();

// The process's environment with LANGUAGE as it was when the installer was
// started (set to that value, or absent): what every program that the
// installer starts gets, through SetUtilityEnvironment. A new array; free it
// with g_strfreev.
gchar** StartedProgramEnvironment();
