// "Capture Audio Format": sampling rate, sample size and channels of the
// capture driver, edited through the capture controller. The window makes one
// for each use, runs it and calls push_params() only when it was accepted.
#pragma once

#include <QDialog>

class QComboBox;
class t_cap_controller_linux;

class t_cap_au_fmt_dialog : public QDialog {
    Q_OBJECT

public:
    // Modal; `controller` is not owned and may be null (then the dialog
    // neither reads nor writes anything).
    t_cap_au_fmt_dialog(QWidget *parent, t_cap_controller_linux *controller);

    void pop_params();
    void push_params();

public slots:
    // This dialog has no help page: F1 does nothing.
    void slot_help();

private:
    t_cap_controller_linux *controller;
    QComboBox *rate;
    QComboBox *sample_size;
    QComboBox *channels;
};
