// The embedded engine: the service of an instance, its connections, and
// the creation of an instance.
#include <system_error>

#include "embedded/catalog.h"
#include "embedded/embedded_connection.h"
#include "embedded/embedded_dialect.h"
#include "embedded/instance.h"
#include "winplat/machine.h"
#include "winplat/sql_embedded.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

// Throws a SqlError of `kind` with error number 0 and `text` as the message.
[[noreturn]] void fail(SqlErrorKind kind, std::string text)
{
    throw SqlError(kind, {0, 16, 1, 1, std::move(text)});
}

// Serves one instance, named by its data source; the Instance keeps the service state, so every
// call re-reads it rather than caching it here.
class EmbeddedEngine final : public SqlEngine {
public:
    explicit EmbeddedEngine(std::string_view dataSource) : dataSource_(dataSource), instance_(dataSource) {}

    std::string dataSource() const override { return dataSource_; }
    const SqlDialect& dialect() const override { return dialect_; }

    // A missing instance reports stopped instead of failing, so stop, pause and resume on it fail
    // with notRunning in requireStarted.
    ServiceStatus status() override
    {
        return instance_.exists() ? instance_.readStatus(SqlErrorKind::serverUnavailable) : ServiceStatus::stopped;
    }

    void start() override
    {
        if (!instance_.exists())
            fail(SqlErrorKind::serviceCannotStart,
                 "The service of instance " + instance_.name() + " cannot start: the instance is not installed.");
        // Anything other than stopped is refused, so a paused instance cannot be started again.
        if (instance_.readStatus(SqlErrorKind::serviceCannotStart) != ServiceStatus::stopped)
            fail(SqlErrorKind::alreadyRunning, "An instance of the service " + instance_.name() + " is already running.");
        // A service without a sound catalog does not come up.
        Catalog catalog(instance_, SqlErrorKind::serviceCannotStart);
        // The catalog check comes before any change, so if the check throws, the leftover
        // snapshots stay and the status is not set to running.
        catalog.check(SqlErrorKind::serviceCannotStart);
        instance_.removeLeftoverSnapshots();
        instance_.writeStatus(ServiceStatus::running);
    }

    void stop() override
    {
        requireStarted();
        instance_.writeStatus(ServiceStatus::stopped);
    }

    void pause() override
    {
        requireStarted();
        instance_.writeStatus(ServiceStatus::paused);
    }

    void resume() override
    {
        requireStarted();
        instance_.writeStatus(ServiceStatus::running);
    }

    // The login time-out is not used; the connection's statements instead wait for locks as long
    // as lockTimeoutFor gives for this data source.
    std::unique_ptr<SqlConnection> connect(const SqlCredentials& credentials, std::string_view database,
                                           LONG /*loginTimeoutSeconds*/) override
    {
        return std::make_unique<EmbeddedConnection>(instance_, credentials, database, lockTimeoutFor(dataSource_));
    }

private:
    // Only stopped counts as not started: stop, pause and resume all go ahead on a paused
    // instance.
    void requireStarted()
    {
        if (status() == ServiceStatus::stopped)
            fail(SqlErrorKind::notRunning, "The service of instance " + instance_.name() + " has not been started.");
    }

    std::string dataSource_;
    Instance instance_;
    EmbeddedDialect dialect_;
};

std::unique_ptr<SqlEngine> makeEmbeddedEngine(std::string_view dataSource)
{
    return std::make_unique<EmbeddedEngine>(dataSource);
}

// The comma expression registers the factory during static initialization and stores true.
const bool registered = (registerSqlEngineFactory(SqlEngineKind::embedded, &makeEmbeddedEngine), true);

}  // namespace

}  // namespace winplat::embedded

namespace winplat {

// Creates the folders and the catalog, then marks the instance running; if a catalog already
// exists, the instance is left unchanged once its status reads back.
void createEmbeddedInstance(std::string_view dataSource, int passwordIterations)
{
    namespace fs = std::filesystem;
    const embedded::Instance instance(dataSource);
    if (const auto denied = instance.unreadablePath())
        embedded::fail(SqlErrorKind::configuration, "This account may not read the instance " + instance.name() +
                                                        ": permission denied on \"" + denied->string() + "\".");
    std::error_code ec;
    // When exists fails, it returns false and sets ec, and the check after this block reports that
    // as a configuration error.
    if (fs::exists(instance.catalogPath(), ec)) {
        // An existing instance stays as it is, if it is sound.
        instance.readStatus(SqlErrorKind::configuration);
        return;
    }
    if (ec)
        embedded::fail(SqlErrorKind::configuration,
                       "The catalog \"" + instance.catalogPath().string() + "\" cannot be read: " + ec.message() + ".");
    // Only the owner may read the catalog and the databases.
    for (const fs::path& folder : {instance.folder(), instance.dataFolder(), instance.backupFolder()}) {
        fs::create_directories(folder, ec);
        if (ec)
            embedded::fail(SqlErrorKind::configuration,
                           "The folder \"" + folder.string() + "\" cannot be made: " + ec.message() + ".");
        // Replacing the permissions with owner_all removes all group and other access.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    embedded::Catalog::create(instance, passwordIterations, samUserName());
    instance.writeStatus(ServiceStatus::running);
}

// No service status is read here, so the administrators can be listed whether the instance is
// running or stopped.
std::vector<std::string> embeddedInstanceAdministrators(std::string_view dataSource)
{
    const embedded::Instance instance(dataSource);
    embedded::Catalog catalog(instance, SqlErrorKind::configuration);
    return catalog.administrators();
}

}  // namespace winplat
