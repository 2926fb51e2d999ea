#include "fake_tds_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tdsfake {

namespace {

constexpr std::uint8_t kTabularResult = 0x04;
constexpr std::uint8_t kPrelogin = 0x12;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kAttention = 0x06;

void put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put64(Bytes& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// UTF-8 to UTF-16LE (the basic plane is enough for tests).
Bytes ucs2(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = c;
        std::size_t extra = 0;
        if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += 1 + extra;
        put16(out, static_cast<std::uint16_t>(code));
    }
    return out;
}

void putBVarchar(Bytes& out, const std::string& text)
{
    const Bytes chars = ucs2(text);
    out.push_back(static_cast<std::uint8_t>(chars.size() / 2));
    out.insert(out.end(), chars.begin(), chars.end());
}

void putUsVarchar(Bytes& out, const std::string& text)
{
    const Bytes chars = ucs2(text);
    put16(out, static_cast<std::uint16_t>(chars.size() / 2));
    out.insert(out.end(), chars.begin(), chars.end());
}

Bytes message(std::uint8_t token, std::int32_t number, int severity, int state, int line, const std::string& text)
{
    Bytes body;
    put32(body, static_cast<std::uint32_t>(number));
    body.push_back(static_cast<std::uint8_t>(state));
    body.push_back(static_cast<std::uint8_t>(severity));
    putUsVarchar(body, text);
    putBVarchar(body, "FAKESQL");
    putBVarchar(body, "");
    put32(body, static_cast<std::uint32_t>(line));
    Bytes out{token};
    put16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes loginAck()
{
    Bytes body{0x01, 0x74, 0x00, 0x00, 0x04};  // SQL interface, TDS 7.4
    putBVarchar(body, "Microsoft SQL Server");
    body.insert(body.end(), {0x0F, 0x00, 0x07, 0xD0});
    Bytes out{0xAD};
    put16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes databaseChange(const std::string& database)
{
    Bytes body{0x01};
    putBVarchar(body, database);
    putBVarchar(body, "master");
    Bytes out{0xE3};
    put16(out, static_cast<std::uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool readAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One whole message (all its packets): its type and payload.
bool readMessage(int fd, std::uint8_t& type, Bytes& payload)
{
    payload.clear();
    for (;;) {
        std::uint8_t header[8];
        if (!readAll(fd, header, sizeof header)) return false;
        type = header[0];
        const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < 8) return false;
        const std::size_t start = payload.size();
        payload.resize(start + length - 8);
        if (!readAll(fd, payload.data() + start, length - 8)) return false;
        if (header[1] & 0x01) return true;
    }
}

void sendMessage(int fd, std::uint8_t type, const Bytes& payload)
{
    std::size_t offset = 0;
    std::uint8_t packetId = 1;
    do {
        const std::size_t chunk = std::min<std::size_t>(payload.size() - offset, 4088);
        const bool last = offset + chunk == payload.size();
        Bytes packet{type, static_cast<std::uint8_t>(last ? 0x01 : 0x00)};
        packet.push_back(static_cast<std::uint8_t>((chunk + 8) >> 8));
        packet.push_back(static_cast<std::uint8_t>((chunk + 8) & 0xFF));
        packet.insert(packet.end(), {0x00, 0x33, packetId++, 0x00});
        packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                      payload.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
        ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        offset += chunk;
    } while (offset < payload.size());
}

// A UTF-16LE text of `chars` characters at `offset` in `data`, as ASCII.
std::string asciiAt(const Bytes& data, std::size_t offset, std::size_t chars)
{
    std::string text;
    for (std::size_t i = 0; i < chars && offset + 2 * i + 1 < data.size(); ++i) {
        text += static_cast<char>(data[offset + 2 * i]);
    }
    return text;
}

std::size_t u16At(const Bytes& data, std::size_t offset)
{
    return offset + 1 < data.size() ? data[offset] | (data[offset + 1] << 8) : 0;
}

Bytes preloginAnswer()
{
    // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17: not supported).
    return {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
}

Bytes loginAnswer(const Bytes& login)
{
    const std::string user = asciiAt(login, u16At(login, 40), u16At(login, 42));
    const std::string database = asciiAt(login, u16At(login, 68), u16At(login, 70));
    Bytes out;
    const auto append = [&out](const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); };
    if (database == "nodb") {
        append(error(4060, 11, 1, 1, "Cannot open database \"nodb\" requested by the login. The login failed."));
    }
    if (user == "refused" || database == "nodb") {
        append(error(18456, 14, 1, 1, "Login failed for user '" + user + "'."));
        append(done(false, -1, true));
        return out;
    }
    append(databaseChange(database.empty() ? "master" : database));
    append(info(5701, 0, 2, 1, "Changed database context to '" + (database.empty() ? "master" : database) + "'."));
    append(loginAck());
    append(done(false));
    return out;
}

}  // namespace

Bytes info(std::int32_t number, int severity, int state, int line, const std::string& text)
{
    return message(0xAB, number, severity, state, line, text);
}

Bytes error(std::int32_t number, int severity, int state, int line, const std::string& text)
{
    return message(0xAA, number, severity, state, line, text);
}

Bytes resultSet(const std::vector<Column>& columns, const std::vector<std::vector<const char*>>& rows)
{
    Bytes out{0x81};
    put16(out, static_cast<std::uint16_t>(columns.size()));
    for (const Column& column : columns) {
        put32(out, 0);       // user type
        put16(out, 0x0009);  // nullable, updatable unknown
        if (column.isInt) {
            out.insert(out.end(), {0x26, 0x04});  // INTN(4)
        } else {
            out.push_back(0xE7);  // NVARCHAR(4000), Latin1_General_CI_AS
            put16(out, 8000);
            out.insert(out.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
        }
        putBVarchar(out, column.name);
    }
    for (const auto& row : rows) {
        out.push_back(0xD1);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const char* cell = c < row.size() ? row[c] : nullptr;
            if (columns[c].isInt) {
                if (cell == nullptr) {
                    out.push_back(0x00);
                } else {
                    out.push_back(0x04);
                    put32(out, static_cast<std::uint32_t>(std::stol(cell)));
                }
            } else if (cell == nullptr) {
                put16(out, 0xFFFF);
            } else {
                const Bytes chars = ucs2(cell);
                put16(out, static_cast<std::uint16_t>(chars.size()));
                out.insert(out.end(), chars.begin(), chars.end());
            }
        }
    }
    return out;
}

Bytes done(bool more, std::int64_t count, bool failed)
{
    std::uint16_t status = 0;
    if (more) status |= 0x0001;
    if (failed) status |= 0x0002;
    if (count >= 0) status |= 0x0010;
    Bytes out{0xFD};
    put16(out, status);
    put16(out, 0xC1);  // SELECT
    put64(out, static_cast<std::uint64_t>(count >= 0 ? count : 0));
    return out;
}

FakeTdsServer::FakeTdsServer(Script script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener_, 4) != 0) {
        throw std::runtime_error("the fake SQL Server has no port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeTdsServer::~FakeTdsServer()
{
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> FakeTdsServer::batches() const
{
    std::lock_guard guard(lock_);
    return batches_;
}

void FakeTdsServer::serve()
{
    for (;;) {
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        converse(peer);
        ::close(peer);
    }
}

void FakeTdsServer::converse(int peer)
{
    std::uint8_t type = 0;
    Bytes payload;
    while (readMessage(peer, type, payload)) {
        if (type == kPrelogin) {
            sendMessage(peer, kTabularResult, preloginAnswer());
        } else if (type == kLogin7) {
            sendMessage(peer, kTabularResult, loginAnswer(payload));
        } else if (type == kSqlBatch) {
            // ALL_HEADERS (its total length first), then the text in UTF-16LE.
            const std::size_t headers = payload.size() >= 4 ? payload[0] | (payload[1] << 8) : 0;
            const std::string batch = asciiAt(payload, headers, (payload.size() - headers) / 2);
            {
                std::lock_guard guard(lock_);
                batches_.push_back(batch);
            }
            sendMessage(peer, kTabularResult, script_(batch));
        } else if (type == kAttention) {
            Bytes answer{0xFD, 0x20, 0x00, 0x00, 0x00};
            put64(answer, 0);
            sendMessage(peer, kTabularResult, answer);
        }
    }
}

}  // namespace tdsfake
