// ForbidCoreDumps: keeps the program's secrets out of core files. After the
// login the program holds the database password in memory; a crash must not
// write it into a core file in the current folder. The process is marked not
// dumpable (which also keeps other processes of the user from attaching to
// it), and its core-file size limit is set to 0, which the children it
// starts inherit.
#pragma once

namespace dbmender {

// True when both took effect. Call it first thing in main.
bool ForbidCoreDumps() noexcept;

}  // namespace dbmender
