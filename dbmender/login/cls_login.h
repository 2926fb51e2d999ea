// clsLogin: logs a user in to the client's local SQL Server and hands back a
// clsUser with the database login the rest of the program uses. Three login
// types: a certificate in a PKCS#12 file (0), a certificate on a chip card
// (1), both verified through a crypto device, and a local database user with
// a password (2). Certificate users log in under a name read from their
// certificate with a password derived from it; because the client made its
// logins in several ways over time, a refused login falls back through the
// older name and hash forms. It makes sure the SQL Server service runs,
// connects with retries, remembers the last login's choices under the
// current user's key and records the login type in the database. The login
// dialog also polls the card reader through it.
//
// Passwords, PINs and hashes are never written to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cls_user.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "keyvance/outside.h"
#include "login_clock.h"
#include "winplat/comptr.h"

namespace dbmender_test {
struct ClsLoginTestAccess;
}

namespace dbmender {

// Login types.
inline constexpr std::int32_t kLoginCertificateFile = 0;
inline constexpr std::int32_t kLoginCard = 1;
inline constexpr std::int32_t kLoginLocal = 2;

// Kinds of last-login values (their value names under the registry path).
enum LastLoginKind : std::int32_t {
    kLastType = 0,
    kGlobalName = 1,
    kLocalName = 2,
    kLanguage = 3,
    kCardLanguage = 4,
    kLocalLanguage = 5,
    kIsAutoRepl = 6,
    kIsCardAutoRepl = 7,
};

// The message a failed Login leaves for the user: a message id of the login
// table, or after a failed certificate verification 25500 with the reason's
// id.
struct LoginErrorMessage {
    std::int32_t id = 38827;
    std::optional<std::int32_t> reason;

    // What the dialog shows: the reason when there is one, else the id.
    std::int32_t shown() const noexcept { return reason.value_or(id); }
};

class clsLogin {
public:
    // Hooks the caller may set; unset, lErrMsg stays 0 and the retry flag False.
    using OnLoginHandler = std::function<void(std::int32_t& lErrMsg, bool& tryAgain, std::string_view passPIN,
                                              bool autoRepl, clsUser& user)>;
    using OnCheckDBVerHandler = std::function<void(std::int32_t& lErrMsg, bool& tryAgain, clsUser& user)>;

    explicit clsLogin(LoginClock& clock = systemLoginClock());
    ~clsLogin();
    clsLogin(const clsLogin&) = delete;
    clsLogin& operator=(const clsLogin&) = delete;

    // The card reader, through a card device made on first use: its state
    // (0 without a device), whether it has a PIN pad (1; -1 without a
    // device), whether the card's last PIN try is left.
    std::int32_t CheckCardState();
    std::int32_t IsReaderPINPad();
    bool GetIsLastTry();
    // True when the card offers a different number of certificates with and
    // without the certificate filter (left on afterwards).
    bool IsSelfSignCert(std::string_view pin);

    void setADOConnectionString(std::string connectionString) { connectionString_ = std::move(connectionString); }
    void setRegistryPath(std::string path) { registryPath_ = std::move(path); }
    // The folder whose html/Forms/Login/LastLogin.txt holds the older
    // last-login values (the program's own folder unless set).
    void setProgramFolder(std::string folder) { programFolder_ = std::move(folder); }

    std::string GetLastLoginValue(std::int32_t kind, std::string_view defaultValue);

    // Logs in: 0 with `user` set, else the message id (also in `message`),
    // or -1 after an unexpected error. `userName` is the certificate file's
    // path for type 0, the user's name for type 2, unused for type 1.
    std::int32_t Login(std::int32_t loginType, std::string_view userName, std::string_view password,
                       std::int32_t languageId, bool autoRepl, std::shared_ptr<clsUser>& user,
                       LoginErrorMessage& message);

    OnLoginHandler OnLogin;
    OnCheckDBVerHandler OnCheckDBVer;

    // The data source of a connection string, read by ADO's rules
    // (winplat/ado.h); empty when there is none or the string is malformed.
    static std::string GetSQLServer(std::string_view connectionString);
    // 0 when the PIN has exactly four decimal digits, else 38824.
    static std::int32_t CheckPINFormat(std::string_view pin) noexcept;
    // The value name of a last-login kind; empty for an unknown kind.
    static std::string LastLoginValueName(std::int32_t kind);

private:
    friend struct dbmender_test::ClsLoginTestAccess;

    // The database login of a local or a verified certificate user, with the
    // hash component of this Login call (each call makes its own, so that a
    // call made while another one waits never takes it from that one).
    std::int32_t loginLocal(clsUser& user, std::string_view password, _ICCryptoUtil& hasher);
    std::int32_t loginCertificate(clsUser& user, _ICCryptoUtil& hasher);
    bool SaveLastLogin(std::int32_t loginType, std::string_view name, std::int32_t languageId, bool autoRepl);
    bool SaveLoginTypeToDB(std::int32_t loginType, const clsUser& user);
    std::int32_t TryDatabaseConection(clsUser& user);
    bool ChangeSQLServerState(std::string_view server, std::int32_t newStatus, std::int32_t seconds);
    std::string decimalSerial(_ICCertificate& certificate, _ICCryptoUtil& hasher);
    std::string readOlderLastLogin(std::int32_t kind);
    _ICDeviceCfg* cardDevice();

    LoginClock& clock_;
    std::string connectionString_;
    std::string registryPath_;
    std::string programFolder_;
    winplat::ComPtr<_ICDeviceCfg> card_;
};

}  // namespace dbmender
