// Small byte helpers shared by the core test files.
#pragma once

#include <string>

#include <cryptopp/queue.h>

#include "cryptoqm/helpers.h"

namespace coretest {

inline CryptoPP::ByteQueue queueOf(const std::string& bytes)
{
    CryptoPP::ByteQueue queue;
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return queue;
}

// Every byte the source holds, which keeps them.
inline std::string contentOf(const CryptoPP::BufferedTransformation& source)
{
    return CryptoQM::blockToString(CryptoQM::toSecByteBlock(source));
}

}  // namespace coretest
