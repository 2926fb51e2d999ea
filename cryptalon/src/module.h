// What the server's module offers its classes: the start-up of the
// certificate kit when the library is loaded, the one way to reach the kit's
// software crypto provider, and the digest that DigestData and the exported
// QXDigestData share. The kit routines run in the log scope
// "[Baltimore](<routine>)".
#pragma once

#include <memory>
#include <optional>

#include "certkit/crypto_provider.h"
#include "support.h"

// Starts the certificate kit; runs once, before the provider is first asked
// for. A kit that cannot start leaves the server working (the methods that
// need the provider then report ECer_NOPROVIDER).
void Baltimore_Init() noexcept;

// The kit's software crypto provider, asked for afresh on every call; empty
// when the kit could not start.
std::shared_ptr<certkit::CryptoProvider> getTheCryptoProvider() noexcept;

namespace cryptalon {

// The digest that DigestData and QXDigestData compute, after they have
// checked the input's shape: empties *digest (destroying the array it held),
// digests the input in place, and stores a new array with the digest of the
// algorithm whose OID `algorithm` names (SHA-1 when NULL or empty). A failure
// gives its status and error line; the kit's own failures are thrown.
std::optional<ByteArrayFailure> digestByteArray(SAFEARRAY* input, BSTR algorithm, SAFEARRAY** digest);

}  // namespace cryptalon
