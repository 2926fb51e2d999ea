// What the SQL-DMO classes share: text conversion, the record of an
// object's last failure, the guard that turns exceptions into SQL-DMO's
// numbers, and the private interface through which a restore object reaches
// the connection of a server object.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "winplat/comutil.h"
#include "winplat/sql_engine.h"
#include "winplat/sqldmo.h"

namespace winplat::dmo {

// The server object's connection, for the restore object of the same module.
struct ServerConnection : IUnknown {
    static constexpr IID iid = {0x51ADD837, 0x3F7E, 0x47EE, {0xBC, 0x4A, 0x1C, 0x6B, 0xC0, 0xB9, 0x4B, 0x70}};
    // The live connection; nullptr when the object is not connected.
    virtual SqlConnection* connection() noexcept = 0;

protected:
    ~ServerConnection() = default;
};

std::string toUtf8(BSTR text);
// A new BSTR for an out parameter; E_POINTER for a missing one.
HRESULT toBstr(std::string_view text, BSTR* out) noexcept;

// Carries a failure with a number of its own through LastError::guard.
struct DmoFailure : std::exception {
    DmoFailure(HRESULT number, std::string text) : number(number), text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }
    HRESULT number;
    std::string text;
};

// The last failure of one object, for GetLastErrorInfo.
class LastError {
public:
    HRESULT fail(const SqlError& error);
    HRESULT fail(HRESULT number, std::string description);
    void clear() { description_.clear(), native_ = 0; }
    HRESULT get(BSTR* description, LONG* nativeError) const noexcept;

    // Runs `body`; an exception becomes the object's last failure and its number.
    template <class Body>
    HRESULT guard(Body body) noexcept
    {
        try {
            clear();
            body();
            return S_OK;
        } catch (const SqlError& error) {
            return fail(error);
        } catch (const DmoFailure& failure) {
            return failQuietly(failure.number, failure.what());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& error) {
            return failQuietly(E_UNEXPECTED, error.what());
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    HRESULT failQuietly(HRESULT number, const char* description) noexcept;

    std::string description_;
    LONG native_ = 0;
};

// Throws the SQL-DMO "not connected" failure.
[[noreturn]] void throwNotConnected();

}  // namespace winplat::dmo
