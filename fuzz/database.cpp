// The database reader, bytes in: it loads the entries or returns an error
// value, never crashes; what it loads is sorted and can be looked up. A
// first byte 'K' loads it with the key "fuzz" (/K): a database the key
// verifies loads without the key as well, to the same entries. Read in
// parts side by side, any database gives the same entries or the same error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crclist/crclist.h"
#include "fuzz_support.h"
#include "pipeline/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses the delimiter now and then, as /D does.
    char delimiter = '\t';
    if (size > 1 && data[0] == 'D') {
        delimiter = static_cast<char>(data[1]);
        data += 2;
        size -= 2;
    }
    bool keyed = false;
    if (size > 0 && data[0] == 'K') {
        keyed = true;
        ++data;
        --size;
    }
    const std::string path = fuzz_support::ScratchFileWith(data, size);
    CrcList list;
    StatusLine status;
    status.Quiet = true;
    static const uint8_t KEY[] = {'f', 'u', 'z', 'z'};
    static const MacStream key = KeyedMac(KEY, sizeof KEY);
    CrcListError error = ReadCrcList(list, path, delimiter, status, keyed ? key.get() : nullptr);
    if (keyed && !error) {
        CrcList plain;
        if (ReadCrcList(plain, path, delimiter, status) ||
            plain.Entries.size() != list.Entries.size())
            fuzz_support::Fault("a verified database reads otherwise without its key");
    }
    if (!keyed) {
        static Pipeline* const line = StartPipeline(3);
        CrcList parts;
        const CrcListError partsError =
            ReadCrcList(parts, path, delimiter, status, nullptr, nullptr, line, 2);
        if (partsError.Code != error.Code || partsError.Message != error.Message)
            fuzz_support::Fault("read in parts, the database gives another error");
        if (!error && parts.Entries.size() != list.Entries.size())
            fuzz_support::Fault("read in parts, the database gives other entries");
        for (size_t i = 0; !error && i < list.Entries.size(); ++i) {
            const CrcEntry& a = list.Entries[i];
            const CrcEntry& b = parts.Entries[i];
            if (a.Name != b.Name || !(a.Stamp == b.Stamp) || a.Crc != b.Crc || a.Flags != b.Flags)
                fuzz_support::Fault("read in parts, the database gives other entries");
        }
    }
    if (error) {
        if (error.Message.empty())
            fuzz_support::Fault("an error without a message");
        return 0;
    }
    for (size_t i = 1; i < list.Entries.size(); ++i)
        if (CompareEntryNames(list.Entries[i - 1].Name, list.Entries[i].Name) > 0)
            fuzz_support::Fault("entries out of order");
    for (const CrcEntry& entry : list.Entries)
        if (FindAndMarkCrcEntry(list, entry.Name) == nullptr)
            fuzz_support::Fault("a loaded entry is not found");
    return 0;
}
