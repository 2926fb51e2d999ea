#include "support/vendor_module.h"

#include <sstream>

#include "winplat/text.h"

namespace tftest {

namespace {

// Space-joins words, e.g. {"LOGIN_REQUIRED", "TOKEN_INITIALIZED"} gives "LOGIN_REQUIRED
// TOKEN_INITIALIZED"; an empty list gives "".
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

VendorObject VendorObject::certificate(std::string id, std::filesystem::path file, std::string label)
{
    // The braces follow the field order kind, id, label, file, so the arguments are put in that
    // order here.
    return {"certificate", std::move(id), std::move(label), std::move(file)};
}

VendorObject VendorObject::privateKey(std::string id, std::filesystem::path file, std::string label)
{
    return {"private_key", std::move(id), std::move(label), std::move(file)};
}

VendorObject VendorObject::publicKey(std::string id, std::filesystem::path file, std::string label)
{
    return {"public_key", std::move(id), std::move(label), std::move(file)};
}

VendorObject VendorObject::withModulusHidden() const
{
    // Works on a copy; the object it is called on keeps its own modulusHidden.
    VendorObject hidden = *this;
    hidden.modulusHidden = true;
    return hidden;
}

std::string VendorConfig::text(const std::filesystem::path& traceFile) const
{
    std::ostringstream out;
    out << "[library]\n"
        << "version = " << version << "\n"
        << "manufacturer = " << manufacturer << "\n"
        << "description = " << description << "\n";
    // With an empty path no trace key is written at all.
    if (!traceFile.empty())
        out << "trace = " << traceFile.string() << "\n";
    for (const std::string& rule : failures)
        out << "fail = " << rule << "\n";
    for (const VendorSlot& slot : slots) {
        // Ids are written as given; parseConfig rejects a slot id that appears twice, so the
        // slots' ids must differ.
        out << "\n[slot " << slot.id << "]\n"
            << "token = " << (slot.token ? "yes" : "no") << "\n"
            << "issuer = " << (slot.recognised ? "ours" : "other") << "\n"
            << "label = " << slot.label << "\n"
            << "serial = " << slot.serial << "\n"
            << "flags = " << joined(slot.flags) << "\n";
        // An empty pin leaves the pin key out instead of writing an empty value.
        if (!slot.pin.empty())
            out << "pin = " << slot.pin << "\n";
        out << "pinpad = " << slot.pinpad << "\n"
            << "pin_change = " << slot.pinChange << "\n";
        // With no mechanisms no line is written, and parseConfig then gives the slot every
        // mechanism of its table.
        if (!slot.mechanisms.empty())
            out << "mechanisms = " << joined(slot.mechanisms) << "\n";
        // file= goes last because the parser takes everything after it to the end of the line; id
        // must have an even number of hex digits and label must have no blanks, since the parser
        // ends a label at the next blank.
        for (const VendorObject& object : slot.objects)
            out << object.kind << " = id=" << object.id << " label=" << object.label
                << (object.modulusHidden ? " modulus=hidden" : "") << " file=" << object.file.string() << "\n";
        for (const std::string& rule : slot.failures)
            out << "fail = " << rule << "\n";
        // Empty strings leave these keys out; a value must be a number that parseConfig accepts.
        if (!slot.signLength.empty())
            out << "sign_length = " << slot.signLength << "\n";
        if (!slot.digestLength.empty())
            out << "digest_length = " << slot.digestLength << "\n";
        if (!slot.signedLength.empty())
            out << "signed_length = " << slot.signedLength << "\n";
    }
    return out.str();
}

VendorModule::VendorModule(const TempFolder& folder, const VendorConfig& config)
    : configPath_(folder.path() / "vendorpkcs11.conf"),
      tracePath_(folder.path() / "vendorpkcs11.trace"),
      config_(config),
      env_("VENDORPKCS11_CONFIG", configPath_.string())
{
    // Writes the file in the constructor, so it exists before the module can read it; update()
    // sets config_ again.
    update(config);
}

void VendorModule::update(const VendorConfig& config)
{
    config_ = config;
    // The trace path is handed over only when config_.trace is set, so switching trace off in an
    // update() drops the trace key.
    writeFile(configPath_, config_.text(config_.trace ? tracePath_ : std::filesystem::path()));
}

std::string VendorModule::libraryPath() { return tftest::libraryPath("libvendorpkcs11.so"); }

std::u16string VendorModule::libraryPath16() { return winplat::utf8ToUtf16(libraryPath()); }

std::vector<std::string> VendorModule::trace() const
{
    std::vector<std::string> lines;
    // Each line of the trace file becomes one entry, in the order written.
    std::istringstream in(readFile(tracePath_));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> VendorModule::calls(const std::string& function) const
{
    std::vector<std::string> found;
    for (const std::string& line : trace()) {
        // Compares the first function.size() + 1 characters with function plus a blank, so
        // "C_Sign" matches "C_Sign session=1 ..." but not "C_SignInit ...".
        if (line.compare(0, function.size() + 1, function + " ") == 0)
            found.push_back(line);
    }
    return found;
}

// Empties the trace file rather than removing it.
void VendorModule::clearTrace() const { writeFile(tracePath_, {}); }

}  // namespace tftest
