// The help viewer's history and bookmarks files: any bytes either decode or
// are refused (never a huge reservation for a damaged count), and a list
// that decodes is written and read back unchanged.
#include "fuzz/fuzz_support.h"
#include "helpview/listfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QStringList list;
    if (!decodeStringList(bytes, list)) {
        FUZZ_CHECK(list.isEmpty());
        return 0;
    }
    FUZZ_CHECK(qint64(list.size()) * 4 + 4 <= qint64(size));
    const QByteArray again = encodeStringList(list);
    QStringList reread;
    FUZZ_CHECK(decodeStringList(again, reread));
    FUZZ_CHECK(reread == list);
    return 0;
}
