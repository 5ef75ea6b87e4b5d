/*
 * Maps a driver-style interface onto the capture view. Settings are kept in the view's own fields,
 * file names go to its session's naming object, and capture commands call its methods directly, so
 * the controller holds no state itself. All forwarding goes through the global `cw`, which the
 * constructor sets and which shutdownApp() also uses. Operations without a counterpart in the view
 * have empty bodies or return constants.
 */
#include "capture/shell/t_cap_controller_linux.h"

#include "capture/view/capturewindow.h"

t_cap_controller_linux::t_cap_controller_linux(capturewindow *view)
{
    // The forwarding methods use `cw` without a null check, so `view` must be valid before any of
    // them is called. As the pointer is global, constructing another controller redirects existing
    // ones too.
    cw = view;
}

// `cw` stays: the window deletes the view only after the controller.
t_cap_controller_linux::~t_cap_controller_linux() = default;

int t_cap_controller_linux::connect_to_canvas()
{
    return 0;
}
int t_cap_controller_linux::connect_to_driver(int)
{
    return 0;
}
int t_cap_controller_linux::disconnect_from_driver()
{
    return 0;
}

bool t_cap_controller_linux::has_dlg_vid_fmt()
{
    return true;
}
bool t_cap_controller_linux::has_dlg_vid_src()
{
    return true;
}
bool t_cap_controller_linux::has_dlg_vid_disp()
{
    return false;
}
bool t_cap_controller_linux::has_dlg_vid_vcm()
{
    return true;
}
bool t_cap_controller_linux::has_dlg_wdm_afmt()
{
    return false;
}
void t_cap_controller_linux::do_dlg_vid_fmt() { }
void t_cap_controller_linux::do_dlg_vid_src() { }
void t_cap_controller_linux::do_dlg_vid_disp() { }
void t_cap_controller_linux::do_dlg_vid_vcm() { }
void t_cap_controller_linux::do_dlg_wdm_afmt() { }
void t_cap_controller_linux::set_win_size() { }

void t_cap_controller_linux::set_max_fr(unsigned long frames)
{
    cw->max_frames = frames;
}
unsigned long t_cap_controller_linux::max_fr()
{
    return cw->max_frames;
}

// The argument is ignored: previewing counts as permanently on, and only show_preview() changes
// whether the picture is shown.
void t_cap_controller_linux::enable_preview(bool) { }
bool t_cap_controller_linux::is_preview()
{
    return true;
}
void t_cap_controller_linux::show_preview(bool on)
{
    cw->preview = on;
}
bool t_cap_controller_linux::is_showing_preview()
{
    return cw->preview;
}
void t_cap_controller_linux::stop_grabbing(bool stop)
{
    // With false this call blocks for as long as grabbing runs, so code after it runs only once
    // the loop has ended.
    cw->stop_grabbing(stop);
}

bool t_cap_controller_linux::has_overlay()
{
    return false;
}
void t_cap_controller_linux::enable_overlay(bool) { }
bool t_cap_controller_linux::is_overlay()
{
    return false;
}

// The name is held by the session's naming object, and n_vid() reads it back from there; the still
// picture name works the same way.
void t_cap_controller_linux::set_n_vid(const QString &name)
{
    cw->session().naming().setVideoName(name);
}
QString t_cap_controller_linux::n_vid()
{
    return cw->session().naming().videoName();
}
void t_cap_controller_linux::set_n_fr(const QString &name)
{
    cw->session().naming().setStillName(name);
}
QString t_cap_controller_linux::n_fr()
{
    return cw->session().naming().stillName();
}

void t_cap_controller_linux::enable_au_cap(bool) { }
bool t_cap_controller_linux::is_au_cap()
{
    return cw->audio_capture;
}

void t_cap_controller_linux::set_au_rate(unsigned long rate)
{
    cw->audio_rate = rate;
    // The block size depends on bits and channels, not on the rate, so this call yields the same
    // value unless one of those fields was changed directly in the view.
    updateBlockSize();
}
unsigned long t_cap_controller_linux::au_rate()
{
    return cw->audio_rate;
}

void t_cap_controller_linux::set_au_sample(unsigned long bits)
{
    cw->audio_bits = bits;
    updateBlockSize();
}
unsigned long t_cap_controller_linux::au_sample()
{
    return cw->audio_bits;
}

void t_cap_controller_linux::set_au_channels(unsigned long channels)
{
    cw->audio_channels = channels;
    updateBlockSize();
}
unsigned long t_cap_controller_linux::au_channels()
{
    return cw->audio_channels;
}

void t_cap_controller_linux::enable_av_sync(bool) { }
bool t_cap_controller_linux::is_av_sync()
{
    return false;
}

void t_cap_controller_linux::set_fr_rate(unsigned long microseconds)
{
    // Integer division drops the fraction: 40000 gives 40 ms, 33367 gives 33 ms, and anything
    // below 1000 gives 0.
    cw->frame_period_ms = static_cast<long>(microseconds / 1000);
}

void t_cap_controller_linux::cap_vid_to_file()
{
    cw->captureVideo();
}
void t_cap_controller_linux::end_cap_vid()
{
    cw->stopcaptureVideo();
}
void t_cap_controller_linux::cap_fr_to_file()
{
    cw->capturePicture();
}
void t_cap_controller_linux::cap_vid_fr_open() { }
void t_cap_controller_linux::cap_vid_fr_grab() { }
void t_cap_controller_linux::cap_vid_fr_close() { }

// Channels times bits per sample, the division first, as the audio format
// dialog expects: 2 channels of 12 bits give 2.
void t_cap_controller_linux::updateBlockSize()
{
    // Bytes for one sample across all channels: 2 * (16 / 8) = 4, or 1 * (8 / 8) = 1. Multiplying
    // before dividing would turn the 12-bit example into 3.
    cw->audio_block_size = cw->audio_channels * (cw->audio_bits / 8);
}
