/*
 * Ties one import record to the lifetime of an object: the constructor opens it, the accessors
 * check isOpen before they use it, and the destructor closes it.
 */
#include "dvout/transmit/ImportedFile.h"

#include "platform/aviimport.h"

#include <QByteArray>
#include <QFile>

DVImportCalls DVImportCalls::platform()
{
    // Filled by position, so the order must match the fields of DVImportCalls.
    return {importOpen, loadRawDVFrameData, importClose, importFrameCount};
}

ImportedFile::ImportedFile(const DVImportCalls &importCalls, const QString &fileName)
    : calls(importCalls), record(std::make_unique<ImportRecord>())
{
    const QByteArray localPath = QFile::encodeName(fileName);
    // Only the low byte of the layer's answer counts.
    isOpen = (calls.open(localPath.constData(), record.get()) & 0xFF) != 0;
}

ImportedFile::~ImportedFile()
{
    // Also runs after a failed open, so the close call must accept such a record.
    calls.close(record.get());
}

int ImportedFile::width() const
{
    return isOpen ? record->width : 0;
}

int ImportedFile::height() const
{
    return isOpen ? record->height : 0;
}

int ImportedFile::frameCount() const
{
    return isOpen && calls.frameCount ? calls.frameCount(record->frameSource) : -1;
}

int ImportedFile::load(unsigned char *buffer, int index) const
{
    return isOpen && calls.load ? calls.load(record->frameSource, buffer, index) : 0;
}
