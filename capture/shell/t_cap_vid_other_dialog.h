// "Capture Video Settings": the maximum frame count, the audio settings of
// the capture driver and whether the picture is shown while capturing, edited
// through the capture controller. The window makes one for each use, runs it
// and calls push_params() only when it was accepted.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QShortcut;
class QSpinBox;
class t_cap_controller_linux;

class t_cap_vid_other_dialog : public QDialog {
    Q_OBJECT

public:
    // Modal; `controller` is not owned and may be null (then the dialog
    // neither reads nor writes anything).
    t_cap_vid_other_dialog(QWidget *parent, t_cap_controller_linux *controller);

    void pop_params();
    void push_params();

public slots:
    // The help page about these settings.
    void slot_help();

private:
    t_cap_controller_linux *controller;
    QSpinBox *max_fr;
    QComboBox *av_sync;
    QComboBox *au_cap;
    QComboBox *preview;
};
