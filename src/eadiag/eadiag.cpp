#include "eadiag/eadiag.h"

#include <cstdio>

#include "crc/crc.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/xattr.h"

namespace {

constexpr const char* TEST_LABEL = "XYZ";
constexpr const char* TEST_EA_FILE = "D:\\TMP\\TEST.EA";
constexpr const char* TEST_CMD_FILE = "D:\\TMP\\TEST.CMD";

// Request list: size field, name length byte, name and its NUL, plus the
// next-entry offset (GEA2LIST). Reply list: size field, next-entry offset,
// flags, name length, value length, name, NUL, value (FEA2LIST).
uint32_t RequestListLength(const std::string& name) {
    return static_cast<uint32_t>(name.size()) + 10;
}
uint32_t ReplyListLength(const std::string& name, uint32_t valueLength) {
    return static_cast<uint32_t>(name.size()) + valueLength + 13;
}

void WriteText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace

std::string EaListingLine(const std::string& path, const std::string& name,
                          const std::string& value, const std::string& label) {
    uint32_t crc = CrcFinish(CrcUpdate(CrcStart(), value.data(), value.size()));
    char check[32];
    std::snprintf(check, sizeof check, "    crc:%04x  ", static_cast<unsigned>(crc & 0xFFFF));
    return path + " + " + name + check + "   " + label + "\r\n";
}

std::string EaQueryFailureText(const std::string& name, uint32_t valueLength) {
    uint32_t replyLength = ReplyListLength(name, valueLength);
    uint32_t requestLength = RequestListLength(name);
    char sizes[96];
    std::snprintf(sizes, sizeof sizes, "  fea_size: %u %lu   gea_size %u %lu ", replyLength,
                  static_cast<unsigned long>(replyLength), requestLength,
                  static_cast<unsigned long>(requestLength));
    return "\nea_name: " + name + sizes;
}

void ListExtendedAttributes(ResolverCache& cache, const std::string& path, int handle,
                            const std::string& label) {
    std::string nativePath = handle >= 0 ? std::string() : ResolveNativePath(cache, path);
    for (uint32_t entryNumber = 1;; ++entryNumber) {
        DenaEntry entry;
        uint32_t count = 1;
        APIRET rc = DosEnumAttribute(nativePath, handle, entryNumber, entry, count);
        if (rc != NO_ERROR) {
            std::printf("\n path: %s  ndx: %u Error %u (0x%x)\n", path.c_str(), entryNumber, rc,
                        rc);
            return;
        }
        if (count == 0)
            return;
        if (entry.cbValue == 0)
            continue;
        std::string value;
        if (DosQueryEaValue(nativePath, handle, entry.szName, value) != NO_ERROR) {
            value.clear();
            WriteText(EaQueryFailureText(entry.szName, entry.cbValue));
        }
        WriteText(EaListingLine(path, entry.szName, value, label));
        std::fputc('\n', stdout);
    }
}

void ListExtendedAttributesOfTestFiles() {
    ResolverCache cache;
    ListExtendedAttributes(cache, TEST_EA_FILE, -1, TEST_LABEL);
    ListExtendedAttributes(cache, TEST_CMD_FILE, -1, TEST_LABEL);
}
