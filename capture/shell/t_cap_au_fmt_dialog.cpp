/*
 * Builds a modal form with three combo boxes and moves their values to and from the capture
 * controller. The constructor lays out the widgets and ends by loading the current settings; OK
 * and Cancel only set the dialog result. Nothing reaches the controller until the caller runs
 * push_params(). Box positions, not texts, carry the meaning, so the item order must match the
 * index mappings used for loading and storing.
 */
#include "capture/shell/t_cap_au_fmt_dialog.h"

#include "capture/shell/dialogrows.h"
#include "capture/shell/prefsicon.h"
#include "capture/shell/t_cap_controller_linux.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <iterator>

using capdialog::rowLabel;
using capdialog::selectItem;

namespace {

// The sampling rates in the order of the rate box's items.
constexpr unsigned long kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Nine rates, so valid rate items are 0 to 8.
constexpr int kRateCount = int(std::size(kRates));

// Item 0 holds 48000 Hz and stands for every rate the box does not offer.
int rateItem(unsigned long rate)
{
    // The search starts at 1 because item 0 is also the fallback: 22050 gives 4, while both 48000
    // and 96000 give 0.
    for (int item = 1; item < kRateCount; ++item)
        if (kRates[item] == rate)
            return item;
    return 0;
}

}  // namespace

t_cap_au_fmt_dialog::t_cap_au_fmt_dialog(QWidget *parent, t_cap_controller_linux *controller)
    : QDialog(parent), controller(controller)
{
    setObjectName(QStringLiteral("cap_au"));
    setModal(true);
    setWindowTitle(tr("Capture Audio Format"));
    setWindowIcon(prefsIcon());

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("cap_au_main"));
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(5);
    auto *items = new QGridLayout();
    items->setObjectName(QStringLiteral("cap_au_items"));
    items->setSpacing(5);
    mainLayout->addLayout(items);

    rate = new QComboBox(this);
    rate->setObjectName(QStringLiteral("cap_au_rate"));
    // The texts end in a blank, as the rate box always showed them.
    rate->addItem(tr("48000Hz "));
    // Items must be added in the order of kRates, since push_params() uses the item index to look
    // up the rate. A new rate needs an entry at the same position in both lists.
    rate->addItem(tr("44100Hz "));
    rate->addItem(tr("32000Hz "));
    rate->addItem(tr("24000Hz "));
    rate->addItem(tr("22050Hz "));
    rate->addItem(tr("16000Hz "));
    rate->addItem(tr("12000Hz "));
    rate->addItem(tr("11025Hz "));
    rate->addItem(tr("8000Hz "));
    items->addWidget(rowLabel(tr("Sampling Rate"), rate, this), 0, 0);
    items->addWidget(rate, 0, 1);

    sample_size = new QComboBox(this);
    sample_size->setObjectName(QStringLiteral("cap_au_size"));
    // Item 0 means 16 bits and item 1 means 8 bits; pop_params() and push_params() both rely on
    // this order.
    sample_size->addItem(tr("16bit"));
    sample_size->addItem(tr("8bit"));
    items->addWidget(rowLabel(tr("Sample size"), sample_size, this), 1, 0);
    items->addWidget(sample_size, 1, 1);

    channels = new QComboBox(this);
    channels->setObjectName(QStringLiteral("cap_au_channels"));
    channels->addItem(tr("Stereo"));
    channels->addItem(tr("Mono"));
    items->addWidget(rowLabel(tr("Channels"), channels, this), 2, 0);
    items->addWidget(channels, 2, 1);

    auto *buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("cap_au_btn"));
    buttons->setSpacing(5);
    mainLayout->addLayout(buttons);
    auto *ok = new QPushButton(tr("&Ok"), this);
    ok->setObjectName(QStringLiteral("cap_au_ok"));
    ok->setMinimumSize(ok->sizeHint());
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("cap_au_cancel"));
    cancel->setMinimumSize(cancel->sizeHint());
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    mainLayout->addStretch(1);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *accel = new QShortcut(QKeySequence(Qt::Key_F1), this);
    accel->setObjectName(QStringLiteral("cap_au_fmt_accel"));
    connect(accel, &QShortcut::activated, this, &t_cap_au_fmt_dialog::slot_help);

    mainLayout->activate();
    // The natural size: the trailing stretch would otherwise give a short
    // dialog the toolkit's minimum window height, as empty space.
    resize(sizeHint());
    // This comes last because it writes to all three boxes, which must exist and hold their items
    // by then.
    pop_params();
}

// Loads the boxes from the controller. Values without an item of their own fall back to item 0: a
// sample size of 12 is treated as 16 bit, and 6 channels as stereo.
void t_cap_au_fmt_dialog::pop_params()
{
    if (!controller)
        return;
    selectItem(rate, rateItem(controller->au_rate()));
    selectItem(sample_size, controller->au_sample() == 8 ? 1 : 0);
    selectItem(channels, controller->au_channels() == 1 ? 1 : 0);
}

// Stores the choices in the controller, whose setters each recompute the audio block size. After
// the third setter it fits the whole selection: 16 bits and stereo give 2 * (16 / 8) = 4.
void t_cap_au_fmt_dialog::push_params()
{
    if (!controller)
        return;
    const int rateIndex = rate->currentIndex();
    // A combo box without a selection reports index -1; the check keeps that from indexing kRates
    // and leaves the rate as it was. The switches below likewise change nothing for an index they
    // do not list.
    if (rateIndex >= 0 && rateIndex < kRateCount)
        controller->set_au_rate(kRates[rateIndex]);
    switch (sample_size->currentIndex()) {
    case 0:
        controller->set_au_sample(16);
        break;
    case 1:
        controller->set_au_sample(8);
        break;
    }
    switch (channels->currentIndex()) {
    case 0:
        controller->set_au_channels(2);
        break;
    case 1:
        controller->set_au_channels(1);
        break;
    }
}

void t_cap_au_fmt_dialog::slot_help() { }
