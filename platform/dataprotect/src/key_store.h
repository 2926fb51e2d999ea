// The master keys: where they live, how the first use creates one, and the
// checks a key file must pass before its bytes are trusted.
//
// A user key is private to its user: its folder must belong to the user and
// be writable by nobody else, the file must belong to the user and be
// readable by nobody else (created 0700 / 0600). The machine key may be read
// by every local user (folder 0755, file 0644) but must belong to root or to
// the user and be writable by nobody else. A file or folder failing these
// checks is refused (ERROR_ACCESS_DENIED), never repaired; a key file of the
// wrong size is refused with ERROR_INVALID_DATA.
//
// A new key is written to a temporary file and linked into place only if no
// key exists yet, so processes racing on first use all end up with the one
// key that won.
#pragma once

#include "blob_format.h"
#include "secret_bytes.h"

namespace winplat::dpapi {

enum class KeyAccess {
    Load,          // a missing key fails with ERROR_INVALID_DATA
    LoadOrCreate,  // a missing key (and its folders) is created
};

// Reads the master key of `scope` into `key`; throws DpapiError.
void loadMasterKey(KeyScope scope, KeyAccess access, MasterKey& key);

}  // namespace winplat::dpapi
