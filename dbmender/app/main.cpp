// The patch program: its start-up, then the window system until the flow
// ends the program or the main window is closed.
#include <QApplication>

#include <cstdio>
#include <optional>

#include "core_dumps.h"
#include "display_check.h"
#include "exit_codes.h"
#include "instance_lock.h"
#include "program_values.h"
#include "start_up.h"
#include "user_interface.h"

int main(int argc, char* argv[])
{
    // Before anything else: the password the login yields must never reach a core file.
    dbmender::ForbidCoreDumps();
    // Qt would abort without a display; the program says what is missing.
    if (const auto missing = dbmender::MissingDisplayText()) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return dbmender::kExitStartFailed;
    }
    QApplication app(argc, argv);
    dbmender::SetCommandLineFromArguments(argc, argv);
    // Taken by Main once it knows the client folder, held until the end.
    std::optional<dbmender::InstanceLock> lock;
    int exitCode = 0;
    {
        dbmender::frmMain window;
        dbmender::SetUserInterface(&window);
        const std::optional<int> end = dbmender::Main(window, lock);
        exitCode = end ? *end : app.exec();
        dbmender::SetUserInterface(nullptr);
    }
    return exitCode;
}
