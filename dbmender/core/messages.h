// The texts the patch program shows its user: the login table of the login
// dialog and the patch table of the main module, each in Czech (1029) and
// English (1033), looked up by id and language with "<br>" (in any case)
// turned into CR LF; the login dialog's message box (qxMessage) and the main
// module's (ShowMessage), and the choice between a Czech and an English text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "cls_user.h"

namespace dbmender {

// The title of the program's own message boxes.
inline constexpr const char* kProgramTitle = "Dbmender";
// The title qxMessage uses when it is given none.
inline constexpr const char* kClientTitle = "Corvanta";

// A message box with the program's own title; returns 0.
int ShowMessage(std::string_view prompt, int buttons);
// `czech` when the user's language (gintLanguage) is Czech, else `english`.
std::string LangText(std::string_view czech, std::string_view english);

// Every "<br>", in any case, replaced by CR LF.
std::string ReplaceLineBreaks(std::string_view text);

// A message table: key id + "_" + language, filled on first use.
class MessageTable {
public:
    bool empty() const noexcept { return texts_.empty(); }
    void add(int id, std::string_view czech, std::string_view english);
    void clear() noexcept { texts_.clear(); }
    // The text of `id` in `langId` ("<br>" not yet replaced), else `id` itself.
    std::string lookup(std::string_view id, std::int32_t langId) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// The main module's GetMessageFromID: the patch table (ids 1 to 17). After
// the login the user's language holds whatever is passed; -1 means the
// program's language (gintLanguage), 0 Czech.
std::string GetMessageFromID(std::string_view id, std::int32_t langId);
std::string GetMessageFromID(std::int32_t id, std::int32_t langId);
// Empties the patch table, so the next lookup fills it again (it reads the
// "TEXTAF" switch when it is filled). For tests.
void ResetPatchMessagesForTests();

// A message for qxMessage: a message id of the login table, or a text.
using MessageArg = std::variant<std::int32_t, std::string>;

// The login dialog's messages: its table (kept for the dialog's life) and
// its message box. `user` is the dialog's user object, or none.
class LoginMessages {
public:
    // The text of `id`: -1 means the user's language when there is a user
    // (else no text matches and the id comes back), 0 Czech.
    std::string GetMessageFromID(std::string_view id, std::int32_t langId, const clsUser* user);

    // Shows a message (an id of the table or a text) in a message box with
    // the style buttons + icon and the title ("Corvanta" when empty); returns
    // the button that closed it, 0 after an unexpected error. A langId of -1
    // becomes the user's language (written back) when there is a user. The
    // two numbers only appear in the entry line.
    std::int32_t qxMessage(const MessageArg& message, std::int32_t buttons, std::int32_t icon, std::string_view title,
                           std::int32_t number1, std::int32_t number2, std::int32_t& langId, const clsUser* user);

private:
    void fill();

    MessageTable table_;
};

}  // namespace dbmender
