// The history and bookmarks files: one list of strings in Qt's data-stream
// encoding (a 32-bit count, then each string as a 32-bit byte length and
// UTF-16 text).
#pragma once

#include <QByteArray>
#include <QStringList>

// Decodes a whole file's bytes into `list`. Returns false for bytes that do
// not decode, among them a count larger than the bytes could hold, which is
// taken for damage before anything is reserved for it.
bool decodeStringList(const QByteArray &bytes, QStringList &list);

QByteArray encodeStringList(const QStringList &list);
