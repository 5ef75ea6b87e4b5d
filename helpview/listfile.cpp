#include "helpview/listfile.h"

#include <QDataStream>
#include <QIODevice>

namespace {

// Every string takes at least its 32-bit length field.
constexpr qint64 kLeastBytesPerString = 4;

}  // namespace

bool decodeStringList(const QByteArray &bytes, QStringList &list)
{
    list.clear();
    QDataStream in(bytes);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    // The toolkit reserves room for the count before it reads a string, so
    // a damaged count would ask for gigabytes: it is checked against what
    // the file can hold first. (0xFFFFFFFE would announce a 64-bit count,
    // which no list of ours needs.)
    if (count >= 0xFFFFFFFEu || qint64(count) > (qint64(bytes.size()) - 4) / kLeastBytesPerString)
        return false;
    in.device()->seek(0);
    in >> list;
    if (in.status() != QDataStream::Ok) {
        list.clear();
        return false;
    }
    return true;
}

QByteArray encodeStringList(const QStringList &list)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << list;
    return bytes;
}
