// The card device loads the card library by its default name
// ("MOPKCS11.DLL") when the login names none. This build's default-card
// folder holds the vendor stand-in under that name; the loader reads its
// search path only when a program starts, so a test program that needs it
// starts itself once more with the folder on the path.
#pragma once

namespace dbmender_test {

// Call first in main: returns when the folder is on the loader's path,
// else starts the program again with it (and returns only if that fails).
void useDefaultCardLibrary(char* argv[]);

}  // namespace dbmender_test
