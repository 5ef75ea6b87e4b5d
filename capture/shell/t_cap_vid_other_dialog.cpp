/*
 * Builds a modal settings form around the capture controller, of which the user sees only the
 * preview choice. The other boxes are still created, loaded and read back, so accepting the dialog
 * passes their values through as well. The constructor fills everything, and push_params() writes
 * it back when the caller asks for it. The Help button and F1 share one slot that opens the page
 * through the help launcher.
 */
#include "capture/shell/t_cap_vid_other_dialog.h"

#include "capture/shell/dialogrows.h"
#include "capture/shell/helplauncher.h"
#include "capture/shell/prefsicon.h"
#include "capture/shell/t_cap_controller_linux.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

using capdialog::rowLabel;
using capdialog::selectItem;

namespace {

// Upper end of the spin box range and also the cap applied when loading, so the two cannot drift
// apart.
constexpr int kMaxFramesLimit = 1000000;
// The help page about these settings.
constexpr int kHelpId = 4;

}  // namespace

t_cap_vid_other_dialog::t_cap_vid_other_dialog(QWidget *parent, t_cap_controller_linux *controller)
    : QDialog(parent), controller(controller)
{
    setObjectName(QStringLiteral("cap_vid"));
    setModal(true);
    setWindowTitle(tr("Capture Video Settings"));
    setWindowIcon(prefsIcon());

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("cap_vid_main"));
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(5);
    auto *items = new QGridLayout();
    items->setObjectName(QStringLiteral("cap_vid_items"));
    items->setSpacing(5);
    mainLayout->addLayout(items);

    max_fr = new QSpinBox(this);
    max_fr->setObjectName(QStringLiteral("cap_vid_max_fr"));
    max_fr->setRange(0, kMaxFramesLimit);
    max_fr->setSingleStep(1000);
    QLabel *maxFrLabel = rowLabel(tr("Max. Frames"), max_fr, this);

    av_sync = new QComboBox(this);
    av_sync->setObjectName(QStringLiteral("cap_au_size"));
    av_sync->addItem(tr("Separate Streams"));
    // There is only one item to choose from, so the box is locked and its index stays 0.
    av_sync->setEnabled(false);
    QLabel *avSyncLabel = rowLabel(tr("Syncronize Audio && Video"), av_sync, this);

    au_cap = new QComboBox(this);
    au_cap->setObjectName(QStringLiteral("cap_vid_vo_av"));
    au_cap->addItem(tr("Capture Video Only"));
    au_cap->addItem(tr("Capture Audio+Video"));
    QLabel *auCapLabel = rowLabel(tr("Audio Capturing"), au_cap, this);

    preview = new QComboBox(this);
    preview->setObjectName(QStringLiteral("cap_vid_vo_av"));
    preview->addItem(tr("Show Preview"));
    preview->addItem(tr("Don't show Preview"));
    // The preview choice is set here and not in pop_params(), so calling that again does not
    // refresh this box. Without a controller the box stays on its first item, "Show Preview".
    if (controller)
        preview->setCurrentIndex(controller->is_showing_preview() ? 0 : 1);
    QLabel *previewLabel = rowLabel(tr("Preview while Capturing"), preview, this);

    // Only the preview choice acts on capturing here; the other three rows
    // keep their values for the controller but are not shown.
    for (QWidget *unplaced : {static_cast<QWidget *>(maxFrLabel), static_cast<QWidget *>(max_fr),
             static_cast<QWidget *>(avSyncLabel), static_cast<QWidget *>(av_sync),
             static_cast<QWidget *>(auCapLabel), static_cast<QWidget *>(au_cap)})
        unplaced->hide();
    // The hidden boxes are children of the dialog but belong to no layout; if they were not
    // hidden, they would appear with the dialog, unpositioned, over the visible row. Row 3 keeps
    // the place after the three rows that are left out.
    items->addWidget(previewLabel, 3, 0);
    items->addWidget(preview, 3, 1);

    auto *buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("cap_vid_btn"));
    buttons->setSpacing(5);
    mainLayout->addLayout(buttons);
    auto *ok = new QPushButton(tr("&Ok"), this);
    ok->setObjectName(QStringLiteral("cap_vid_ok"));
    ok->setMinimumSize(ok->sizeHint());
    ok->setDefault(true);
    auto *cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("cap_vid_cancel"));
    cancel->setMinimumSize(cancel->sizeHint());
    auto *help = new QPushButton(tr("&Help"), this);
    help->setObjectName(QStringLiteral("cap_vid_help"));
    // The extra 20 pixels make this button wider than its text needs; the other two use their
    // plain size hint.
    help->setMinimumSize(help->sizeHint().width() + 20, help->sizeHint().height());
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    buttons->addStretch(1);
    mainLayout->addStretch(1);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, &t_cap_vid_other_dialog::slot_help);
    auto *accel = new QShortcut(QKeySequence(Qt::Key_F1), this);
    accel->setObjectName(QStringLiteral("cap_vid_other_accel"));
    connect(accel, &QShortcut::activated, this, &t_cap_vid_other_dialog::slot_help);

    mainLayout->activate();
    // The natural size: the trailing stretch would otherwise give a short
    // dialog the toolkit's minimum window height, as empty space.
    resize(sizeHint());
    // Runs after all boxes have their range and items, because a value set earlier would be
    // limited by the spin box's default range.
    pop_params();
}

// Loads the three hidden boxes from the controller.
void t_cap_vid_other_dialog::pop_params()
{
    if (!controller)
        return;
    // The limit is applied while the value is still unsigned long, before the cast, so a count too
    // large for int cannot turn negative: 3000000 becomes 1000000, and 5000 stays 5000.
    max_fr->setValue(int(std::min<unsigned long>(controller->max_fr(), kMaxFramesLimit)));
    selectItem(av_sync, controller->is_av_sync() ? 1 : 0);
    selectItem(au_cap, controller->is_au_cap() ? 1 : 0);
}

// Writes all four values, including those of the hidden boxes, which still hold what pop_params()
// loaded. The frame count therefore returns unchanged unless loading had to limit it.
void t_cap_vid_other_dialog::push_params()
{
    if (!controller)
        return;
    // The spin box range starts at 0, so the conversion to unsigned never meets a negative value.
    controller->set_max_fr(static_cast<unsigned long>(max_fr->value()));
    controller->enable_av_sync(av_sync->currentIndex() != 0);
    // This controller ignores both enable calls, so of the four values only the frame count and
    // the preview choice are stored.
    controller->enable_au_cap(au_cap->currentIndex() != 0);
    // The item order is reversed compared with a yes/no flag: index 0 is "Show Preview" and gives
    // true, index 1 gives false. The constructor uses the same mapping.
    controller->show_preview(preview->currentIndex() == 0);
}

void t_cap_vid_other_dialog::slot_help()
{
    // The final false asks for an ordinary help page, since popup help would first be reported as
    // not available.
    OLDisplayHelp(this, kHelpId, false);
}
