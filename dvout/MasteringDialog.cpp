/*
 * Keeps the leader, trailer and deck-record choices and lets the user edit them. Mastering::read
 * checks the settings numbers against their ranges and write stores them under the same keys; the
 * dialog copies a Mastering into its widgets when built, and choice() reads them back. The enum
 * values serve unchanged as settings numbers and as combo box indexes, so the three must stay in
 * step.
 */
#include "dvout/MasteringDialog.h"

#include "common/config/qconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kLeader = QStringLiteral("LEADER");
const QString kLeaderSeconds = QStringLiteral("LEADERSECONDS");
const QString kTrailer = QStringLiteral("TRAILER");
const QString kTrailerSeconds = QStringLiteral("TRAILERSECONDS");
const QString kDeckRecords = QStringLiteral("DECKRECORDS");

// Accepts 0 to `last`, both included; for the leader `last` is 2, so a stored 3 gives `fallback`.
int readChoice(const QConfig &config, const QString &key, int last, int fallback)
{
    const int value = config.readNumEntry(key, fallback);
    return value >= 0 && value <= last ? value : fallback;
}

int readSeconds(const QConfig &config, const QString &key, int fallback)
{
    const int value = config.readNumEntry(key, fallback);
    return value >= Mastering::kMinSeconds && value <= Mastering::kMaxSeconds ? value : fallback;
}

QSpinBox *secondsBox(int value)
{
    auto *box = new QSpinBox;
    // The range comes first: a spin box starts with a maximum of 99, and setValue() would cut a
    // stored 600 down to it.
    box->setRange(Mastering::kMinSeconds, Mastering::kMaxSeconds);
    box->setValue(value);
    box->setSuffix(MasteringDialog::tr(" s"));
    return box;
}

}  // namespace

Mastering Mastering::read(const QConfig &config)
{
    // The defaults in `m` are the fallbacks, so each key falls back by itself and a bad one leaves
    // the others as read.
    Mastering m;
    m.leader = static_cast<Leader>(
        readChoice(config, kLeader, static_cast<int>(Leader::Bars), static_cast<int>(m.leader)));
    m.leaderSeconds = readSeconds(config, kLeaderSeconds, m.leaderSeconds);
    m.trailer = static_cast<Trailer>(readChoice(
        config, kTrailer, static_cast<int>(Trailer::Black), static_cast<int>(m.trailer)));
    m.trailerSeconds = readSeconds(config, kTrailerSeconds, m.trailerSeconds);
    m.deckRecords = readChoice(config, kDeckRecords, 1, 0) == 1;
    return m;
}

// The seconds are written even when the leader or trailer is None, so a chosen length outlasts
// switching it off.
void Mastering::write(QConfig &config) const
{
    config.writeEntry(kLeader, static_cast<int>(leader));
    config.writeEntry(kLeaderSeconds, leaderSeconds);
    config.writeEntry(kTrailer, static_cast<int>(trailer));
    config.writeEntry(kTrailerSeconds, trailerSeconds);
    config.writeEntry(kDeckRecords, deckRecords ? 1 : 0);
}

int Mastering::framesOf(int seconds, bool pal)
{
    // Adding 500, about half of 1001, before the division rounds to the nearest frame: 10 s gives
    // 300500 / 1001 = 300 in 525/60, and 10 * 25 = 250 in 625/50. The LL makes the product long
    // long, so it does not overflow an int.
    return pal ? seconds * 25 : static_cast<int>((seconds * 30000LL + 500) / 1001);
}

MasteringDialog::MasteringDialog(const Mastering &current, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mastering"));
    setWindowTitle(tr("Mastering"));

    leader = new QComboBox;
    leader->setObjectName(QStringLiteral("leader"));
    // The item order follows the enum values, because choice() casts the index to Leader.
    leader->addItems({tr("None"), tr("Black"), tr("Colour bars with 1 kHz tone")});
    leader->setCurrentIndex(static_cast<int>(current.leader));
    leaderSeconds = secondsBox(current.leaderSeconds);
    leaderSeconds->setObjectName(QStringLiteral("leader seconds"));
    trailer = new QComboBox;
    trailer->setObjectName(QStringLiteral("trailer"));
    trailer->addItems({tr("None"), tr("Black")});
    trailer->setCurrentIndex(static_cast<int>(current.trailer));
    trailerSeconds = secondsBox(current.trailerSeconds);
    trailerSeconds->setObjectName(QStringLiteral("trailer seconds"));
    deckRecords = new QCheckBox(tr("Deck records by itself"));
    deckRecords->setObjectName(QStringLiteral("deck records"));
    deckRecords->setChecked(current.deckRecords);
    deckRecords->setToolTip(tr("Sends Record to the device as the first frame goes out and Stop "
                               "after the last, so that you need not start the recording."));

    auto *leaderRow = new QHBoxLayout;
    leaderRow->addWidget(leader, 1);
    leaderRow->addWidget(leaderSeconds);
    auto *trailerRow = new QHBoxLayout;
    trailerRow->addWidget(trailer, 1);
    trailerRow->addWidget(trailerSeconds);
    auto *form = new QFormLayout;
    form->addRow(tr("Leader before the list:"), leaderRow);
    form->addRow(tr("Trailer after the list:"), trailerRow);

    auto *hint = new QLabel(tr("Without it, start the recording on the deck (or with the "
                               "remote control's Record) before you play out."));
    hint->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The toolkit's own catalogue is not loaded: the window's carries these.
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The widgets were made without a parent; this layout hands them to the dialog, which then
    // deletes them.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(deckRecords);
    layout->addWidget(hint);
    layout->addWidget(buttons);

    connect(leader, &QComboBox::currentIndexChanged, this, &MasteringDialog::updateEnabled);
    connect(trailer, &QComboBox::currentIndexChanged, this, &MasteringDialog::updateEnabled);
    // The indexes were set before the connections were made, so the initial enabling needs this
    // call.
    updateEnabled();
}

void MasteringDialog::updateEnabled()
{
    leaderSeconds->setEnabled(leader->currentIndex() != 0);
    trailerSeconds->setEnabled(trailer->currentIndex() != 0);
}

// A disabled seconds box still delivers its value, so the length is kept alongside None.
Mastering MasteringDialog::choice() const
{
    Mastering m;
    m.leader = static_cast<Mastering::Leader>(leader->currentIndex());
    m.leaderSeconds = leaderSeconds->value();
    m.trailer = static_cast<Mastering::Trailer>(trailer->currentIndex());
    m.trailerSeconds = trailerSeconds->value();
    m.deckRecords = deckRecords->isChecked();
    return m;
}
