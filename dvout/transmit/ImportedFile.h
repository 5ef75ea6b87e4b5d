// One file opened through the AVI import layer: the one owner of an import
// handle in the output program (the transmitter, the validity check, the
// preview and the audio check of a play-out). Needs Qt Core only, so that
// the check links neither the transmitter nor widgets.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

struct ImportRecord;

// The AVI import layer's calls, as its users make them; tests put stand-ins
// in their place.
struct DVImportCalls {
    int (*open)(const char *path, ImportRecord *record);
    int (*load)(std::uint32_t frameSource, unsigned char *buffer, int frameIndex);
    void (*close)(ImportRecord *record);
    // May be left null: every frame count is then unknown.
    int (*frameCount)(std::uint32_t frameSource) = nullptr;

    // The import layer itself.
    static DVImportCalls platform();
};

// A file opened with a record of its own, and closed however its owner
// leaves it.
class ImportedFile {
public:
    ImportedFile(const DVImportCalls &calls, const QString &fileName);
    ~ImportedFile();
    ImportedFile(const ImportedFile &) = delete;
    ImportedFile &operator=(const ImportedFile &) = delete;

    bool opened() const { return isOpen; }
    // The frame size the layer reported; 0 when the file did not open.
    int width() const;
    int height() const;
    // The frames the file's index lists; -1 when it does not tell (or the
    // file did not open).
    int frameCount() const;
    // The bytes of frame `index` into `buffer` (144000 bytes of room); their
    // count, or less than a whole NTSC frame when there is none.
    int load(unsigned char *buffer, int index) const;

private:
    DVImportCalls calls;
    std::unique_ptr<ImportRecord> record;
    bool isOpen = false;
};
