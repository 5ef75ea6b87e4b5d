// The RIFF parser and the AVI directory dump on any bytes. A parse either
// fails through RIFFError or gives a directory in which every list holds
// exactly its children and every chunk lies within the file; the dump then
// reads each index chunk back within its length.
#include "capture/riff/avi.h"
#include "fuzz/fuzz_support.h"

#include <memory>

namespace {

fuzz::InputFile *input;

void checkDirectory(const AVIFile &avi, size_t fileSize)
{
    const int count = avi.DirectorySize();
    std::vector<int64_t> childBytes(static_cast<size_t>(count), 0);
    for (int i = 1; i < count; ++i) {
        const RIFFDirEntry entry = avi.GetDirectoryEntry(i);
        FUZZ_CHECK(entry.list >= 0 && entry.list < i);
        FUZZ_CHECK(entry.length >= 0 && entry.offset >= 8);
        childBytes[static_cast<size_t>(entry.list)] += int64_t(entry.length) + 8;
        if (entry.name == 0) {  // a chunk: the parser saw its data in the file
            FUZZ_CHECK(uint64_t(entry.offset) + uint64_t(entry.length) <= fileSize + 1);
        }
    }
    for (int i = 1; i < count; ++i) {
        const RIFFDirEntry entry = avi.GetDirectoryEntry(i);
        if (entry.name != 0) {  // a list: its type code and its children
            FUZZ_CHECK(entry.length == 4 + childBytes[static_cast<size_t>(i)]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input = new fuzz::InputFile;
    fuzz::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input->Write(data, size);
    std::unique_ptr<AVIFile> avi = AVIFile::OpenExisting(input->Path());
    try {
        avi->ParseRIFF();
        checkDirectory(*avi, size);
    } catch (const RIFFError &) {
        // A damaged file is refused; what was parsed before is dumped all
        // the same, as a user debugging it would.
    }
    try {
        avi->PrintDirectory();
    } catch (const RIFFError &) {
    }
    return 0;
}
