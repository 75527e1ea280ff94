// The user's locale for the window process.
#pragma once

namespace tolvane {

// Takes the user's locale for texts and character classes, so paths and
// texts that are not ASCII reach the toolkit and the file system unchanged.
// When the user's locale does not use UTF-8 (the bare "C" locale of a
// service or a container), the UTF-8 variant of "C" is used for characters.
// Numbers keep the "C" format: files and log lines do not change with the
// user's language.
void useUserLocale();

}  // namespace tolvane
