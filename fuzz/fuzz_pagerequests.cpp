// The help viewer's page-request reader on a pipe holding any bytes, closed
// after them: it hands on requests of at most the longest path's bytes, in
// the order of the bytes, and always ends its reading.
#include "fuzz/fuzz_support.h"
#include "helpview/pagerequests.h"

#include <QCoreApplication>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // What a pipe holds without a reader.
    const size_t length = std::min<size_t>(size, 60000);
    int pipeFds[2];
    FUZZ_CHECK(::pipe2(pipeFds, O_CLOEXEC) == 0);
    FUZZ_CHECK(::write(pipeFds[1], data, length) == static_cast<ssize_t>(length));
    ::close(pipeFds[1]);
    {
        PageRequestReader reader(pipeFds[0]);
        qint64 delivered = 0;  // UTF-16 units: never more than the bytes they came from
        int requests = 0;
        QObject::connect(&reader, &PageRequestReader::pageRequested, [&](const QString &path) {
            FUZZ_CHECK(path.size() <= PageRequestReader::maxPathBytes);
            delivered += path.size();
            ++requests;
        });
        for (int i = 0; i < 100 && reader.isReading(); ++i) {
            QCoreApplication::processEvents();
        }
        FUZZ_CHECK(!reader.isReading());  // the closed pipe ends it
        // Each request took its 4-byte length and its path.
        FUZZ_CHECK(qint64(requests) * 4 + delivered <= qint64(length));
    }
    ::close(pipeFds[0]);
    return 0;
}
