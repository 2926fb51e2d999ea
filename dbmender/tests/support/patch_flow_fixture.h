// PatchFlowFixture: what the tests of the patch flow share. Each test starts
// on the patch instance (patch_instance.h) with an empty version table and
// the client database at version 7, with the recording user interface and
// the log attached; helpers write files into the client folder, run a flow
// and tell whether it ended the program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "messages.h"
#include "patch_instance.h"
#include "recording_ui.h"
#include "registry_access.h"
#include "user_interface.h"

namespace dbmender_test {

class PatchFlowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        patchInstance().use();
        patchInstance().queryClient("DELETE FROM appversion");
        setVersion("7");
    }
    void TearDown() override { setVersion("7"); }

    static std::string message(int id) { return dbmender::GetMessageFromID(id, -1); }
    static void setVersion(const std::string& version)
    {
        patchInstance().queryClient("UPDATE checkpoints SET chk_value = '" + version + "' WHERE chk_id = 'ts_pat'");
    }
    std::string client(const std::string& name) const { return patchInstance().clientFolder() + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(client(name)).parent_path());
        std::ofstream(client(name), std::ios::binary) << text;
    }
    // The patch's script "#patch#/patch.sql": a version line and one row.
    void writePatch(const std::string& version) const
    {
        write("#patch#/patch.sql", "--@@appver=" + version + "\r\nINSERT INTO appversion VALUES ('" + version +
                                       "-row', 1);\r\n" + kGo + "\r\n");
    }
    // Runs `flow`; true when it ended the program.
    template <class Flow>
    bool ends(Flow&& flow)
    {
        try {
            flow();
        } catch (const dbmender::ProgramEnd&) {
            return true;
        }
        return false;
    }
    // The texts of the message boxes shown, but for the warning about a
    // running client, which the client test of a parallel run may cause.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : ui.messageBoxes())
            if (box.text != message(2)) texts.push_back(box.text);
        return texts;
    }
    std::string setting(const char* name) const
    {
        return dbmender::GetSettingNew(dbmender::kClientKey, name, HKEY_LOCAL_MACHINE);
    }

    RecordingUserInterface ui;
    LogCapture log;
};

}  // namespace dbmender_test
