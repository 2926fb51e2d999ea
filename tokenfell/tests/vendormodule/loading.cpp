// Loading the stand-in module's configuration: the file, and the objects'
// files turned into PKCS#11 objects with their attributes.
#include <cstring>
#include <fstream>

#include "module.h"

namespace vendormodule {

namespace {

// The limit is 1 << 20 = 1048576 bytes and applies to the configuration file and to each object
// file.
constexpr size_t kMaxFileSize = 1 << 20;  // configuration and object files

Bytes readBounded(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ConfigError("cannot read \"" + path + "\"");
    Bytes content;
    char buffer[4096];
    // Testing gcount keeps the final short chunk, whose read sets failbit. The size is checked
    // after each chunk, so a 1048576-byte file passes and a 1048577-byte file throws, after
    // reading at most one chunk past the limit. An empty file gives empty bytes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.insert(content.end(), buffer, buffer + in.gcount());
        if (content.size() > kMaxFileSize)
            throw ConfigError("\"" + path + "\" is too large");
    }
    return content;
}

Bytes ulongBytes(CK_ULONG value)
{
    // Uses the native width and byte order of CK_ULONG, the form PKCS#11 uses for ulong attribute
    // values.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolBytes(bool value) { return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)}; }

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Object makeObject(const ObjectConfig& config, const SlotConfig& slot, CK_OBJECT_HANDLE handle)
{
    Object object;
    object.handle = handle;
    object.objectClass = config.objectClass;
    // Every class reads its file, so a missing or oversized file throws ConfigError even for a
    // certificate.
    const Bytes content = readBounded(config.file);
    auto& attributes = object.attributes;
    attributes[CKA_CLASS] = ulongBytes(config.objectClass);
    attributes[CKA_TOKEN] = boolBytes(true);
    attributes[CKA_MODIFIABLE] = boolBytes(false);
    attributes[CKA_ID] = config.id;
    attributes[CKA_LABEL] = textBytes(config.label);
    if (config.objectClass == CKO_CERTIFICATE) {
        attributes[CKA_PRIVATE] = boolBytes(false);
        attributes[CKA_CERTIFICATE_TYPE] = ulongBytes(CKC_X_509);
        // The file's bytes are stored unchanged, so a PEM certificate is served as PEM.
        attributes[CKA_VALUE] = content;
        if (const auto fields = certificateFields(content)) {
            attributes[CKA_SUBJECT] = fields->subject;
            attributes[CKA_ISSUER] = fields->issuer;
            attributes[CKA_SERIAL_NUMBER] = fields->serialNumber;
        }
        return object;
    }
    const bool isPrivateKey = config.objectClass == CKO_PRIVATE_KEY;
    object.key = isPrivateKey ? loadPrivateKey(content) : loadPublicKey(content);
    // Unlike certificates, a key object fails the whole load when no RSA key is found.
    if (!object.key)
        throw ConfigError("no RSA " + std::string(isPrivateKey ? "private" : "public") + " key in \"" +
                          config.file + "\"");
    // With the default slot flags, private keys are marked private. A slot whose flags omit
    // CKF_LOGIN_REQUIRED exposes them with CKA_PRIVATE false.
    object.isPrivate = isPrivateKey && (slot.flags & CKF_LOGIN_REQUIRED) != 0;
    attributes[CKA_PRIVATE] = boolBytes(object.isPrivate);
    attributes[CKA_KEY_TYPE] = ulongBytes(CKK_RSA);
    attributes[CKA_MODULUS] = modulus(object.key.get());
    // Derived from the byte length, so the value is always a multiple of 8; for example, 256 bytes
    // gives 2048.
    attributes[CKA_MODULUS_BITS] = ulongBytes(keyBytes(object.key.get()) * 8);
    attributes[CKA_PUBLIC_EXPONENT] = publicExponent(object.key.get());
    if (isPrivateKey) {
        attributes[CKA_SIGN] = boolBytes(true);
        attributes[CKA_DECRYPT] = boolBytes(false);
        attributes[CKA_SENSITIVE] = boolBytes(true);
        attributes[CKA_EXTRACTABLE] = boolBytes(false);
        // These attributes have no stored value and are only named as sensitive.
        object.sensitive = {CKA_VALUE, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2};
    } else {
        attributes[CKA_VERIFY] = boolBytes(true);
        attributes[CKA_ENCRYPT] = boolBytes(false);
    }
    if (config.modulusHidden)
        object.sensitive.insert(CKA_MODULUS);
    return object;
}

}  // namespace

Loaded load(const std::string& path)
{
    Loaded loaded;
    const Bytes content = readBounded(path);
    loaded.text.assign(content.begin(), content.end());
    // A ConfigError from parsing, or from any object's file below, leaves nothing loaded.
    loaded.config = parseConfig(loaded.text);
    for (size_t slotIndex = 0; slotIndex < loaded.config.slots.size(); ++slotIndex) {
        Slot slot{loaded.config.slots[slotIndex], {}};
        for (size_t objectIndex = 0; objectIndex < slot.config.objects.size(); ++objectIndex) {
            // For example, slot 0 object 0 gets 0x10001 and slot 1 object 2 gets 0x20003. Handles
            // are never zero and stay unique while each slot has fewer than 65535 objects.
            const CK_OBJECT_HANDLE handle = (slotIndex + 1) * 0x10000 + objectIndex + 1;
            slot.objects.push_back(makeObject(slot.config.objects[objectIndex], slot.config, handle));
        }
        loaded.slots.push_back(std::move(slot));
    }
    return loaded;
}

}  // namespace vendormodule
