// What a play-out sends before and after the list (a leader of black or of
// colour bars with a 1 kHz tone, a trailer of black, each for a number of
// seconds) and whether the program puts the deck into record itself; kept
// in the settings file, chosen in a dialog of the output window.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QConfig;
class QSpinBox;

struct Mastering {
    enum class Leader { None = 0, Black = 1, Bars = 2 };
    enum class Trailer { None = 0, Black = 1 };

    Leader leader = Leader::None;
    int leaderSeconds = 10;
    Trailer trailer = Trailer::None;
    int trailerSeconds = 10;
    // AV/C RECORD as the first frame goes out, STOP after the last.
    bool deckRecords = false;

    static constexpr int kMinSeconds = 1;
    static constexpr int kMaxSeconds = 600;

    // The keys "LEADER" (0 none, 1 black, 2 bars), "LEADERSECONDS",
    // "TRAILER" (0 none, 1 black), "TRAILERSECONDS" and "DECKRECORDS" (0 or
    // 1) of the settings' current group; a value out of range reads as its
    // default.
    static Mastering read(const QConfig &config);
    void write(QConfig &config) const;

    // The frames of `seconds` at the system's rate (25 or 30000/1001 a second).
    static int framesOf(int seconds, bool pal);

    bool operator==(const Mastering &) const = default;
};

class MasteringDialog : public QDialog {
    Q_OBJECT

public:
    MasteringDialog(const Mastering &current, QWidget *parent = nullptr);
    Mastering choice() const;

private:
    void updateEnabled();

    QComboBox *leader = nullptr;
    QSpinBox *leaderSeconds = nullptr;
    QComboBox *trailer = nullptr;
    QSpinBox *trailerSeconds = nullptr;
    QCheckBox *deckRecords = nullptr;
};
