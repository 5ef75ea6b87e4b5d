// The one object through which the capture main window and its dialogs
// operate the capture view. Its operations form a capture-driver interface;
// the capture view is the only driver here, so most of them give fixed
// answers and the rest forward to the view through the global `cw`.
#pragma once

#include <QString>

class capturewindow;

class t_cap_controller_linux {
public:
    // Makes `view` the capture view every operation works on (sets `cw`).
    explicit t_cap_controller_linux(capturewindow *view);
    virtual ~t_cap_controller_linux();

    virtual int connect_to_canvas();
    virtual int connect_to_driver(int driver);
    virtual int disconnect_from_driver();

    virtual bool has_dlg_vid_fmt();
    virtual bool has_dlg_vid_src();
    virtual bool has_dlg_vid_disp();
    virtual bool has_dlg_vid_vcm();
    virtual bool has_dlg_wdm_afmt();
    virtual void do_dlg_vid_fmt();
    virtual void do_dlg_vid_src();
    virtual void do_dlg_vid_disp();
    virtual void do_dlg_vid_vcm();
    virtual void do_dlg_wdm_afmt();
    virtual void set_win_size();

    virtual void set_max_fr(unsigned long frames);
    virtual unsigned long max_fr();

    virtual void enable_preview(bool on);
    virtual bool is_preview();
    virtual void show_preview(bool on);
    virtual bool is_showing_preview();
    // true asks a running grab loop to stop; false runs the grab loop and
    // returns when it has stopped again.
    virtual void stop_grabbing(bool stop);

    virtual bool has_overlay();
    virtual void enable_overlay(bool on);
    virtual bool is_overlay();

    virtual void set_n_vid(const QString &name);
    virtual QString n_vid();
    virtual void set_n_fr(const QString &name);
    virtual QString n_fr();

    virtual void enable_au_cap(bool on);
    virtual bool is_au_cap();
    virtual void set_au_rate(unsigned long rate);
    virtual unsigned long au_rate();
    virtual void set_au_sample(unsigned long bits);
    virtual unsigned long au_sample();
    virtual void set_au_channels(unsigned long channels);
    virtual unsigned long au_channels();
    virtual void enable_av_sync(bool on);
    virtual bool is_av_sync();

    // `microseconds` per frame, kept as whole milliseconds.
    virtual void set_fr_rate(unsigned long microseconds);

    virtual void cap_vid_to_file();
    virtual void end_cap_vid();
    virtual void cap_fr_to_file();
    virtual void cap_vid_fr_open();
    virtual void cap_vid_fr_grab();
    virtual void cap_vid_fr_close();

private:
    static void updateBlockSize();
};
